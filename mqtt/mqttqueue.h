// When to try the broker again, and what waits for it meanwhile. Pure: the
// caller passes the times, in milliseconds of any monotonic clock.
#pragma once

#include <QByteArray>

#include <deque>

namespace zelvitor {

// The delay before the next attempt to reach the broker: 1 s after the first
// failure, doubling with each failure that follows, at most 60 s. A
// connection that held for kSteadyMs counts as working, so that its loss
// starts again at 1 s; one that broke sooner goes on from the delay reached.
class ReconnectBackoff {
public:
    static constexpr qint64 kFirstDelayMs = 1000;
    static constexpr qint64 kLongestDelayMs = 60000;
    static constexpr qint64 kSteadyMs = 30000;

    // An attempt failed, or the connection was lost, at nowMs: the delay
    // before the next attempt.
    qint64 failed(qint64 nowMs);
    // The broker accepted the connection at nowMs.
    void connected(qint64 nowMs);
    // Failures in a row since the last steady connection.
    int failures() const { return failures_; }

private:
    int failures_ = 0;
    qint64 connectedSince_ = -1;
};

// Payloads waiting for the broker, oldest first, at most `bound` of them:
// when full, the oldest is dropped for each new one.
class Outbox {
public:
    static constexpr qsizetype kDefaultBound = 10000;

    explicit Outbox(qsizetype bound = kDefaultBound);

    // Adds at the end. True when the oldest was dropped to make room.
    bool push(QByteArray payload);
    bool isEmpty() const { return waiting_.empty(); }
    qsizetype size() const { return qsizetype(waiting_.size()); }
    qsizetype bound() const { return bound_; }
    const QByteArray& front() const { return waiting_.front(); }
    void pop() { waiting_.pop_front(); }

    // How many were dropped since the last call of takeDropped(), which
    // starts the count again.
    qint64 dropped() const { return dropped_; }
    qint64 takeDropped();

private:
    qsizetype bound_;
    std::deque<QByteArray> waiting_;
    qint64 dropped_ = 0;
};

// What a return code of mosquitto_publish() for a QoS 1 message means for
// that message. The library keeps a QoS 1 message it has queued even when it
// answers that there is no connection, and sends it after the next connect:
// publishing it again would deliver it twice.
enum class Handover {
    Taken,       // the library has it and sends it
    TakenNoLink, // it has it and sends it after the next connect; the link failed
    TryAgain,    // it has not got it (no memory): keep it and try later
    Refused,     // it never takes it (bad topic, too large): drop it
};
Handover publishHandover(int rc);

} // namespace zelvitor
