// The reading session's part for ports that come and go: the connection
// state, waiting for a lost or missing port and opening it again.
#include "hotplug.h"
#include "session.h"

#include <QFileInfo>

#include <algorithm>

namespace zelvitor {

void ReadingSession::setUpReconnect()
{
    monotonic_.start();
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &ReadingSession::attempt);
    connect(&silence_, &SilenceWatch::changed, this, [this](bool silent) {
        emit silenceChanged(silent);
        // The last reading is too old to stand for now; the next one is judged.
        if (silent && polling_ && last_)
            judgeNoReading(StateReason::Cause::Stale, silence_.silentSinceUtcMs());
    });
}

void ReadingSession::setReconnect(bool reconnect)
{
    if (reconnect == reconnect_)
        return;
    reconnect_ = reconnect;
    if (reconnect) {
        auto* hotplug = new TtyHotplug(this);
        connect(hotplug, &TtyHotplug::added, this, &ReadingSession::onDeviceAdded);
        hotplug_ = hotplug;
        if (state_ == ConnectionState::Closed && hasSettings_ && closedByFailure_) {
            policy_.start(nowMs());
            setState(ConnectionState::Waiting);
            scheduleAttempt();
        }
        return;
    }
    delete hotplug_;
    hotplug_ = nullptr;
    if (state_ == ConnectionState::Waiting) {
        stopWaiting();
        link_.close(); // a network port may be connecting for a try
        closedByFailure_ = true;
        setState(ConnectionState::Closed);
    }
}

std::optional<SerialError> ReadingSession::openOnce(bool retry)
{
    if (!link_.portOpen() && !retry)
        setState(ConnectionState::Opening);
    std::optional<SerialError> failure;
    try {
        link_.open(settingsText_, portText_);
    } catch (const SerialError& e) {
        failure = e;
    } catch (const std::exception& e) {
        failure = SerialError(SerialError::Kind::Failed, SerialError::Reason::Unexpected)
                      .withDetail(QString::fromLocal8Bit(e.what()));
    }
    // Polling, the port is Open (onLinkReady() said so); a network port
    // still connecting is Opening, or stays Waiting for a retry.
    if (!link_.portOpen())
        silence_.portClosed();
    else if (!link_.isPolling() && !retry)
        setState(ConnectionState::Opening);
    return failure;
}

void ReadingSession::onLinkReady()
{
    const bool wasWaiting = state_ == ConnectionState::Waiting;
    policy_.opened(nowMs());
    retryTimer_.stop();
    silence_.portOpened();
    closedByFailure_ = false;
    setState(ConnectionState::Open);
    notePolling(std::nullopt);
    if (wasWaiting) {
        emit resumed(readBefore_);
    } else if (openPending_) {
        openPending_ = false;
        emit opened();
    }
}

void ReadingSession::onLinkOpenFailed(const SerialError& error)
{
    silence_.portClosed();
    notePolling(error);
    openPending_ = false;
    if (state_ == ConnectionState::Waiting) {
        // A try at a network port that is waited for.
        if (policy_.keepsWaiting(error.kind())) {
            keepWaiting(error);
            return;
        }
        stopWaiting();
        closedByFailure_ = false;
        setState(ConnectionState::Closed);
        emit failed(error);
        return;
    }
    openingFailed(error);
}

void ReadingSession::setState(ConnectionState state)
{
    if (state == state_)
        return;
    state_ = state;
    emit connectionChanged(state);
}

void ReadingSession::openingFailed(const SerialError& error)
{
    if (link_.portOpen()) {
        // Settings refused on an open port: it goes on reading, or a network
        // port goes on connecting.
        emit failed(error);
        return;
    }
    closedByFailure_ = policy_.keepsWaiting(error.kind());
    if (!reconnect_ || !closedByFailure_) {
        setState(ConnectionState::Closed);
        emit failed(error);
        return;
    }
    readBefore_ = false;
    keepWaiting(error);
}

void ReadingSession::waitAfterLoss(bool networkPort)
{
    closedByFailure_ = true;
    if (!reconnect_ || !hasSettings_) {
        setState(ConnectionState::Closed);
        return;
    }
    readBefore_ = true;
    policy_.lost(nowMs(), networkPort);
    setState(ConnectionState::Waiting);
    scheduleAttempt();
}

void ReadingSession::keepWaiting(const SerialError& error)
{
    setState(ConnectionState::Waiting);
    const bool tell = policy_.failed(nowMs(), error);
    scheduleAttempt();
    if (tell)
        emit waiting(error);
}

void ReadingSession::stopWaiting()
{
    policy_.stop();
    retryTimer_.stop();
}

void ReadingSession::scheduleAttempt()
{
    if (const std::optional<qint64> at = policy_.nextAttemptAt())
        retryTimer_.start(int(std::clamp<qint64>(*at - nowMs(), 0, 3600 * 1000)));
}

void ReadingSession::attempt()
{
    if (state_ != ConnectionState::Waiting)
        return;
    // A missing device file is seen without opening (which would list every
    // port on the computer for its message): waiting costs next to nothing.
    const PortAddress port = link_.port();
    if (!port.isNetwork() && port.device().startsWith(u'/') && !QFileInfo::exists(port.device())) {
        keepWaiting(SerialError(SerialError::Kind::NoSuchDevice, SerialError::Reason::NoSuchDevice).on(port));
        return;
    }
    // Opened at once, onLinkReady() has said so; a network port tells later.
    const std::optional<SerialError> failure = openOnce(true);
    if (!failure)
        return;
    if (!policy_.keepsWaiting(failure->kind())) {
        stopWaiting();
        closedByFailure_ = false;
        setState(ConnectionState::Closed);
        emit failed(*failure);
        return;
    }
    keepWaiting(*failure);
}

void ReadingSession::onDeviceAdded()
{
    // A new terminal device says nothing about a server on the network.
    if (state_ != ConnectionState::Waiting || link_.port().isNetwork())
        return;
    policy_.deviceAdded(nowMs());
    scheduleAttempt();
}

} // namespace zelvitor
