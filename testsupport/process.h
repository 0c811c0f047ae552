// Helpers for the tests and benchmarks that run the program as a child
// process: waiting until it reads its port, and what it costs in memory and
// CPU as Linux's /proc reports it. Uses QtCore only.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QSize>
#include <QString>

namespace zelvitor::testsupport {

// Waits until the program says on standard error that it reads its port.
// Everything it wrote there meanwhile is appended to `errors`.
bool waitUntilReading(QProcess& program, QByteArray& errors, int timeoutMs);

// Ends a program the tests started, gently first (SIGTERM) so that it can
// close its port and remove its lock, then at once if it does not end within
// timeoutMs. Nothing happens when it is not running.
void endGently(QProcess& program, int timeoutMs = 5000);

// Starts an X server (Xvfb) of one screen of `size` on a display it picks
// itself, reachable only through its local socket, and waits until it takes
// connections. Its display (":5") or, when it cannot start, the reason in
// `error`; `xvfb` is left ended then.
QString startXvfb(QProcess& xvfb, QSize size, QString* error);

// Skips the calling test, saying why, unless it may switch to the ordinary
// user "nobody" with setpriv (root is needed for that). Use it as
// `if (const char* why = cannotRunAsNobody()) GTEST_SKIP() << why;`.
const char* cannotRunAsNobody();

// Resident memory of a process in KiB, or -1 when it cannot be read.
long residentKiB(qint64 pid);

// CPU time of every thread of a process, in nanoseconds.
qint64 cpuNanoseconds(qint64 pid);

// How many times the threads of a process were given a CPU: its wake-ups,
// near enough, for a process that sleeps between events.
qint64 timesScheduled(qint64 pid);

} // namespace zelvitor::testsupport
