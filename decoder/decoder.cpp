#include "decoder.h"

namespace zelvitor {

std::optional<Currency> decodeReading(QStringView dataIn)
{
    if (dataIn.size() != kFrameLength)
        return std::nullopt;

    const double g1 = parseNumericPrefix(substring(dataIn, 1, 3));
    const double g2 = parseNumericPrefix(substring(dataIn, 4, 3));
    const double g3 = parseNumericPrefix(substring(dataIn, 7, 3));
    const double g4 = parseNumericPrefix(substring(dataIn, 10, 3));
    const double a = g1 * 256 + g2;
    const double b = g3 * 256 + g4;
    if (a == 0)
        return kZeroPeriodMarker;

    // The order of operations is part of the result: keep it.
    const double d1 = a - b;
    const double d2 = d1 * 10000;
    const double d3 = d2 / a;
    const double d4 = d3 - 3200;
    const double t = d4 / 47;
    try {
        return Currency::fromDouble(t);
    } catch (const CurrencyRangeError&) {
        // Only groups far outside three digits get here; treat as no frame.
        return std::nullopt;
    }
}

std::optional<QString> decodeFrame(QStringView dataIn, QStringView decimalSign)
{
    const std::optional<Currency> reading = decodeReading(dataIn);
    if (!reading)
        return std::nullopt;
    return formatDigits(*reading, kDisplayPattern, decimalSign);
}

} // namespace zelvitor
