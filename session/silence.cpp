#include "silence.h"

#include <algorithm>

namespace zelvitor {

SilenceWatch::SilenceWatch(Clock clock, QObject* parent)
    : QObject(parent)
    , clock_(std::move(clock))
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &SilenceWatch::onTimeout);
}

void SilenceWatch::setLimit(qint64 ms)
{
    limitMs_ = std::max<qint64>(ms, 0);
    if (watching_)
        restart();
}

void SilenceWatch::portOpened()
{
    watching_ = true;
    since_ = clock_();
    restart();
}

void SilenceWatch::readingArrived(qint64 atUtcMs)
{
    since_ = atUtcMs;
    if (!watching_)
        return;
    restart();
    if (silent_) {
        silent_ = false;
        emit changed(false);
    }
}

void SilenceWatch::portClosed()
{
    watching_ = false;
    timer_.stop();
    // A lost port is told about by itself; silence starts over on opening.
    silent_ = false;
}

void SilenceWatch::restart()
{
    if (limitMs_ > 0 && watching_)
        timer_.start(int(std::min<qint64>(limitMs_, 24 * 3600 * 1000)));
    else
        timer_.stop();
}

void SilenceWatch::onTimeout()
{
    if (!watching_ || silent_ || limitMs_ <= 0)
        return;
    silent_ = true;
    emit changed(true);
}

} // namespace zelvitor
