// Currency values through the display pattern and back: what formatDigits
// writes with the "." decimal sign, read by the numeric prefix parse, is the
// value rounded to two decimals with ties away from zero. Also checks that
// Currency::fromDouble stays within half a ten-thousandth or refuses.
#include "conversions.h"
#include "decoder.h"
#include "fuzz_support.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace zelvitor;

namespace {

// The exact hundredths of a count of ten-thousandths, ties away from zero,
// worked out on the magnitude so that the most negative count has one too.
std::string roundedDecimal(std::int64_t units)
{
    const bool negative = units < 0;
    const unsigned __int128 magnitude = negative ? -static_cast<__int128>(units) : units;
    const unsigned __int128 hundredths = (magnitude + 50) / 100;
    const std::uint64_t whole = std::uint64_t(hundredths / 100);
    const unsigned fraction = unsigned(hundredths % 100);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%llu.%02u", negative && hundredths != 0 ? "-" : "",
                  static_cast<unsigned long long>(whole), fraction);
    return buf;
}

void checkRoundTrip(Currency value)
{
    const QString shown = formatDigits(value, kDisplayPattern, u".");
    const double read = parseNumericPrefix(shown);
    const std::string exact = roundedDecimal(value.tenThousandths());
    // strtod gives the double nearest the exact decimal, as a correct parse must.
    const double expected = std::strtod(exact.c_str(), nullptr);
    if (read != expected)
        fuzz::fail("%lld ten-thousandths shown as %s read back as %.17g, not %s (%.17g)",
                   static_cast<long long>(value.tenThousandths()), fuzz::show(shown).c_str(), read, exact.c_str(),
                   expected);

    const QString comma = formatDigits(value, kDisplayPattern, u",");
    if (QString(comma).replace(u',', u'.') != shown)
        fuzz::fail("the decimal sign changed more than the sign: %s and %s", fuzz::show(shown).c_str(),
                   fuzz::show(comma).c_str());
}

void checkFromDouble(double value)
{
    constexpr double kLimit = 922337203685477.5807;
    try {
        const Currency c = Currency::fromDouble(value);
        // Half a unit, plus what the double itself cannot tell apart.
        const double slack = 0.5 + std::abs(value) * Currency::kScale * 4e-16;
        const double units = static_cast<double>(c.tenThousandths());
        if (!(std::abs(units - value * Currency::kScale) <= slack))
            fuzz::fail("fromDouble(%.17g) gave %lld ten-thousandths", value, static_cast<long long>(c.tenThousandths()));
    } catch (const CurrencyRangeError& e) {
        if (std::abs(value) < kLimit * 0.999999)
            fuzz::fail("fromDouble(%.17g) refused a value in range: %s", value, e.what());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint64_t bits = in.u64();
    checkRoundTrip(Currency::fromTenThousandths(static_cast<std::int64_t>(bits)));
    double asDouble;
    std::memcpy(&asDouble, &bits, sizeof asDouble);
    checkFromDouble(asDouble);
    // Small counts are where the digits, the point and the sign meet.
    checkRoundTrip(Currency::fromTenThousandths(static_cast<std::int16_t>(in.u16())));
    return 0;
}
