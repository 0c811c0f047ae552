// Number and text conversions: the numeric prefix parse, the rounding
// narrowings, the Currency type and digit-placeholder formatting.
// Pure functions over QtCore strings; nothing here reads a locale, a clock or
// any global: the caller passes the decimal sign it wants shown.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace zelvitor {

// A conversion that cannot hold its result. Callers report `what()`.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value does not fit in -32768..32767 (or is not a number at all).
class Int16RangeError : public ConversionError {
public:
    explicit Int16RangeError(double value);
    double value() const { return value_; }

private:
    double value_;
};

// The value does not fit in a Currency (or is not a number at all).
class CurrencyRangeError : public ConversionError {
public:
    explicit CurrencyRangeError(double value);
    double value() const { return value_; }

private:
    double value_;
};

// 1-based substring: at most `count` characters from position `start`,
// fewer where the text ends sooner, empty when `start` lies past the end.
QStringView substring(QStringView text, qsizetype start, qsizetype count);

// Numeric prefix parse. Blanks, tabs and line feeds are ignored wherever they
// stand; then an optional sign, decimal digits and at most one '.', whatever
// the locale. Reading stops at the first character that cannot continue the
// number. No leading number gives 0. Exponents and radix prefixes are not
// numbers here ("1e3" gives 1, "0x10" gives 0). A run of digits too long for a
// double gives an infinity of the right sign. Never fails.
double parseNumericPrefix(QStringView text);

// Nearest whole number, ties to the even neighbour. Throws Int16RangeError
// outside -32768..32767 and for NaN.
std::int16_t roundToInt16(double value);

// A signed fixed-point number: a 64-bit count of ten-thousandths.
class Currency {
public:
    static constexpr std::int64_t kScale = 10000;

    constexpr Currency() = default;
    static constexpr Currency fromTenThousandths(std::int64_t units) { return Currency(units); }
    // The nearest ten-thousandth, ties to even. Throws CurrencyRangeError when
    // the result does not fit, and for NaN.
    static Currency fromDouble(double value);

    constexpr std::int64_t tenThousandths() const { return units_; }
    double toDouble() const { return static_cast<double>(units_) / kScale; }

    friend constexpr bool operator==(Currency a, Currency b) { return a.units_ == b.units_; }
    friend constexpr bool operator!=(Currency a, Currency b) { return a.units_ != b.units_; }

private:
    constexpr explicit Currency(std::int64_t units) : units_(units) {}
    std::int64_t units_ = 0;
};

// Digit-placeholder formatting. In `pattern`, '#' is a digit placeholder, the
// first '.' the decimal placeholder, and every other character is copied where
// it stands. The value is rounded, exactly and with ties away from zero, to as
// many decimals as '#' follow the '.', to none without one. The integer digits
// all stand at the first '#' before the '.', without leading zeros; an integer
// part of 0 shows nothing. With a '.', `decimalSign` is always written,
// followed by the rounded decimals without trailing zeros. A negative value
// starts with "-", unless it rounds to zero.
QString formatDigits(Currency value, QStringView pattern, QStringView decimalSign);

// An exact number as options and files give one: an optional sign, digits,
// and at most four decimals after a "." (more decimals, other signs, blanks
// or a comma make it no number); nothing when it is none or does not fit.
std::optional<Currency> parseExactNumber(QStringView text);

} // namespace zelvitor
