// One run of the real program in console mode on its own simulated sensor,
// for the tests that drive the binary: start it, wait until it reads, read
// what it printed, wait for its end. Needs ZELVITOR_BINARY defined.
#pragma once

#include "process.h"
#include "simsensor.h"

#include <QProcess>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

namespace zelvitor::testsupport {

// One run of the program on its own simulated sensor.
class ProgramRun {
public:
    // Ending it gently lets it remove its port lock; a killed one leaves
    // the lock behind for whoever gets the same pseudo-terminal number.
    ~ProgramRun()
    {
        testsupport::endGently(program, 5000);
    }
    // Starts `prefix` (e.g. setpriv ...) then the program in console mode on
    // `port`, the sensor's when none is given.
    void start(QStringList args, const QStringList& prefix = {}, const QString& port = {})
    {
        args = prefix + QStringList {QStringLiteral(ZELVITOR_BINARY), QStringLiteral("--console"),
                                     QStringLiteral("--port"), port.isEmpty() ? sensor.devicePath() : port}
            + args;
        program.start(args.takeFirst(), args);
        ASSERT_TRUE(program.waitForStarted(5000));
    }
    // Starts it and waits until it reads its port.
    void startReading(const QStringList& args, const QStringList& prefix = {}, int timeoutMs = 10000)
    {
        start(args, prefix);
        QByteArray seen;
        const bool reading = testsupport::waitUntilReading(program, seen, timeoutMs);
        err_ += QString::fromUtf8(seen);
        ASSERT_TRUE(reading) << errors().toStdString();
    }
    QStringList lines()
    {
        out_ += QString::fromUtf8(program.readAllStandardOutput());
        QStringList all = out_.split(u'\n');
        all.removeLast();
        return all;
    }
    bool waitForLines(qsizetype n, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return lines().size() >= n; }, timeoutMs);
    }
    QString errors()
    {
        err_ += QString::fromUtf8(program.readAllStandardError());
        return err_;
    }
    // The messages after the start ("reading ... Ctrl+C ends.").
    QStringList messages()
    {
        QStringList all = errors().split(u'\n', Qt::SkipEmptyParts);
        all.removeIf([](const QString& m) { return m.contains(QStringLiteral("Ctrl+C ends")); });
        return all;
    }
    int waitForExit(int timeoutMs = 10000)
    {
        if (!program.waitForFinished(timeoutMs))
            return -1;
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -2;
    }

    SimulatedSensor sensor;
    QProcess program;

private:
    QString out_;
    QString err_;
};

} // namespace zelvitor::testsupport
