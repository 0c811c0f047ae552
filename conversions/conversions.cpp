#include "conversions.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace zelvitor {

namespace {

QString describe(double value)
{
    return QString::number(value, 'g', 17);
}

// Ties to even without depending on the thread's floating-point rounding mode.
double roundHalfEven(double value)
{
    const double floor = std::floor(value);
    const double diff = value - floor;
    if (diff > 0.5)
        return floor + 1.0;
    if (diff < 0.5)
        return floor;
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

bool isIgnoredBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

std::uint64_t pow10(int exponent)
{
    std::uint64_t result = 1;
    while (exponent-- > 0)
        result *= 10;
    return result;
}

} // namespace

Int16RangeError::Int16RangeError(double value)
    : ConversionError(QStringLiteral("%1 does not fit in a 16-bit whole number (-32768 to 32767)")
                          .arg(describe(value))
                          .toStdString())
    , value_(value)
{
}

CurrencyRangeError::CurrencyRangeError(double value)
    : ConversionError(QStringLiteral("%1 is outside the range of a Currency value")
                          .arg(describe(value))
                          .toStdString())
    , value_(value)
{
}

QStringView substring(QStringView text, qsizetype start, qsizetype count)
{
    if (start < 1 || count <= 0 || start > text.size())
        return {};
    const qsizetype from = start - 1;
    return text.mid(from, std::min(count, text.size() - from));
}

double parseNumericPrefix(QStringView text)
{
    std::string number;
    bool signSeen = false;
    bool pointSeen = false;
    bool anyDigit = false;
    bool nonZeroBeforePoint = false;
    for (QChar c : text) {
        if (isIgnoredBlank(c))
            continue;
        if ((c == u'+' || c == u'-') && !signSeen && !pointSeen && !anyDigit) {
            signSeen = true;
            if (c == u'-')
                number.push_back('-');
        } else if (c == u'.' && !pointSeen) {
            pointSeen = true;
            number.push_back('.');
        } else if (isAsciiDigit(c)) {
            anyDigit = true;
            if (!pointSeen && c != u'0')
                nonZeroBeforePoint = true;
            number.push_back(static_cast<char>(c.unicode()));
        } else {
            break;
        }
    }
    if (!anyDigit)
        return 0.0;

    double value = 0.0;
    const char* first = number.data();
    const char* last = number.data() + number.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        // Too many digits for a double: an integer part that large overflows,
        // anything else is a fraction too small to hold.
        const bool negative = number.front() == '-';
        if (nonZeroBeforePoint)
            return negative ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
        return negative ? -0.0 : 0.0;
    }
    return value;
}

std::int16_t roundToInt16(double value)
{
    const double rounded = roundHalfEven(value);
    if (!(rounded >= -32768.0 && rounded <= 32767.0))
        throw Int16RangeError(value);
    return static_cast<std::int16_t>(rounded);
}

Currency Currency::fromDouble(double value)
{
    const double units = roundHalfEven(value * static_cast<double>(kScale));
    // 2^63 is exact in a double; the int64 range is [-2^63, 2^63).
    constexpr double kLimit = 9223372036854775808.0;
    if (!(units >= -kLimit && units < kLimit))
        throw CurrencyRangeError(value);
    return Currency(static_cast<std::int64_t>(units));
}

QString formatDigits(Currency value, QStringView pattern, QStringView decimalSign)
{
    const qsizetype point = pattern.indexOf(u'.');
    int decimals = 0;
    if (point >= 0) {
        for (qsizetype i = point + 1; i < pattern.size(); ++i)
            if (pattern[i] == u'#')
                ++decimals;
    }
    // A Currency holds four decimals; more placeholders only add zeros, which
    // are dropped anyway.
    const int kept = std::min(decimals, 4);

    const std::int64_t units = value.tenThousandths();
    // Magnitude as unsigned so that the most negative value has one too.
    const std::uint64_t magnitude = units < 0 ? ~static_cast<std::uint64_t>(units) + 1
                                              : static_cast<std::uint64_t>(units);
    const std::uint64_t divisor = pow10(4 - kept);
    std::uint64_t scaled = magnitude / divisor;
    const std::uint64_t remainder = magnitude % divisor;
    if (divisor > 1 && remainder >= divisor - remainder)
        ++scaled; // ties away from zero

    const std::uint64_t fractionScale = pow10(kept);
    const std::uint64_t integerPart = scaled / fractionScale;
    QString fraction;
    if (kept > 0) {
        fraction = QString::number(scaled % fractionScale).rightJustified(kept, u'0');
        while (!fraction.isEmpty() && fraction.back() == u'0')
            fraction.chop(1);
    }
    const QString integerDigits = integerPart == 0 ? QString() : QString::number(integerPart);

    QString out;
    if (units < 0 && scaled != 0)
        out += u'-';
    bool integerWritten = false;
    qsizetype fractionIndex = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (point >= 0 && i == point) {
            if (!integerWritten) {
                out += integerDigits;
                integerWritten = true;
            }
            out += decimalSign;
        } else if (c == u'#' && (point < 0 || i < point)) {
            if (!integerWritten) {
                out += integerDigits;
                integerWritten = true;
            }
        } else if (c == u'#') {
            if (fractionIndex < fraction.size())
                out += fraction[fractionIndex];
            ++fractionIndex;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<Currency> parseExactNumber(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    const qsizetype digitsFrom = i;
    std::int64_t whole = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        if (whole > (std::numeric_limits<std::int64_t>::max() / Currency::kScale - 9) / 10)
            return std::nullopt;
        whole = whole * 10 + (text[i].unicode() - u'0');
    }
    bool anyDigit = i > digitsFrom;
    std::int64_t fraction = 0;
    int decimals = 0;
    if (i < text.size() && text[i] == u'.') {
        ++i;
        for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
            if (++decimals > 4)
                return std::nullopt;
            fraction = fraction * 10 + (text[i].unicode() - u'0');
            anyDigit = true;
        }
    }
    if (!anyDigit || i != text.size())
        return std::nullopt;
    for (int d = decimals; d < 4; ++d)
        fraction *= 10;
    const std::int64_t value = whole * Currency::kScale + fraction;
    return Currency::fromTenThousandths(negative ? -value : value);
}

} // namespace zelvitor
