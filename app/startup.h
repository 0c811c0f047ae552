// The program's start without a window: the command line, the console mode,
// termination signals, and the outputs (log, MQTT, HTTP) attached to a
// reading session the same way for the window and the console.
// Uses the reading session, the reading, the outputs (log, mqtt where the
// build has it, web, service), the serial link's simulated sensor and port
// list, the translations and QtCore; no widgets.
#pragma once

#include "consolesession.h"
#include "options.h"
#include "outputs.h"
#include "termination.h"

#include <QString>

#include <cstdio>
#include <memory>
#include <optional>

namespace zelvitor {

class SimulatedSensor;

// What the command line asks for, read before any application object is made
// for the run, so that --help, --version and mistakes need no display. What
// ends the program at once (--help, --version, a mistake, --list-ports) is
// done here and leaves its exit status.
struct Start {
    std::optional<int> exitStatus;
    Options options;
};
Start readStart(int argc, char** argv);

// How the session corrects, shows and judges readings, as the options say:
// the quiet gap, strictness, reconnecting, freshness, calibration, unit and
// thresholds. The window and the console both start with this.
void applyReadingOptions(ReadingSession& session, const Options& options);

// The console mode; returns the exit status.
int runConsole(int argc, char** argv, Options options);

// Names the application and installs the translations into the running
// application object. Call it on each new one.
void describeApplication();

// For --demo: a simulated sensor on a pseudo-terminal, whose path becomes the
// port of `options`. Where none can be had, says why and ends the program
// with status 1.
std::unique_ptr<SimulatedSensor> startDemoSensor(Options& options);
// The same, leaving the end to the caller: nothing, and why in `error`,
// where no sensor can be had.
std::unique_ptr<SimulatedSensor> makeDemoSensor(Options& options, QString* error);

// Writes `text` to `stream` in the locale's encoding and flushes it.
void printTo(std::FILE* stream, const QString& text);

} // namespace zelvitor
