#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace zelvitor {

class Form1;
class ReadingSession;
struct StateReason;

// A client of the desktop's notification service: org.freedesktop.Notifications
// on the session bus, as notification daemons of every desktop serve it.
// Nothing here waits for the service: each call is answered later.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    enum class Urgency : uchar { Low = 0, Normal = 1, Critical = 2 };

    // On the user's session bus.
    explicit DesktopNotifications(QObject* parent = nullptr);
    // On a bus of the caller's (tests bring their own).
    explicit DesktopNotifications(const QDBusConnection& bus, QObject* parent = nullptr);

    // Asks the service to show a notification of its own (none replaced:
    // each stays in the desktop's list of notifications). Returns at once;
    // shown() or unavailable() follows.
    void notify(const QString& summary, const QString& body, Urgency urgency);

    // Calls sent whose answer has not come yet.
    int pending() const { return pending_; }

signals:
    // The service took the notification and gave it this id.
    void shown(uint id);
    // No service took it (no session bus, no notification daemon). Said once
    // while the service stays away: again only after one worked.
    void unavailable(const QString& why);

private:
    void send(const QDBusMessage& call, const std::function<void(const QDBusMessage&)>& answered);
    void failed(const QString& why);

    QDBusConnection bus_;
    bool bodyMarkup_ = true; // until the service says otherwise, escape the body
    bool told_ = false;
    int pending_ = 0;
};

// A change of state as a desktop notification shows it.
struct StateNotice {
    QString summary; // "WARNING: 38.3 °C", "UNKNOWN"
    QString body;    // the change with its time and cause, and the port
    DesktopNotifications::Urgency urgency = DesktopNotifications::Urgency::Normal;
};
StateNotice stateNotice(const StateReason& reason, const ReadingSession& session);

// Each change of state the window tells becomes one desktop notification.
void notifyStateChanges(Form1& form, DesktopNotifications& notifications);

} // namespace zelvitor
