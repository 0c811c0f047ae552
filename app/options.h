#pragma once

#include "calibration.h"
#include "readingstate.h"
#include "readingtext.h"
#include "units.h"

#include <QString>
#include <QStringList>

#include <optional>

#ifdef ZELVITOR_HAVE_MQTT
#include "mqttsettings.h"
#endif

namespace zelvitor {

// What the command line asks for. Read before any application object exists,
// so that --help, --version and mistakes in options need no display.
struct Options {
    bool console = false;
    bool demo = false;
    bool verbose = false;
    bool strict = false;
    QString settings;
    QString port;
    qint64 gapMs = 0;
    // Ports that come and go.
    bool reconnect = false;
    qint64 staleMs = 0; // 0: no silence is reported
    // How readings are corrected, shown and judged.
    Calibration calibration;
    TemperatureUnit unit = TemperatureUnit::Celsius;
    Thresholds thresholds; // in `unit`
    std::optional<PlausibleRange> plausible; // --range, Celsius
    // --check: one reading judged, as a monitoring plugin; the time it may take.
    bool check = false;
    qint64 checkTimeoutMs = 10000;
    // A program run on each change of state; empty: none.
    QString execOnChange;
    bool listPorts = false;
#ifdef ZELVITOR_HAVE_MQTT
    // Readings to an MQTT broker (--mqtt and its companions); none when not asked for.
    std::optional<MqttSettings> mqtt;
#endif
    // --http: where to serve the live page, /reading and /metrics; empty: not at all.
    QString http;
    // The log and the history.
    QString logPath;
    QString historyPath;
    ReadingFormat format = ReadingFormat::Display;
    qint64 count = 0; // readings before the console ends; 0: no end
};

// The freshness limit when thresholds are set and --stale is not given: a
// reading older than this is no longer judged, and the state is unknown.
constexpr qint64 kDefaultJudgedStaleMs = 60000;
// How far back within a range a reading must come before a state is left,
// in the unit people read, when --hysteresis is not given.
constexpr Currency kDefaultHysteresis = Currency::fromTenThousandths(5000);

struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    Options options;
    // The help text, the version line, or the error message.
    QString text;
};

// Reads the arguments (the program's name first). Needs a QCoreApplication
// for the translations of its texts.
CommandLine readCommandLine(const QStringList& arguments);

} // namespace zelvitor
