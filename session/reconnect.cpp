#include "reconnect.h"

namespace zelvitor {

bool ReconnectPolicy::keepsWaiting(SerialError::Kind kind) const
{
    switch (kind) {
    case SerialError::Kind::NoSuchDevice:
    case SerialError::Kind::Busy:
    case SerialError::Kind::PermissionDenied:
        return true;
    case SerialError::Kind::Failed:
    case SerialError::Kind::PortLost:
        return everOpened_;
    case SerialError::Kind::InvalidSettings:
    case SerialError::Kind::InvalidPortNumber:
        break;
    }
    return false;
}

void ReconnectPolicy::opened(qint64 nowMs)
{
    stop();
    everOpened_ = true;
    openedAt_ = nowMs;
}

void ReconnectPolicy::lost(qint64 nowMs)
{
    const bool wasOpen = everOpened_;
    stop();
    everOpened_ = wasOpen;
    waiting_ = true;
    // A port that goes as soon as it opened is not tried at full speed.
    next_ = nowMs + (nowMs - openedAt_ < timing_.shortOpenMs ? timing_.retryMs : timing_.settleMs);
}

void ReconnectPolicy::start(qint64 nowMs)
{
    stop();
    waiting_ = true;
    next_ = nowMs;
}

bool ReconnectPolicy::failed(qint64 nowMs, SerialError::Kind kind, const QString& reason)
{
    waiting_ = true;
    // Missing at the last try and there now: the device node just appeared.
    if (lastKind_ == SerialError::Kind::NoSuchDevice && kind != SerialError::Kind::NoSuchDevice)
        graceUntil_ = nowMs + timing_.permissionGraceMs;
    lastKind_ = kind;
    if (kind == SerialError::Kind::PermissionDenied && graceUntil_ && nowMs < *graceUntil_) {
        next_ = nowMs + timing_.quickRetryMs;
        return false;
    }
    next_ = nowMs + timing_.retryMs;
    if (announced_ == reason)
        return false;
    announced_ = reason;
    return true;
}

void ReconnectPolicy::deviceAdded(qint64 nowMs)
{
    if (!waiting_)
        return;
    graceUntil_ = nowMs + timing_.permissionGraceMs;
    next_ = nowMs;
}

void ReconnectPolicy::stop()
{
    waiting_ = false;
    everOpened_ = false;
    graceUntil_.reset();
    lastKind_.reset();
    announced_.reset();
}

std::optional<qint64> ReconnectPolicy::nextAttemptAt() const
{
    if (!waiting_)
        return std::nullopt;
    return next_;
}

} // namespace zelvitor
