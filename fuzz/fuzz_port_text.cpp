// The port text on any typed text, read by PortAddress::parse(): a port
// number from 1 to 32767 whose device is /dev/ttyS<n-1>, a device path when
// it starts with "/", a network port when it starts with tcp:// or
// rfc2217://, or an InvalidPortNumber error quoting the text. For number
// texts, blanks and whatever follows the number do not change the outcome,
// and a plain whole number in range is taken as it is.
#include "fuzz_support.h"
#include "portaddress.h"
#include "serialerror.h"

using namespace zelvitor;

namespace {

constexpr int kNotANumber = -1;

// The port number, 0 when the text was refused, kNotANumber when it names
// a device path or a network port.
int outcome(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    try {
        const PortAddress port = PortAddress::parse(text);
        switch (port.kind()) {
        case PortAddress::Kind::Number:
            if (port.number() < 1)
                fuzz::fail("%s gave the port number %d", fuzz::show(text).c_str(), int(port.number()));
            if (port.device() != QStringLiteral("/dev/ttyS%1").arg(port.number() - 1))
                fuzz::fail("port %d stands for %s", int(port.number()), fuzz::show(port.device()).c_str());
            return port.number();
        case PortAddress::Kind::DevicePath:
            if (port.device() != trimmed)
                fuzz::fail("%s gave the device %s", fuzz::show(text).c_str(), fuzz::show(port.device()).c_str());
            return kNotANumber;
        case PortAddress::Kind::Network:
            if (!trimmed.startsWith(u"tcp://", Qt::CaseInsensitive)
                && !trimmed.startsWith(u"rfc2217://", Qt::CaseInsensitive))
                fuzz::fail("%s was taken for a network port", fuzz::show(text).c_str());
            if (port.network().port == 0 || port.network().host.isEmpty())
                fuzz::fail("%s gave the network port %s", fuzz::show(text).c_str(),
                           fuzz::show(port.device()).c_str());
            return kNotANumber;
        }
    } catch (const SerialError& e) {
        if (e.kind() != SerialError::Kind::InvalidPortNumber)
            fuzz::fail("%s was refused with kind %d", fuzz::show(text).c_str(), int(e.kind()));
        if (!fuzz::quotes(serialErrorText(e, {}), e.what(), text))
            fuzz::fail("the refusal of %s does not quote it: %s", fuzz::show(text).c_str(), e.what());
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint8_t cutByte = in.byte();
    const QString text = in.text();
    const int n = outcome(text);
    if (n == kNotANumber)
        return 0;

    if (n > 0 && outcome(QString::number(n)) != n)
        fuzz::fail("%s gave %d, but \"%d\" does not", fuzz::show(text).c_str(), n, n);

    // Blanks do not change a number; a text refused may become another kind
    // of port without them ("t cp://..."), never a number.
    QString compact = text;
    compact.remove(u' ').remove(u'\t').remove(u'\n');
    const int compacted = outcome(compact);
    if (compacted != kNotANumber && compacted != n)
        fuzz::fail("blanks changed what %s gives (%d)", fuzz::show(text).c_str(), n);

    // What follows a number, or a refused text, does not change it; only a
    // refused start of a network port ("tcp://") may become one once it has
    // a host ("tcp://x:1").
    const qsizetype cut = qsizetype(cutByte) % (text.size() + 1);
    const QString head = text.left(cut);
    const int headOutcome = outcome(head);
    const int longer = headOutcome == kNotANumber ? kNotANumber : outcome(head + u'x' + text.mid(cut));
    if (longer != headOutcome && !(headOutcome == 0 && longer == kNotANumber))
        fuzz::fail("text after a stop in %s was read", fuzz::show(text).c_str());

    bool plain = !compact.isEmpty() && compact.size() <= 9;
    for (QChar c : compact)
        plain = plain && c >= u'0' && c <= u'9';
    if (plain) {
        const int value = compact.toInt();
        const int expected = value >= 1 && value <= 32767 ? value : 0;
        if (n != expected)
            fuzz::fail("the whole number %s gave %d", fuzz::show(text).c_str(), n);
    }
    return 0;
}
