// The frame decoder on any received text: nothing for any text that is not
// 15 characters, every frame of digits decodes, and a display text is always
// an optional minus, the integer digits, the decimal sign, at most two
// decimals and " °C", whatever the decimal sign.
#include "decoder.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cmath>

using namespace zelvitor;

namespace {

const QString kSuffix = QStringLiteral(" \u00B0C");

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

void checkShape(QStringView frame, const QString& shown, QStringView sign)
{
    const auto bad = [&](const char* why) {
        fuzz::fail("%s decoded with sign %s to %s: %s", fuzz::show(frame).c_str(), fuzz::show(sign).c_str(),
                   fuzz::show(shown).c_str(), why);
    };
    if (!shown.endsWith(kSuffix))
        bad("it does not end in \" \u00B0C\"");
    QStringView body = QStringView(shown).chopped(kSuffix.size());
    if (body.startsWith(u'-'))
        body = body.mid(1);
    qsizetype i = 0;
    while (i < body.size() && isDigit(body[i]))
        ++i;
    if (i > 0 && body[0] == u'0')
        bad("the integer part has a leading zero");
    if (body.mid(i, sign.size()) != sign)
        bad("the decimal sign is not where it belongs");
    const QStringView decimals = body.mid(i + sign.size());
    if (decimals.size() > 2)
        bad("more than two decimals");
    for (QChar c : decimals)
        if (!isDigit(c))
            bad("a decimal is not a digit");
    if (decimals.endsWith(u'0'))
        bad("a trailing zero was kept");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString kSigns[] = {QStringLiteral("."), QStringLiteral(","), QStringLiteral("\u066B")};
    fuzz::Input in(data, size);
    const QString& sign = kSigns[in.byte() % 3];
    const QString frame = in.text();

    const std::optional<QString> shown = decodeFrame(frame, sign);
    if (frame.size() != kFrameLength) {
        if (shown)
            fuzz::fail("%s has %lld characters but decoded to %s", fuzz::show(frame).c_str(),
                       static_cast<long long>(frame.size()), fuzz::show(*shown).c_str());
        return 0;
    }

    const bool allDigits = std::all_of(frame.begin(), frame.end(), isDigit);
    if (!shown) {
        if (allDigits)
            fuzz::fail("the frame of digits %s decoded to nothing", fuzz::show(frame).c_str());
        return 0;
    }
    checkShape(frame, *shown, sign);

    const std::optional<QString> point = decodeFrame(frame, u".");
    if (!point || QString(*point).replace(QStringLiteral("."), sign) != *shown)
        fuzz::fail("%s shows %s with %s but %s with \".\"", fuzz::show(frame).c_str(), fuzz::show(*shown).c_str(),
                   fuzz::show(sign).c_str(), point ? fuzz::show(*point).c_str() : "nothing");

    // The display is the reading to two decimals.
    const double reading = decodeReading(frame)->toDouble();
    const double read = parseNumericPrefix(*point);
    if (!(std::abs(read - reading) <= 0.005 + std::abs(reading) * 1e-15))
        fuzz::fail("%s reads %.6f but shows %s", fuzz::show(frame).c_str(), reading, fuzz::show(*point).c_str());

    // The fifth group is spare: it never changes the reading.
    const QString spare = frame.left(12) + QStringLiteral("000");
    if (decodeFrame(spare, sign) != shown)
        fuzz::fail("the spare group changed the reading of %s", fuzz::show(frame).c_str());
    return 0;
}
