// The program as a child process, for the tests that drive the real binary:
// start it (behind a prefix such as setpriv where one is given), wait until
// it reads its port, read what it wrote on each stream, wait for its end,
// and end it gently when the test is done with it. ConsoleRun gives it a
// simulated sensor of its own. Uses QtCore, Qt Test's waiting and
// GoogleTest's assertions, so it is for tests only, not for benchmarks.
#pragma once

#include "simsensor.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace zelvitor::testsupport {

class ProgramRun {
public:
    // `binary`: the program's path, as the build made it (the tests have it
    // as ZELVITOR_BINARY).
    explicit ProgramRun(QString binary);
    // Ending it gently lets it remove its port lock; a killed one leaves
    // the lock behind for whoever gets the same pseudo-terminal number.
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Starts `prefix` (e.g. setpriv ...) then the program with `args`; a
    // failure of the test if it does not start. What an earlier run wrote
    // is forgotten.
    void start(const QStringList& args, const QStringList& prefix = {});
    // Starts it and waits until it reads its port (see awaitReading).
    void startReading(const QStringList& args, const QStringList& prefix = {}, int timeoutMs = 10000);
    // Waits until it says on standard error that it reads its port; a
    // failure of the test, with what it said, if it does not in time.
    void awaitReading(int timeoutMs = 10000);

    // Everything it wrote on standard output so far, and its whole lines.
    QString output();
    QStringList lines();
    bool waitForLines(qsizetype n, int timeoutMs = 10000);

    // Everything it wrote on standard error so far, and its whole lines.
    QString errors();
    QStringList errorLines();
    // The messages after the start ("reading ... Ctrl+C ends.").
    QStringList messages();
    // Whether it says `text` on standard error before it ends or the time
    // is up.
    bool says(const QString& text, int timeoutMs = 5000);

    // Its exit status once it ends; -1 when it still runs after timeoutMs,
    // -2 when it crashed.
    int waitForExit(int timeoutMs = 10000);
    // Ends it at once, gently first (see endGently); nothing happens when it
    // is not running.
    void end(int timeoutMs = 5000);

    QProcess program;

private:
    QString binary_;
    QByteArray out_;
    QByteArray err_;
};

// The program in console mode on a simulated sensor of its own.
class ConsoleRun : public ProgramRun {
public:
    explicit ConsoleRun(QString binary);
    // The program ends before its sensor goes.
    ~ConsoleRun();

    // Starts `prefix`, then the program with --console --port PORT and
    // `args`; PORT is the sensor's when none is given.
    void start(const QStringList& args = {}, const QStringList& prefix = {}, const QString& port = {});
    // Starts it on the sensor and waits until it reads it.
    void startReading(const QStringList& args = {}, const QStringList& prefix = {}, int timeoutMs = 10000);

    SimulatedSensor sensor;
};

} // namespace zelvitor::testsupport
