#pragma once

#include "conversions.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace zelvitor {

// The unit a person reads temperatures in. What machines read stays Celsius.
enum class TemperatureUnit { Celsius, Fahrenheit, Kelvin };

// "C", "F", "K" (either case) as the command line takes them.
std::optional<TemperatureUnit> unitFromName(QStringView name);
QStringList unitNames();
// The display pattern of a reading in the unit: "###.## °C", "###.## °F",
// "###.## K".
QString displayPattern(TemperatureUnit unit);
// " °C", " °F", " K": what follows a number in the unit.
QString unitSuffix(TemperatureUnit unit);
// A temperature in `unit` as the display writes it: "29.1 °C" with
// `decimalSign`. Every text of a temperature people read is made here.
QString degreesText(Currency value, TemperatureUnit unit, QStringView decimalSign);

// A temperature given in Celsius, in `unit`. Exact, then rounded once to the
// nearest ten-thousandth (from Celsius the fifth decimal of Fahrenheit is
// even, so there is never a tie); nothing when the result does not fit.
std::optional<Currency> fromCelsius(Currency celsius, TemperatureUnit unit);
// A temperature given in `unit`, in Celsius; rounded once to the nearest
// ten-thousandth (ninths never tie).
std::optional<Currency> toCelsius(Currency value, TemperatureUnit unit);

} // namespace zelvitor
