#pragma once

namespace zelvitor {

// The whole program: reads the command line, then runs the window or the
// console mode. Returns the exit status.
int runZelvitor(int argc, char** argv);

} // namespace zelvitor
