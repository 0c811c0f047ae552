#include "units.h"

#include <cstdint>
#include <limits>

namespace zelvitor {

namespace {

using Wide = __int128;

constexpr Wide kFreezingF = 32 * Currency::kScale;     // 32 °F
constexpr Wide kZeroCelsiusK = 2731500;                // 273.15 K

// n / d to the nearest whole number, ties away from zero (they do not occur
// for the divisors used here); d > 0.
Wide nearest(Wide n, Wide d)
{
    return n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d));
}

std::optional<Currency> fitting(Wide units)
{
    if (units > std::numeric_limits<std::int64_t>::max() || units < std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return Currency::fromTenThousandths(std::int64_t(units));
}

} // namespace

std::optional<TemperatureUnit> unitFromName(QStringView name)
{
    if (name.compare(u"C", Qt::CaseInsensitive) == 0)
        return TemperatureUnit::Celsius;
    if (name.compare(u"F", Qt::CaseInsensitive) == 0)
        return TemperatureUnit::Fahrenheit;
    if (name.compare(u"K", Qt::CaseInsensitive) == 0)
        return TemperatureUnit::Kelvin;
    return std::nullopt;
}

QStringList unitNames()
{
    return {QStringLiteral("C"), QStringLiteral("F"), QStringLiteral("K")};
}

QString unitSuffix(TemperatureUnit unit)
{
    switch (unit) {
    case TemperatureUnit::Celsius:
        return QStringLiteral(" \u00B0C");
    case TemperatureUnit::Fahrenheit:
        return QStringLiteral(" \u00B0F");
    case TemperatureUnit::Kelvin:
        return QStringLiteral(" K");
    }
    return {};
}

QString displayPattern(TemperatureUnit unit)
{
    return QStringLiteral("###.##") + unitSuffix(unit);
}

QString degreesText(Currency value, TemperatureUnit unit, QStringView decimalSign)
{
    return formatDigits(value, displayPattern(unit), decimalSign);
}

std::optional<Currency> fromCelsius(Currency celsius, TemperatureUnit unit)
{
    const Wide c = celsius.tenThousandths();
    switch (unit) {
    case TemperatureUnit::Celsius:
        return celsius;
    case TemperatureUnit::Fahrenheit:
        return fitting(nearest(c * 9, 5) + kFreezingF);
    case TemperatureUnit::Kelvin:
        return fitting(c + kZeroCelsiusK);
    }
    return std::nullopt;
}

std::optional<Currency> toCelsius(Currency value, TemperatureUnit unit)
{
    const Wide v = value.tenThousandths();
    switch (unit) {
    case TemperatureUnit::Celsius:
        return value;
    case TemperatureUnit::Fahrenheit:
        return fitting(nearest((v - kFreezingF) * 5, 9));
    case TemperatureUnit::Kelvin:
        return fitting(v - kZeroCelsiusK);
    }
    return std::nullopt;
}

} // namespace zelvitor
