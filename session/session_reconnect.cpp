// The reading session's part for ports that come and go: the connection
// state, waiting for a lost or missing port and opening it again.
#include "hotplug.h"
#include "session.h"

#include <QFileInfo>

#include <algorithm>

namespace zelvitor {

namespace {

// A message of the control without its "Cannot open <port>: " opening, which
// the waiting message says in its own words. The opening is translated as
// the control's messages begin in the same language.
QString reasonPart(const QString& failure, const QString& port)
{
    const QString opening =
        ReadingSession::tr("Cannot open %1: ", "how every message about a port that cannot be opened begins")
            .arg(port);
    return failure.startsWith(opening) ? failure.mid(opening.size()) : failure;
}

} // namespace

void ReadingSession::setUpReconnect()
{
    monotonic_.start();
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &ReadingSession::attempt);
    connect(&silence_, &SilenceWatch::changed, this, &ReadingSession::silenceChanged);
}

void ReadingSession::setReconnect(bool reconnect)
{
    if (reconnect == reconnect_)
        return;
    reconnect_ = reconnect;
    if (reconnect) {
        // What the messages advise: nothing to do but mend the cause.
        retryAdvice_ = link.com.retryAdvice();
        link.com.setRetryAdvice(tr("reading resumes by itself"));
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
    link.com.setRetryAdvice(retryAdvice_);
    delete hotplug_;
    hotplug_ = nullptr;
    if (state_ == ConnectionState::Waiting) {
        stopWaiting();
        closedByFailure_ = true;
        setState(ConnectionState::Closed);
    }
}

bool ReadingSession::openOnce(QString& failure, SerialError::Kind& kind, bool retry)
{
    const bool wasOpen = link.com.portOpen();
    if (!wasOpen && !retry)
        setState(ConnectionState::Opening);
    bool opened = false;
    try {
        link.open(settingsText_, portText_);
        opened = true;
    } catch (const SerialError& e) {
        failure = e.message();
        kind = e.kind();
    } catch (const std::exception& e) {
        failure = QString::fromStdString(e.what());
        kind = SerialError::Kind::Failed;
    }
    if (link.com.portOpen()) {
        if (!wasOpen) {
            policy_.opened(nowMs());
            silence_.portOpened();
            closedByFailure_ = false;
        }
        setState(ConnectionState::Open);
    } else {
        silence_.portClosed();
    }
    return opened;
}

void ReadingSession::setState(ConnectionState state)
{
    if (state == state_)
        return;
    state_ = state;
    emit connectionChanged(state);
}

bool ReadingSession::waitAfterFirstFailure(SerialError::Kind kind, const QString& failure)
{
    if (link.com.portOpen())
        return false; // settings refused on an open port: it goes on reading
    closedByFailure_ = policy_.keepsWaiting(kind);
    if (!reconnect_ || !closedByFailure_) {
        setState(ConnectionState::Closed);
        return false;
    }
    readBefore_ = false;
    keepWaiting(kind, failure);
    return true;
}

void ReadingSession::waitAfterLoss()
{
    closedByFailure_ = true;
    if (!reconnect_ || !hasSettings_) {
        setState(ConnectionState::Closed);
        return;
    }
    readBefore_ = true;
    policy_.lost(nowMs());
    setState(ConnectionState::Waiting);
    scheduleAttempt();
}

void ReadingSession::keepWaiting(SerialError::Kind kind, const QString& failure)
{
    const QString port = link.com.portDescription();
    const QString reason =
        kind == SerialError::Kind::NoSuchDevice ? tr("no such device") : reasonPart(failure, port);
    setState(ConnectionState::Waiting);
    const bool tell = policy_.failed(nowMs(), kind, reason);
    scheduleAttempt();
    if (tell)
        emit waiting(tr("waiting for %1: %2").arg(port, reason));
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
    QString failure;
    SerialError::Kind kind = SerialError::Kind::NoSuchDevice;
    // A missing device file is seen without opening (which would list every
    // port on the computer for its message): waiting costs next to nothing.
    const QString device = link.com.deviceName();
    const bool missing = device.startsWith(u'/') && !QFileInfo::exists(device);
    if (!missing && openOnce(failure, kind, true)) {
        notePolling({});
        const QString port = link.com.portDescription();
        emit resumed(readBefore_ ? tr("reading %1 again").arg(port)
                                 : tr("reading %1 at %2").arg(port, link.com.settings()));
        return;
    }
    if (!missing && !policy_.keepsWaiting(kind)) {
        stopWaiting();
        closedByFailure_ = false;
        setState(ConnectionState::Closed);
        emit failed(failure);
        return;
    }
    keepWaiting(kind, failure);
}

void ReadingSession::onDeviceAdded()
{
    if (state_ != ConnectionState::Waiting)
        return;
    policy_.deviceAdded(nowMs());
    scheduleAttempt();
}

} // namespace zelvitor
