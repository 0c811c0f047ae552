#include "session.h"

#include "decoder.h"

#include <QDateTime>

namespace zelvitor {

ReadingSession::ReadingSession(QObject* parent)
    : QObject(parent)
    , clock_([] { return QDateTime::currentMSecsSinceEpoch(); })
    , silence_([this] { return clock_(); })
{
    qRegisterMetaType<zelvitor::Reading>();
    link.setParent(this);
    connect(&link.Timer1, &PollTimer::timeout, this, [this] {
        runHandler([this] { Timer1_Timer(); },
                   [this](const QString& message) {
                       close();
                       notePolling(message);
                       emit failed(message);
                   });
    });
    connect(&link, &PortLink::lost, this, &ReadingSession::onLost);
    setUpReconnect();
}

ReadingSession::~ReadingSession()
{
    blockSignals(true);
    link.close();
}

bool ReadingSession::open(const QString& settingsText, const QString& portText)
{
    settingsText_ = settingsText;
    portText_ = portText;
    hasSettings_ = true;
    stopWaiting();
    QString failure;
    SerialError::Kind kind = SerialError::Kind::Failed;
    const bool opened = openOnce(failure, kind);
    notePolling(failure);
    if (!opened && !waitAfterFirstFailure(kind, failure))
        emit failed(failure);
    return opened;
}

void ReadingSession::close()
{
    stopWaiting();
    link.close();
    silence_.portClosed();
    notePolling(tr("the port was closed"));
    setState(ConnectionState::Closed);
}

void ReadingSession::Timer1_Timer()
{
    for (const QString& take : link.takeBursts()) {
        std::optional<Currency> value;
        if (!strict_ || isStrictFrame(take))
            value = decodeReading(take);
        if (!value) {
            emit noFrame(take);
            continue;
        }
        Reading r;
        r.timeUtcMs = clock_();
        r.value = *value;
        r.display = formatDigits(*value, kDisplayPattern, decimalSign_);
        r.take = take;
        last_ = r;
        silence_.readingArrived();
        emit reading(r);
    }
}

void ReadingSession::onLost(const QString& message)
{
    Timer1_Timer(); // what arrived before the loss is still a reading
    silence_.portClosed();
    notePolling(message);
    waitAfterLoss();
    emit lost(message);
}

void ReadingSession::notePolling(const QString& whyOff)
{
    const bool polling = link.Timer1.isEnabled();
    if (polling == polling_)
        return;
    polling_ = polling;
    if (!polling) {
        stopReason_ = whyOff;
        stoppedSince_ = clock_();
    }
    emit pollingChanged(polling);
}

} // namespace zelvitor
