#include "portlink.h"

#include <algorithm>
#include <utility>

namespace zelvitor {

PollTimer::PollTimer(QObject* parent)
    : QObject(parent)
{
    timer_.setSingleShot(true);
    // Coarse timers may fire up to 5 % late; a reading should not.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (enabled_)
            emit timeout();
    });
}

void PollTimer::setEnabled(bool enabled)
{
    enabled_ = enabled;
    if (!enabled)
        timer_.stop();
}

void PollTimer::arm(qint64 ms)
{
    if (enabled_)
        timer_.start(int(std::clamp<qint64>(ms, 0, 24 * 3600 * 1000)));
}

PortLink::PortLink(QObject* parent)
    : QObject(parent)
{
    clock_.start();
    connect(&com, &CommControl::dataArrived, this, &PortLink::onData);
    connect(&com, &CommControl::ready, this, &PortLink::onReady);
    connect(&com, &CommControl::openFailed, this, &PortLink::onOpenFailed);
    connect(&com, &CommControl::portLost, this, &PortLink::onLost);
    connect(&com, &CommControl::warning, this, &PortLink::warning);
    connect(&Timer1, &PollTimer::timeout, this, &PortLink::tick);
}

void PortLink::setQuietGap(qint64 ms)
{
    assembler_ = BurstAssembler(ms, assembler_.maxChars());
}

void PortLink::open(const QString& settingsText, const QString& portText)
{
    try {
        com.setSettings(settingsText);
        com.setPort(PortAddress::parse(portText));
        const bool wasOpen = com.portOpen();
        com.setPortOpen(true);
        if (!wasOpen) {
            assembler_.reset();
            ready_.clear();
        }
    } catch (SerialError& e) {
        // The sequence ends at the failing step. A port still open was reading
        // before and goes on with the settings in effect; with none, no polling.
        Timer1.setEnabled(com.portReady());
        if (!com.portReady())
            throw;
        e.withStillReading(com.port(), com.settings());
        throw;
    }
    pollIfReady();
}

void PortLink::pollIfReady()
{
    if (!com.portReady()) {
        Timer1.setEnabled(false);
        return;
    }
    if (Timer1.isEnabled())
        return;
    Timer1.setEnabled(true);
    emit ready();
    // What a network port brought while it was being opened (a server's
    // greeting) is taken like anything after.
    onData();
}

void PortLink::close()
{
    Timer1.setEnabled(false);
    if (com.portOpen())
        com.setPortOpen(false);
}

QStringList PortLink::takeBursts()
{
    if (std::optional<QString> take = assembler_.takeIfQuiet(clock_.elapsed()))
        ready_ << *take;
    QStringList takes;
    for (const QString& take : std::exchange(ready_, {}))
        takes << normaliseTake(take);
    // A tick a little early leaves the take pending; come back for it.
    armForPending();
    return takes;
}

void PortLink::onData()
{
    if (!Timer1.isEnabled())
        return;
    ready_ << assembler_.feed(com.input(), clock_.elapsed());
    if (!ready_.isEmpty())
        Timer1.arm(0);
    else
        armForPending();
}

void PortLink::armForPending()
{
    if (std::optional<qint64> deadline = assembler_.quietDeadline())
        Timer1.arm(*deadline - clock_.elapsed());
}

void PortLink::onReady()
{
    pollIfReady();
}

void PortLink::onOpenFailed(const SerialError& error)
{
    Timer1.setEnabled(false);
    emit openFailed(error);
}

void PortLink::onLost(const SerialError& error)
{
    Timer1.setEnabled(false);
    if (std::optional<QString> take = assembler_.flush())
        ready_ << *take;
    emit lost(error);
}

} // namespace zelvitor
