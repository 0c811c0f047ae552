#pragma once

#include "options.h"
#include "outputs.h"

#include <QString>

namespace zelvitor {

// The title of the window's message about one of its outputs: what failed,
// or for a warning what it warns of.
QString outputTitle(Outputs::Kind kind, Severity severity = Severity::Error);

// The program with its window: Form1 with the outputs the options ask for.
// Returns the exit status.
int runWindow(int argc, char** argv, Options options);

} // namespace zelvitor
