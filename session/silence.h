#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace zelvitor {

// Tells when an open port has brought no reading for a set time, and when
// readings come again: one change each way, not one per tick.
class SilenceWatch : public QObject {
    Q_OBJECT
public:
    // Milliseconds since the epoch, UTC.
    using Clock = std::function<qint64()>;

    explicit SilenceWatch(Clock clock, QObject* parent = nullptr);

    // 0 (the default) watches nothing.
    void setLimit(qint64 ms);
    qint64 limit() const { return limitMs_; }

    // The port opened: the time counts from now.
    void portOpened();
    // A reading taken at `atUtcMs` came: the time counts from then.
    void readingArrived(qint64 atUtcMs);
    // No port, no silence to tell.
    void portClosed();

    bool isSilent() const { return silent_; }
    // Since when nothing came: the last reading, or the opening if none came.
    qint64 silentSinceUtcMs() const { return since_; }

signals:
    void changed(bool silent);

private:
    void restart();
    void onTimeout();

    Clock clock_;
    QTimer timer_;
    qint64 limitMs_ = 0;
    qint64 since_ = 0;
    bool watching_ = false;
    bool silent_ = false;
};

} // namespace zelvitor
