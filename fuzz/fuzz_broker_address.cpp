// The broker address of --mqtt on any typed text: accepted only as a broker
// the program can use (a host, a port from 1 to 65535, a topic prefix that
// holds no wildcard, has no "/" at either end and does not start with $),
// never with a password in it, and shown in a form that reads back the same.
#include "fuzz_support.h"
#include "mqttformat.h"

using namespace zelvitor;

namespace {

bool plain(const QString& text, const QString& alsoAllowed)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || alsoAllowed.contains(c);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const QString text = in.text();
    QString error;
    const auto address = parseBrokerAddress(text, &error);

    // A user:password@ before the host is always refused.
    const qsizetype scheme = text.indexOf(QStringLiteral("://"));
    if (scheme >= 0) {
        const qsizetype slash = text.indexOf(u'/', scheme + 3);
        const QString authority = text.mid(scheme + 3, slash < 0 ? -1 : slash - scheme - 3);
        const qsizetype at = authority.lastIndexOf(u'@');
        if (at >= 0 && authority.left(at).contains(u':') && address)
            fuzz::fail("%s has a password and was accepted", fuzz::show(text).c_str());
    }

    if (!address) {
        if (!error.startsWith(QLatin1String("--mqtt takes ")))
            fuzz::fail("%s was refused without the usual message: %s", fuzz::show(text).c_str(),
                       fuzz::show(error).c_str());
        return 0;
    }
    const BrokerAddress& a = *address;
    if (a.host.isEmpty() || a.port == 0 || a.prefix.isEmpty())
        fuzz::fail("%s gave a host %s, port %d, prefix %s", fuzz::show(text).c_str(), fuzz::show(a.host).c_str(),
                   int(a.port), fuzz::show(a.prefix).c_str());
    if (a.prefix.contains(u'+') || a.prefix.contains(u'#') || a.prefix.contains(QChar(0)) || a.prefix.startsWith(u'$')
        || a.prefix.startsWith(u'/') || a.prefix.endsWith(u'/'))
        fuzz::fail("%s gave the prefix %s", fuzz::show(text).c_str(), fuzz::show(a.prefix).c_str());
    if (a.tls != text.left(6).toLower().startsWith(QLatin1String("mqtts:")))
        fuzz::fail("%s: TLS is %d", fuzz::show(text).c_str(), int(a.tls));

    // What messages show reads back as the same broker, where the user and
    // the prefix need no escaping.
    if (plain(a.user, QStringLiteral("_.-")) && plain(a.prefix, QStringLiteral("/_.-"))) {
        QString again;
        const auto shown = parseBrokerAddress(a.text(), &again);
        if (!shown || shown->tls != a.tls || shown->user != a.user || shown->host != a.host || shown->port != a.port
            || shown->prefix != a.prefix)
            fuzz::fail("%s is shown as %s, which reads back otherwise (%s)", fuzz::show(text).c_str(),
                       fuzz::show(a.text()).c_str(), fuzz::show(again).c_str());
    }
    return 0;
}
