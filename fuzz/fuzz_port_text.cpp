// The port text on any typed text: a port number from 1 to 32767 whose
// device is /dev/ttyS<n-1>, or an InvalidPortNumber error quoting the text.
// Blanks and whatever follows the number do not change the outcome, and a
// plain whole number in range is taken as it is.
#include "fuzz_support.h"
#include "portlink.h"

using namespace zelvitor;

namespace {

// The port number, or 0 when the text was refused.
int outcome(QStringView text)
{
    try {
        const std::int16_t n = portNumberFromText(text);
        if (n < 1)
            fuzz::fail("%s gave the port number %d", fuzz::show(text).c_str(), int(n));
        return n;
    } catch (const SerialError& e) {
        if (e.kind() != SerialError::Kind::InvalidPortNumber)
            fuzz::fail("%s was refused with kind %d", fuzz::show(text).c_str(), int(e.kind()));
        if (!fuzz::quotes(e, text))
            fuzz::fail("the refusal of %s does not quote it: %s", fuzz::show(text).c_str(), e.what());
        return 0;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint8_t cutByte = in.byte();
    const QString text = in.text();
    const int n = outcome(text);

    if (n > 0) {
        const QString device = deviceForPortNumber(std::int16_t(n));
        if (device != QStringLiteral("/dev/ttyS%1").arg(n - 1))
            fuzz::fail("port %d stands for %s", n, fuzz::show(device).c_str());
        if (outcome(QString::number(n)) != n)
            fuzz::fail("%s gave %d, but \"%d\" does not", fuzz::show(text).c_str(), n, n);
    }

    QString compact = text;
    compact.remove(u' ').remove(u'\t').remove(u'\n');
    if (outcome(compact) != n)
        fuzz::fail("blanks changed what %s gives (%d)", fuzz::show(text).c_str(), n);

    const qsizetype cut = qsizetype(cutByte) % (text.size() + 1);
    const QString head = text.left(cut);
    if (outcome(head + u'x' + text.mid(cut)) != outcome(head))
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
