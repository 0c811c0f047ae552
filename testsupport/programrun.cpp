#include "programrun.h"

#include "process.h"

#include <QTest>

#include <gtest/gtest.h>

#include <utility>

namespace zelvitor::testsupport {

namespace {

// The whole lines of a stream's text: what follows the last line end is
// not a line yet.
QStringList wholeLines(const QString& text)
{
    QStringList all = text.split(u'\n');
    all.removeLast();
    return all;
}

} // namespace

ProgramRun::ProgramRun(QString binary)
    : binary_(std::move(binary))
{
}

ProgramRun::~ProgramRun()
{
    end();
}

void ProgramRun::start(const QStringList& args, const QStringList& prefix)
{
    out_.clear();
    err_.clear();
    const QStringList command = prefix + QStringList {binary_} + args;
    program.start(command.first(), command.mid(1));
    ASSERT_TRUE(program.waitForStarted(5000)) << command.join(u' ').toStdString();
}

void ProgramRun::startReading(const QStringList& args, const QStringList& prefix, int timeoutMs)
{
    start(args, prefix);
    awaitReading(timeoutMs);
}

void ProgramRun::awaitReading(int timeoutMs)
{
    const bool reading = waitUntilReading(program, err_, timeoutMs);
    ASSERT_TRUE(reading) << errors().toStdString();
}

QString ProgramRun::output()
{
    out_ += program.readAllStandardOutput();
    return QString::fromUtf8(out_);
}

QStringList ProgramRun::lines()
{
    return wholeLines(output());
}

bool ProgramRun::waitForLines(qsizetype n, int timeoutMs)
{
    return QTest::qWaitFor([&] { return lines().size() >= n; }, timeoutMs);
}

QString ProgramRun::errors()
{
    err_ += program.readAllStandardError();
    return QString::fromUtf8(err_);
}

QStringList ProgramRun::errorLines()
{
    return wholeLines(errors());
}

QStringList ProgramRun::messages()
{
    QStringList all = errors().split(u'\n', Qt::SkipEmptyParts);
    all.removeIf([](const QString& m) { return m.contains(QStringLiteral("Ctrl+C ends")); });
    return all;
}

bool ProgramRun::says(const QString& text, int timeoutMs)
{
    // Once it has ended, all it wrote has been read.
    return QTest::qWaitFor([&] { return errors().contains(text) || program.state() == QProcess::NotRunning; },
                           timeoutMs)
        && errors().contains(text);
}

int ProgramRun::waitForExit(int timeoutMs)
{
    if (!program.waitForFinished(timeoutMs))
        return -1;
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -2;
}

void ProgramRun::end(int timeoutMs)
{
    endGently(program, timeoutMs);
}

ConsoleRun::ConsoleRun(QString binary)
    : ProgramRun(std::move(binary))
{
}

ConsoleRun::~ConsoleRun()
{
    end();
}

void ConsoleRun::start(const QStringList& args, const QStringList& prefix, const QString& port)
{
    ProgramRun::start(QStringList {QStringLiteral("--console"), QStringLiteral("--port"),
                                   port.isEmpty() ? sensor.devicePath() : port}
                          + args,
                      prefix);
}

void ConsoleRun::startReading(const QStringList& args, const QStringList& prefix, int timeoutMs)
{
    start(args, prefix);
    awaitReading(timeoutMs);
}

} // namespace zelvitor::testsupport
