#pragma once

#include "logformat.h"

#include <QString>
#include <QStringList>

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
