#include "reconnect.h"

#include <algorithm>

namespace zelvitor {

bool ReconnectPolicy::keepsWaiting(SerialError::Kind kind) const
{
    switch (kind) {
    case SerialError::Kind::NoSuchDevice:
    case SerialError::Kind::Busy:
    case SerialError::Kind::PermissionDenied:
    case SerialError::Kind::Unreachable:
        return true;
    case SerialError::Kind::Failed:
    case SerialError::Kind::PortLost:
        return everOpened_;
    case SerialError::Kind::InvalidSettings:
    case SerialError::Kind::InvalidPortNumber:
    case SerialError::Kind::Notice:
        break;
    }
    return false;
}

void ReconnectPolicy::opened(qint64 nowMs)
{
    const qint64 backoff = backoffMs_;
    stop();
    backoffMs_ = backoff; // kept until the port stays open a while
    everOpened_ = true;
    openedAt_ = nowMs;
}

void ReconnectPolicy::lost(qint64 nowMs, bool networkPort)
{
    const bool wasOpen = everOpened_;
    const qint64 backoff = backoffMs_;
    stop();
    everOpened_ = wasOpen;
    waiting_ = true;
    const bool shortOpen = nowMs - openedAt_ < timing_.shortOpenMs;
    if (networkPort && shortOpen) {
        // A server that takes the connection and drops it at once is down too.
        backoffMs_ = backoff;
        next_ = nowMs + nextBackoff();
        return;
    }
    // A port that goes as soon as it opened is not tried at full speed.
    next_ = nowMs + (shortOpen ? timing_.retryMs : timing_.settleMs);
}

void ReconnectPolicy::start(qint64 nowMs)
{
    stop();
    waiting_ = true;
    next_ = nowMs;
}

bool ReconnectPolicy::failed(qint64 nowMs, const SerialError& error)
{
    const SerialError::Kind kind = error.kind();
    waiting_ = true;
    // Missing at the last try and there now: the device node just appeared.
    if (lastKind_ == SerialError::Kind::NoSuchDevice && kind != SerialError::Kind::NoSuchDevice)
        graceUntil_ = nowMs + timing_.permissionGraceMs;
    lastKind_ = kind;
    if (kind == SerialError::Kind::PermissionDenied && graceUntil_ && nowMs < *graceUntil_) {
        next_ = nowMs + timing_.quickRetryMs;
        return false;
    }
    const bool networkPort = error.port() && error.port()->isNetwork();
    next_ = nowMs + (networkPort ? nextBackoff() : timing_.retryMs);
    if (announced_ && announced_->sameCauseAs(error))
        return false;
    announced_ = error;
    return true;
}

qint64 ReconnectPolicy::nextBackoff()
{
    const qint64 wait = backoffMs_;
    backoffMs_ = std::min(backoffMs_ * 2, std::max(timing_.maxBackoffMs, timing_.retryMs));
    return wait;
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
    backoffMs_ = timing_.retryMs;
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
