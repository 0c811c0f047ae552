#include "portlink.h"

#include "conversions.h"
#include "netport.h"

#include <climits>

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

std::int16_t portNumberFromText(QStringView text)
{
    const auto invalid = [&](const QString& why) {
        return SerialError(SerialError::Kind::InvalidPortNumber,
                           // Qualified in full: lupdate takes this function for one of std.
                           zelvitor::PortLink::tr("The port \"%1\" %2. Type the number of the serial port (1 for "
                                                  "the first), a device path such as /dev/ttyUSB0 or a network "
                                                  "port such as rfc2217://HOST:PORT.")
                               .arg(text.toString(), why));
    };
    // Whatever the numeric prefix parse skips, then a sign, a point or a digit.
    const auto startsLikeANumber = [](QStringView t) {
        for (QChar c : t) {
            if (c == u' ' || c == u'\t' || c == u'\n')
                continue;
            return c.isDigit() || c == u'+' || c == u'-' || c == u'.';
        }
        return false;
    };
    if (!startsLikeANumber(text))
        throw invalid(zelvitor::PortLink::tr("is neither a port number nor a device path"));
    const QString range = zelvitor::PortLink::tr("is out of range: port numbers go from 1 to %1").arg(SHRT_MAX);
    std::int16_t number = 0;
    try {
        number = roundToInt16(parseNumericPrefix(text));
    } catch (const ConversionError&) {
        throw invalid(range);
    }
    if (number < 1)
        throw invalid(range);
    return number;
}

PortLink::PortLink(QObject* parent)
    : QObject(parent)
{
    clock_.start();
    connect(&com, &CommControl::dataArrived, this, &PortLink::onData);
    connect(&com, &CommControl::portLost, this, &PortLink::onLost);
}

void PortLink::setQuietGap(qint64 ms)
{
    assembler_ = BurstAssembler(ms, assembler_.maxChars());
}

void PortLink::open(const QString& settingsText, const QString& portText)
{
    try {
        com.setSettings(settingsText);
        const QString port = portText.trimmed();
        if (port.startsWith(u'/'))
            com.setDevicePath(port);
        else if (isNetworkPortText(port))
            com.setNetworkAddress(port);
        else
            com.setCommPort(portNumberFromText(portText));
        const bool wasOpen = com.portOpen();
        com.setPortOpen(true);
        if (!wasOpen) {
            assembler_.reset();
            ready_.clear();
        }
    } catch (const SerialError& e) {
        // The sequence ends at the failing step. A port still open was reading
        // before and goes on with the settings in effect; with none, no polling.
        Timer1.setEnabled(com.portOpen());
        if (!com.portOpen())
            throw;
        throw SerialError(e.kind(), tr("%1 Reading goes on from %2 with the settings \"%3\".")
                                        .arg(e.message(), com.portDescription(), com.settings()));
    }
    Timer1.setEnabled(true);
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

void PortLink::onLost(const QString& message)
{
    Timer1.setEnabled(false);
    if (std::optional<QString> take = assembler_.flush())
        ready_ << *take;
    emit lost(message);
}

} // namespace zelvitor
