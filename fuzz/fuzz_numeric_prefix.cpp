// The numeric prefix parse on any text: it never fails, ignores blanks
// wherever they stand, reads nothing past the first character that cannot
// continue a number, and agrees with the C library's own reading of the
// number it found.
#include "conversions.h"
#include "fuzz_support.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace zelvitor;

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

QString withoutBlanks(QStringView text)
{
    QString out;
    for (QChar c : text)
        if (!isBlank(c))
            out += c;
    return out;
}

bool sameDouble(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The number the text starts with, in the form strtod reads, or empty when
// it starts with none: sign, digits and one point, blanks already removed.
std::string leadingNumber(QStringView compact)
{
    std::string number;
    qsizetype i = 0;
    if (i < compact.size() && (compact[i] == u'+' || compact[i] == u'-'))
        number.push_back(char(compact[i++].unicode()));
    bool point = false;
    bool digit = false;
    for (; i < compact.size(); ++i) {
        const char16_t c = compact[i].unicode();
        if (c >= u'0' && c <= u'9') {
            digit = true;
            number.push_back(char(c));
        } else if (c == u'.' && !point) {
            point = true;
            number.push_back('.');
        } else {
            break;
        }
    }
    return digit ? number : std::string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint8_t cutByte = in.byte();
    const QString text = in.text();
    const double value = parseNumericPrefix(text);

    if (std::isnan(value))
        fuzz::fail("%s gave NaN", fuzz::show(text).c_str());

    const QString compact = withoutBlanks(text);
    const double compactValue = parseNumericPrefix(compact);
    if (!sameDouble(compactValue, value))
        fuzz::fail("blanks changed the result: %s gave %.17g, without blanks %.17g", fuzz::show(text).c_str(),
                   value, compactValue);

    const qsizetype cut = qsizetype(cutByte) % (text.size() + 1);
    const QStringView head = QStringView(text).left(cut);
    const QStringView tail = QStringView(text).mid(cut);
    const double headValue = parseNumericPrefix(head);
    const double stopped = parseNumericPrefix(head.toString() + u'x' + tail.toString());
    if (!sameDouble(stopped, headValue))
        fuzz::fail("text after a stop was read: %s gave %.17g, with 'x' and %s after it %.17g",
                   fuzz::show(head).c_str(), headValue, fuzz::show(tail).c_str(), stopped);
    const double spaced = parseNumericPrefix(head.toString() + u' ' + tail.toString());
    if (!sameDouble(spaced, value))
        fuzz::fail("a blank inside %s changed %.17g to %.17g", fuzz::show(text).c_str(), value, spaced);

    const std::string number = leadingNumber(compact);
    if (number.empty()) {
        if (!sameDouble(value, 0.0))
            fuzz::fail("%s starts with no number but gave %.17g", fuzz::show(text).c_str(), value);
        return 0;
    }
    errno = 0;
    const double expected = std::strtod(number.c_str(), nullptr);
    const bool underflow = errno == ERANGE && !std::isinf(expected);
    if (underflow) {
        // Too small to hold: zero of the number's sign, or the C library's
        // subnormal, are both a fair reading.
        if (!(value == 0.0 && std::signbit(value) == (number[0] == '-')) && !sameDouble(value, expected))
            fuzz::fail("%s (number %s) underflows but gave %.17g", fuzz::show(text).c_str(), number.c_str(), value);
    } else if (!sameDouble(value, expected)) {
        fuzz::fail("%s (number %s) gave %.17g, strtod reads %.17g", fuzz::show(text).c_str(), number.c_str(), value,
                   expected);
    }
    return 0;
}
