#include "portaddress.h"

#include "conversions.h"
#include "serialerror.h"

#include <QUrl>

#include <algorithm>
#include <optional>

namespace zelvitor {

namespace {

using Reason = SerialError::Reason;

SerialError badPortText(Reason reason, QStringView text)
{
    return SerialError(SerialError::Kind::InvalidPortNumber, reason).withTyped(text.toString());
}

// Whatever the numeric prefix parse skips, then a sign, a point or a digit.
bool startsLikeANumber(QStringView text)
{
    for (QChar c : text) {
        if (c == u' ' || c == u'\t' || c == u'\n')
            continue;
        return c.isDigit() || c == u'+' || c == u'-' || c == u'.';
    }
    return false;
}

std::int16_t portNumber(QStringView text)
{
    if (!startsLikeANumber(text))
        throw badPortText(Reason::NotAPortText, text);
    std::int16_t number = 0;
    try {
        number = roundToInt16(parseNumericPrefix(text));
    } catch (const ConversionError&) {
        throw badPortText(Reason::PortNumberOutOfRange, text);
    }
    if (number < 1)
        throw badPortText(Reason::PortNumberOutOfRange, text);
    return number;
}

// `trimmed` starts with one of the two schemes; `typed` is what the user
// typed, for the message.
NetworkAddress networkAddress(QStringView trimmed, QStringView typed)
{
    NetworkAddress address;
    if (trimmed.startsWith(u"rfc2217://", Qt::CaseInsensitive))
        address.protocol = NetworkAddress::Protocol::Rfc2217;
    const QUrl url(trimmed.toString(), QUrl::StrictMode);
    if (!url.isValid())
        throw badPortText(Reason::BadNetworkAddress, typed);
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()
        || !(url.path().isEmpty() || url.path() == u"/"))
        throw badPortText(Reason::NetworkAddressWithMore, typed);
    address.host = url.host();
    if (address.host.isEmpty())
        throw badPortText(Reason::NetworkAddressWithoutHost, typed);
    if (url.port() < 1)
        throw badPortText(Reason::NetworkAddressWithoutPort, typed);
    address.port = quint16(url.port());
    return address;
}

} // namespace

QString NetworkAddress::text() const
{
    const QString scheme = protocol == Protocol::Rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("tcp");
    const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
    return QStringLiteral("%1://%2:%3").arg(scheme, shownHost).arg(port);
}

QString deviceForPortNumber(std::int16_t number)
{
    if (number < 1)
        throw SerialError(SerialError::Kind::InvalidPortNumber, Reason::PortNumberBelowOne).withNumber(number);
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(number);
#else
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
#endif
}

PortAddress::PortAddress()
    : device_(deviceForPortNumber(1))
{
}

PortAddress PortAddress::fromNumber(std::int16_t number)
{
    PortAddress a;
    a.device_ = deviceForPortNumber(number);
    a.number_ = number;
    return a;
}

PortAddress PortAddress::fromDevicePath(const QString& path)
{
    if (path.isEmpty())
        throw SerialError(SerialError::Kind::InvalidPortNumber, Reason::NoDevicePath);
    PortAddress a;
    a.kind_ = Kind::DevicePath;
    a.number_ = 0;
    a.device_ = path;
    return a;
}

PortAddress PortAddress::fromNetwork(const NetworkAddress& address)
{
    PortAddress a;
    a.kind_ = Kind::Network;
    a.number_ = 0;
    a.network_ = address;
    a.device_ = address.text();
    return a;
}

#ifdef Q_OS_WIN
// "COM5" or "\\.\COM5": a port by its Windows name, as its number.
static std::optional<std::int16_t> comPortNumber(QStringView text)
{
    if (text.startsWith(u"\\\\.\\"))
        text = text.mid(4);
    if (!text.startsWith(u"COM", Qt::CaseInsensitive) || text.size() < 4)
        return std::nullopt;
    const QStringView digits = text.mid(3);
    if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    return portNumber(digits);
}
#endif

PortAddress PortAddress::parse(QStringView text)
{
    const QStringView trimmed = text.trimmed();
#ifdef Q_OS_WIN
    if (const std::optional<std::int16_t> number = comPortNumber(trimmed))
        return fromNumber(*number);
#endif
    if (trimmed.startsWith(u'/'))
        return fromDevicePath(trimmed.toString());
    if (trimmed.startsWith(u"tcp://", Qt::CaseInsensitive) || trimmed.startsWith(u"rfc2217://", Qt::CaseInsensitive))
        return fromNetwork(networkAddress(trimmed, text));
    return fromNumber(portNumber(text));
}

} // namespace zelvitor
