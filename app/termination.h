#pragma once

#include <QObject>

namespace zelvitor {

// SIGINT, SIGTERM and SIGHUP as a Qt signal on the event loop's thread. One
// process-wide notifier on a non-blocking self-pipe; the handler only writes
// the signal's number there, keeping errno. Connect as many as needed. On
// Windows, Ctrl+C in the console comes as SIGINT, Ctrl+Break and closing the
// console as SIGTERM.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers on first use. Needs a QCoreApplication.
    static TerminationSignals& instance();

signals:
    void received(int signal);

private:
    TerminationSignals();
};

// Lets a write to a pipe whose reader went away fail with EPIPE instead of
// ending the program, so that the port closes and its lock goes with it.
void ignoreBrokenPipe();

} // namespace zelvitor
