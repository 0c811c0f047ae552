// Helpers for the tests and benchmarks that run the program as a child
// process: waiting until it reads its port, and what it costs in memory and
// CPU as Linux's /proc reports it. Uses QtCore only.
#pragma once

#include <QByteArray>
#include <QProcess>

namespace zelvitor::testsupport {

// Waits until the program says on standard error that it reads its port.
// Everything it wrote there meanwhile is appended to `errors`.
bool waitUntilReading(QProcess& program, QByteArray& errors, int timeoutMs);

// Resident memory of a process in KiB, or -1 when it cannot be read.
long residentKiB(qint64 pid);

// CPU time of every thread of a process, in nanoseconds.
qint64 cpuNanoseconds(qint64 pid);

} // namespace zelvitor::testsupport
