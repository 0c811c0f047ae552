#include "session.h"

#include <QDateTime>

namespace zelvitor {

ReadingSession::ReadingSession(QObject* parent)
    : QObject(parent)
    , clock_([] { return QDateTime::currentMSecsSinceEpoch(); })
    , silence_([this] { return clock_(); })
{
    qRegisterMetaType<zelvitor::Reading>();
    qRegisterMetaType<zelvitor::SerialError>();
    link_.setParent(this);
    connect(&link_, &PortLink::tick, this, [this] {
        runHandler([this] { Timer1_Timer(); },
                   [this](const QString& message) {
                       const SerialError failure =
                           SerialError(SerialError::Kind::Failed, SerialError::Reason::Unexpected)
                               .withDetail(message);
                       close();
                       notePolling(failure);
                       emit failed(failure);
                   });
    });
    connect(&link_, &PortLink::ready, this, &ReadingSession::onLinkReady);
    connect(&link_, &PortLink::openFailed, this, &ReadingSession::onLinkOpenFailed);
    connect(&link_, &PortLink::lost, this, &ReadingSession::onLost);
    connect(&link_, &PortLink::warning, this, &ReadingSession::warning);
    setUpReconnect();
}

ReadingSession::~ReadingSession()
{
    blockSignals(true);
    link_.close();
}

bool ReadingSession::open(const QString& settingsText, const QString& portText)
{
    settingsText_ = settingsText;
    portText_ = portText;
    hasSettings_ = true;
    openPending_ = true;
    if (state_ == ConnectionState::Waiting)
        link_.close(); // a try at a network port may be under way: this open starts afresh
    stopWaiting();
    const std::optional<SerialError> failure = openOnce(false);
    notePolling(failure);
    if (failure) {
        openPending_ = false;
        openingFailed(*failure);
        return false;
    }
    // Opened at once, or a port that was polled already (new settings).
    if (openPending_ && link_.isPolling()) {
        openPending_ = false;
        emit opened();
    }
    return true;
}

void ReadingSession::close()
{
    stopWaiting();
    openPending_ = false;
    link_.close();
    silence_.portClosed();
    notePolling(std::nullopt);
    setState(ConnectionState::Closed);
}

void ReadingSession::Timer1_Timer()
{
    bool any = false;
    for (const QString& take : link_.takeBursts()) {
        std::optional<Reading> r = readingFromTake(take, clock_(), rules_);
        if (!r) {
            emit noFrame(take);
            continue;
        }
        if (plausible_ && !plausible_->contains(r->raw())) {
            ++outsideRange_;
            emit outsideRange(take, r->raw());
            continue;
        }
        const bool changed = judge_.judge(r->shown(), r->timeUtcMs);
        r->state = judge_.state();
        last_ = *r;
        silence_.readingArrived(r->timeUtcMs);
        any = true;
        emit reading(*last_);
        noteState(changed);
    }
    if (any)
        emit latestReadingChanged();
}

void ReadingSession::onLost(const SerialError& error)
{
    Timer1_Timer(); // what arrived before the loss is still a reading
    silence_.portClosed();
    notePolling(error);
    waitAfterLoss(error.port() && error.port()->isNetwork());
    emit lost(error);
}

void ReadingSession::notePolling(const std::optional<SerialError>& whyOff)
{
    const bool polling = link_.isPolling();
    if (polling == polling_)
        return;
    polling_ = polling;
    if (!polling) {
        stopError_ = whyOff;
        stoppedSince_ = clock_();
    }
    emit pollingChanged(polling);
    judgeNoReading(polling ? StateReason::Cause::NoReading : StateReason::Cause::NotPolled, clock_());
}

void ReadingSession::setThresholds(Thresholds thresholds)
{
    judge_ = StateJudge(std::move(thresholds));
    toldState_ = ReadingState::Unknown;
    if (polling_)
        judgeNoReading(StateReason::Cause::NoReading, clock_());
}

void ReadingSession::judgeNoReading(StateReason::Cause cause, qint64 sinceUtcMs)
{
    noteState(judge_.noCurrentReading(cause, sinceUtcMs));
}

void ReadingSession::noteState(bool changed)
{
    // Only a change of the state itself is told; a new cause of the same
    // state (a port closed while no reading was current) is the reason's.
    if (!changed || judge_.state() == toldState_)
        return;
    toldState_ = judge_.state();
    emit stateChanged(judge_.reason());
}

QString ReadingSession::retryAdvice(const QString& viewAdvice) const
{
    return state_ == ConnectionState::Waiting ? tr("reading resumes by itself") : viewAdvice;
}

QString ReadingSession::stopReason(const QString& viewAdvice) const
{
    if (!stopError_)
        return tr("the port was closed");
    return serialErrorText(*stopError_, retryAdvice(viewAdvice));
}

} // namespace zelvitor
