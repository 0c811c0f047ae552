#pragma once

#include "calibration.h"
#include "readingstate.h"
#include "units.h"

#include <QDate>
#include <QString>

#include <optional>

namespace zelvitor {

// The state of the readings in words, for people: the console's lines, the
// window's tooltip and notifications, the check's status line.

// "OK", "WARNING", "CRITICAL", "UNKNOWN": as monitoring systems say them.
QString stateLabel(ReadingState state);
// Why the state is what it is, without the time: "29.1 °C is above the
// warning threshold ~:28", "no reading since the port opened".
QString stateCauseText(const StateReason& reason, TemperatureUnit unit, const QString& decimalSign);
// One line for a change of state: "warning since 2026-12-13 01:23:45: 29.1 °C
// is above the warning threshold ~:28".
QString stateChangeText(const StateReason& reason, TemperatureUnit unit, const QString& decimalSign);

// When `calibration` was due again before `today`: "the calibration from
// sensor.cal was due on 2026-11-30; it still applies: calibrate the sensor
// again and update it."
std::optional<QString> calibrationDueText(const Calibration& calibration, QDate today);

} // namespace zelvitor
