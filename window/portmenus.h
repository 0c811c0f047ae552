#pragma once

#include "portlist.h"

#include <QObject>

#include <functional>

class QAction;
class QLineEdit;
class QPoint;

namespace zelvitor {

class Form1;

// The port box's context menu: the standard entries, then the serial ports
// found on this computer; choosing one puts its device path in the box.
class PortMenu : public QObject {
    Q_OBJECT
public:
    using Source = std::function<QList<PortListing>()>;

    // The box's menu, made on first use.
    static PortMenu* attach(QLineEdit* box);
    // Where the ports come from (tests give their own). Default: the system.
    void setSource(Source source) { source_ = std::move(source); }

private:
    explicit PortMenu(QLineEdit* box);
    void show(const QPoint& pos);

    QLineEdit* box_;
    Source source_ = availablePorts;
};

// "Reconnect automatically", checkable, in the reading box's context menu;
// it turns the session's reconnecting on and off.
QAction* addReconnectAction(Form1& form);

} // namespace zelvitor
