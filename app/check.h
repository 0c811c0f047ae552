// The monitoring check (--check): one reading, judged by the session as
// every output's reading is, told as a monitoring plugin tells it: one
// status line on standard output and the plugin's exit status.
#pragma once

#include "options.h"
#include "readingstate.h"
#include "units.h"

#include <QString>
#include <QStringList>

namespace zelvitor {

// The exit statuses of a monitoring plugin.
enum CheckStatus : int { kCheckOk = 0, kCheckWarning = 1, kCheckCritical = 2, kCheckUnknown = 3 };
int checkStatusOf(ReadingState state);

// Whether the arguments (the program's name first) ask for a check: --check
// before any "--". A mistake in them is then told as the check's UNKNOWN.
bool asksForCheck(const QStringList& arguments);

// The status line with its line end: "TEMPERATURE WARNING - TEXT | PERFDATA".
// The text is made one line, and a "|" in it, which would start the
// performance data, becomes "¦". Without performance data no " | ".
QString checkStatusLine(ReadingState state, const QString& text, const QString& perfdata = {});

// The performance data of a reading: "temperature=21.4000;~:28;~:32", the
// value in degrees Celsius (four decimals, "."), no unit of measure, the
// warning and critical ranges converted to Celsius from `unit`. A range that
// alerts inside ("@") is left out (its field empty), as parsers of
// performance data do not read it; so is a range whose end does not fit.
// Without thresholds only "temperature=VALUE".
QString checkPerfdata(Currency celsius, const Thresholds& thresholds, TemperatureUnit unit);

// A range in Celsius as performance data writes it: "~:28", "10:", "0:10";
// nothing for an "@" range or one that cannot be converted.
std::optional<QString> perfdataRange(const AlertRange& range, TemperatureUnit unit);

// The check: opens the port, waits for one reading for at most
// options.checkTimeoutMs, prints the status line and returns the status.
// One reading cannot hold for a time, so --for does not apply.
int runCheck(int argc, char** argv, Options options);

} // namespace zelvitor
