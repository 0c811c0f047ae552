#pragma once

#include "burst.h"
#include "commcontrol.h"
#include "portaddress.h"
#include "serialerror.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace zelvitor {

// The poll timer. Enabled while polling is on; while enabled it ticks when a
// take is ready instead of on a blind interval, so an idle port costs nothing.
class PollTimer : public QObject {
    Q_OBJECT
public:
    explicit PollTimer(QObject* parent = nullptr);
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }
    // Ticks once after ms milliseconds, if still enabled then.
    void arm(qint64 ms);

signals:
    void timeout();

private:
    QTimer timer_;
    bool enabled_ = false;
};

// The serial link a window or the console drives: the control `com`, the poll
// timer `Timer1`, and the steps of opening, closing and taking what arrived.
// Both stay inside; what the port stands at is asked of the link.
class PortLink : public QObject {
    Q_OBJECT
public:
    explicit PortLink(QObject* parent = nullptr);

    void setQuietGap(qint64 ms);
    qint64 quietGap() const { return assembler_.gapMs(); }

    // Settings, port, open, then polling on. A step that fails throws and the
    // later steps do not run. The port text is read by PortAddress::parse().
    // A network port opens in the background: polling starts with ready(),
    // or openFailed() says why it could not.
    void open(const QString& settingsText, const QString& portText);
    // Polling off, then the port closes if it is open.
    void close();
    // The takes that are complete, normalised; what a tick hands the decoder.
    QStringList takeBursts();
    qsizetype pendingSize() const { return assembler_.pendingSize(); }

    // Open, or a network port being opened.
    bool portOpen() const { return com.portOpen(); }
    // Polling is on: the port is open and usable.
    bool isPolling() const { return Timer1.isEnabled(); }
    // The port chosen last, and the line settings in effect.
    PortAddress port() const { return com.port(); }
    QString settings() const { return com.settings(); }

signals:
    // Timer1 ticked: takes may be ready.
    void tick();
    // Polling started: the port opened, a network port connected and, for
    // RFC 2217, its settings confirmed.
    void ready();
    // A network port could not be opened after open() returned; polling is off.
    void openFailed(const zelvitor::SerialError& error);
    // The port went away while polling. Polling is off, the port closed, and
    // takeBursts() still gives what arrived before the loss.
    void lost(const zelvitor::SerialError& error);
    // Said once about the port, which opened all the same (CommControl::warning).
    void warning(const zelvitor::SerialError& notice);

private:
    void onData();
    void onReady();
    void onOpenFailed(const SerialError& error);
    void onLost(const SerialError& error);
    void armForPending();
    // Polling on once the port is usable; off while a network port connects.
    void pollIfReady();

    CommControl com;
    PollTimer Timer1;
    BurstAssembler assembler_;
    QElapsedTimer clock_;
    QStringList ready_;
};

} // namespace zelvitor
