#pragma once

#include "serialerror.h"

#include <QString>

#include <optional>

namespace zelvitor {

// Where a session's port stands.
enum class ConnectionState {
    Closed,  // not open, and not trying to open
    Opening, // an open is under way
    Open,    // open and polled
    Waiting, // waiting for the port to come back, trying it again and again
};

// When to try a port again that went away or could not be opened, and which
// failures to tell the user about. Pure: the caller passes the times, in
// milliseconds of any monotonic clock, and runs the attempts.
class ReconnectPolicy {
public:
    struct Timing {
        qint64 retryMs = 1000;           // the steady try, for systems that announce no new devices
        qint64 settleMs = 100;           // after a loss, before the first try
        qint64 permissionGraceMs = 3000; // a new device node may stay root's this long
        qint64 quickRetryMs = 250;       // how often to try within that grace
        qint64 shortOpenMs = 2000;       // a port lost sooner after opening is tried again only after retryMs
        qint64 maxBackoffMs = 60000;     // a network port's server that is down is tried ever less often, up to this
    };

    explicit ReconnectPolicy(Timing timing) : timing_(timing), backoffMs_(timing.retryMs) {}
    ReconnectPolicy() : ReconnectPolicy(Timing {}) {}

    // Whether a failure of this kind is worth waiting out: a missing, busy or
    // forbidden device and a network port's server that cannot be reached
    // always; once the port has been open, also a port that fails to open
    // for another reason (one half gone). Bad settings or port numbers
    // never: they will not mend by themselves.
    bool keepsWaiting(SerialError::Kind kind) const;

    // The port opened at nowMs: waiting, if any, ends.
    void opened(qint64 nowMs);
    // The open port went away at nowMs: waiting starts. A network port that
    // goes as soon as it opened is tried again after the growing wait of a
    // server that is down.
    void lost(qint64 nowMs, bool networkPort = false);
    // Waiting starts at nowMs for a port closed before (reconnecting was
    // turned on later): the first try at once.
    void start(qint64 nowMs);
    // An attempt (the first open too) failed at nowMs; waiting goes on, or
    // starts. A device is tried again after retryMs; a network port after
    // 1 s, then 2, 4... up to maxBackoffMs, so that a server that is down
    // is not called on once a second for ever. True when the failure is to
    // be told now: the first cause of a wait, and every change of cause
    // (SerialError::sameCauseAs), except a permission refused just after a
    // device appeared (it is tried again quickly for a while before that
    // counts).
    bool failed(qint64 nowMs, const SerialError& error);
    // The system announced a new terminal device at nowMs: try at once, and
    // give its permissions time to be set.
    void deviceAdded(qint64 nowMs);
    // The user closed the port, turned reconnecting off or opens anew: all
    // is forgotten.
    void stop();

    bool isWaiting() const { return waiting_; }
    // When to try next; nothing when not waiting.
    std::optional<qint64> nextAttemptAt() const;

private:
    // The wait before the next try of a network port; the one after doubles.
    qint64 nextBackoff();

    Timing timing_;
    bool waiting_ = false;
    bool everOpened_ = false;
    qint64 openedAt_ = 0;
    qint64 next_ = 0;
    qint64 backoffMs_;
    std::optional<qint64> graceUntil_;
    std::optional<SerialError::Kind> lastKind_;
    std::optional<SerialError> announced_;
};

} // namespace zelvitor
