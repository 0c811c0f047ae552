#pragma once

#include "mqttsettings.h"
#include "readingtext.h"

#include <QString>
#include <QStringList>

#include <optional>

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
    bool listPorts = false;
    // Readings to an MQTT broker (--mqtt and its companions); none when not asked for.
    std::optional<MqttSettings> mqtt;
    // --http: where to serve the live page, /reading and /metrics; empty: not at all.
    QString http;
    // The log and the history.
    QString logPath;
    QString historyPath;
    ReadingFormat format = ReadingFormat::Display;
    qint64 count = 0; // readings before the console ends; 0: no end
};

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
