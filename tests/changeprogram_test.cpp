// A program run on each change of state (--exec-on-change): through the real
// console program on a simulated sensor (what the program receives, and its
// failures said once while the readings go on), and in this process where
// its time limit and its queue are made small.
#include "changeprogram.h"
#include "check_run.h"
#include "consolesession.h"
#include "process.h"
#include "programrun.h"
#include "qt_printers.h"
#include "simsensor.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelvitor;
using testsupport::ConsoleRun;

namespace {

QByteArray frame(double celsius)
{
    return SimulatedSensor::frameFor(celsius) + "\r\n";
}

QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    lines.removeLast();
    return lines;
}

bool waitForFileLines(const QString& path, qsizetype n, int timeoutMs = 10000)
{
    return QTest::qWaitFor([&] { return fileLines(path).size() >= n; }, timeoutMs);
}

// Writes an executable shell script; `body` after the "#!/bin/sh" line.
QString writeScript(const QString& path, const QByteArray& body, mode_t mode = 0755)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

// A shell word of `text` in single quotes.
QByteArray quoted(const QString& text)
{
    return "'" + text.toUtf8().replace("'", "'\\''") + "'";
}

// ---- What the program receives, one run per change ----

struct EnvironmentCase {
    const char* name;
    QStringList args;          // the unit and the thresholds
    const char* warningRange;  // ZELVITOR_THRESHOLD of the warning state
    const char* criticalRange; // and of the critical one
    friend void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.name; }
};

class ChangeEnvironment : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(ChangeEnvironment, EachChangeRunsTheProgramOnceWithTheChangeInItsEnvironment)
{
    const EnvironmentCase& c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString seen = folder.filePath(QStringLiteral("seen"));
    const QString script = writeScript(
        folder.filePath(QStringLiteral("on-change")),
        "printf '%s|%s|%s|%s|%s|%s|%s\\n' \"${ZELVITOR_STATE-unset}\" \"${ZELVITOR_PREVIOUS_STATE-unset}\" "
        "\"${ZELVITOR_TEMPERATURE_C-unset}\" \"${ZELVITOR_THRESHOLD-unset}\" \"${ZELVITOR_PORT-unset}\" "
        "\"${ZELVITOR_TIME-unset}\" \"${ZELVITOR_MQTT_PASSWORD-unset}\" >> "
            + quoted(seen));
    ASSERT_FALSE(script.isEmpty());

    ConsoleRun run {QStringLiteral(ZELVITOR_BINARY)};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZELVITOR_MQTT_PASSWORD"), QStringLiteral("not for the program"));
    run.program.setProcessEnvironment(env);
    run.startReading(c.args + QStringList {QStringLiteral("--stale"), QStringLiteral("0.5"),
                                           QStringLiteral("--exec-on-change"), script});
    // ok, warning, critical, ok, then unknown when no reading comes for the
    // freshness limit, then ok again.
    const double steps[] = {20, 35, 45, 20};
    qsizetype n = 0;
    for (double celsius : steps) {
        ASSERT_TRUE(run.sensor.send(frame(celsius)));
        ASSERT_TRUE(waitForFileLines(seen, ++n)) << run.errors().toStdString();
    }
    ASSERT_TRUE(waitForFileLines(seen, ++n)) << "stale: " << run.errors().toStdString();
    ASSERT_TRUE(run.sensor.send(frame(20)));
    ASSERT_TRUE(waitForFileLines(seen, ++n)) << run.errors().toStdString();
    // Closing the port on SIGTERM is no change to pass on.
    testsupport::endGently(run.program);
    EXPECT_EQ(run.program.exitCode(), 0);
    QTest::qWait(200);

    const QString port = run.sensor.devicePath();
    const QString w = QString::fromUtf8(c.warningRange);
    const QString k = QString::fromUtf8(c.criticalRange);
    const QString t20 = testsupport::exactCelsius(20);
    const QStringList expected {
        QStringList {QStringLiteral("ok"), QStringLiteral("unknown"), t20, QString(), port}.join(u'|'),
        QStringList {QStringLiteral("warning"), QStringLiteral("ok"), testsupport::exactCelsius(35), w, port}.join(u'|'),
        QStringList {QStringLiteral("critical"), QStringLiteral("warning"), testsupport::exactCelsius(45), k, port}.join(u'|'),
        QStringList {QStringLiteral("ok"), QStringLiteral("critical"), t20, QString(), port}.join(u'|'),
        QStringList {QStringLiteral("unknown"), QStringLiteral("ok"), QString(), QString(), port}.join(u'|'),
        QStringList {QStringLiteral("ok"), QStringLiteral("unknown"), t20, QString(), port}.join(u'|'),
    };
    const QStringList lines = fileLines(seen);
    ASSERT_EQ(lines.size(), expected.size()) << lines.join(u'\n').toStdString();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(u'|');
        ASSERT_EQ(fields.size(), 7) << lines[i].toStdString();
        EXPECT_EQ(fields.mid(0, 5).join(u'|'), expected[i]) << "change " << i;
        const QDateTime time = QDateTime::fromString(fields[5], Qt::ISODateWithMs);
        EXPECT_TRUE(time.isValid() && fields[5].contains(QRegularExpression(QStringLiteral("T\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]"))))
            << fields[5].toStdString();
        EXPECT_LT(qAbs(time.toMSecsSinceEpoch() - now), 60000) << fields[5].toStdString();
        EXPECT_EQ(fields[6], QStringLiteral("unset")) << "a secret of zelvitor's own is not passed on";
    }
    EXPECT_TRUE(run.messages().filter(QStringLiteral("not said again")).isEmpty()) << run.errors().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangeEnvironment,
    testing::Values(
        EnvironmentCase {"Celsius",
                         {QStringLiteral("--warning"), QStringLiteral("~:30"), QStringLiteral("--critical"),
                          QStringLiteral("~:40")},
                         "~:30", "~:40"},
        // The thresholds as given, in the unit shown; the temperature in Celsius.
        EnvironmentCase {"Fahrenheit",
                         {QStringLiteral("--unit"), QStringLiteral("F"), QStringLiteral("--warning"),
                          QStringLiteral("~:86"), QStringLiteral("--critical"), QStringLiteral("~:104")},
                         "~:86", "~:104"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A program that cannot run, fails or floods: said once, readings go on ----

struct TroubleCase {
    const char* name;
    const char* body;   // the script after "#!/bin/sh"; nullptr: no file at all
    mode_t mode;
    const char* says;   // in the one message, after the program's path; nullptr: no message
    friend void PrintTo(const TroubleCase& c, std::ostream* os) { *os << c.name; }
};

class ChangeTrouble : public testing::TestWithParam<TroubleCase> {};

TEST_P(ChangeTrouble, IsSaidOnceWhileEveryReadingIsShown)
{
    const TroubleCase& c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString runs = folder.filePath(QStringLiteral("runs"));
    const QString path = folder.filePath(QStringLiteral("on-change"));
    if (c.body) {
        ASSERT_FALSE(writeScript(path, "echo run >> " + quoted(runs) + "\n" + c.body, c.mode).isEmpty());
    }
    const bool runsAtAll = c.body && (c.mode & 0100);

    ConsoleRun run {QStringLiteral(ZELVITOR_BINARY)};
    run.startReading({QStringLiteral("--warning"), QStringLiteral("~:30"), QStringLiteral("--exec-on-change"), path});
    const long before = testsupport::residentKiB(run.program.processId());
    // ok, warning, ok, warning: four changes, four runs.
    const double steps[] = {20, 35, 20, 35};
    qsizetype shown = 0;
    for (double celsius : steps) {
        ASSERT_TRUE(run.sensor.send(frame(celsius)));
        ASSERT_TRUE(run.waitForLines(++shown)) << run.errors().toStdString();
        if (runsAtAll) {
            ASSERT_TRUE(waitForFileLines(runs, shown, 20000)) << run.errors().toStdString();
        }
    }
    QTest::qWait(300);
    ASSERT_TRUE(run.sensor.send(frame(20)));
    ASSERT_TRUE(run.waitForLines(++shown)) << "readings go on: " << run.errors().toStdString();
    EXPECT_EQ(run.program.state(), QProcess::Running);
    const long after = testsupport::residentKiB(run.program.processId());

    const QStringList said = run.messages().filter(QStringLiteral("not said again"));
    if (c.says) {
        ASSERT_EQ(said.size(), 1) << run.errors().toStdString();
        EXPECT_TRUE(said[0].startsWith(QStringLiteral("zelvitor: ")));
        EXPECT_TRUE(said[0].contains(path)) << said[0].toStdString();
        EXPECT_TRUE(said[0].contains(QString::fromUtf8(c.says))) << said[0].toStdString();
    } else {
        EXPECT_EQ(said, QStringList {}) << run.errors().toStdString();
    }
    if (runsAtAll) {
        EXPECT_TRUE(waitForFileLines(runs, 5, 20000));
        QTest::qWait(200);
        EXPECT_EQ(fileLines(runs).size(), 5) << "one run per change";
    }
#if defined(__SANITIZE_ADDRESS__)
    (void)before;
    (void)after;
#else
    // What the program prints is not kept: four floods of 50 MB cost nothing.
    EXPECT_LT(after - before, 8192) << "resident memory grew from " << before << " to " << after << " KiB";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangeTrouble,
    testing::Values(
        TroubleCase {"NoSuchProgram", nullptr, 0, "on a change of state: there is no such program"},
        TroubleCase {"NotExecutable", "exit 0", 0644, "on a change of state: execve: Permission denied"},
        TroubleCase {"FailingStatus", "exit 3", 0755, ", run on a change of state, ended with status 3"},
        TroubleCase {"KilledBySignal", "kill -9 $$", 0755, ", run on a change of state, was ended by a signal"},
        TroubleCase {"Flood", "yes | head -c 50000000", 0755, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- In this process: the time limit and the queue made small ----

// What a console wrote to a file of its own.
QString contentOf(std::FILE* file)
{
    std::fflush(file);
    QByteArray all;
    char buffer[4096];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(::fileno(file), buffer, sizeof buffer, at)) > 0; at += n)
        all.append(buffer, n);
    return QString::fromUtf8(all);
}

// Whether a process is gone: no such process, or one that only waits to be
// reaped.
bool gone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

TEST(ChangeProgramLimits, AProgramThatHangsIsKilledWithWhatItStartedSaidOnceAndReadingsGoOn)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString runs = folder.filePath(QStringLiteral("runs"));
    const QString pids = folder.filePath(QStringLiteral("pids"));
    const QString script = writeScript(folder.filePath(QStringLiteral("hang")),
                                       "echo run >> " + quoted(runs) + "\nsleep 30 &\necho $! >> " + quoted(pids)
                                           + "\nwait");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    {
        SimulatedSensor sensor;
        sensor.startStream(35, 100);
        ConsoleSession console(out, err);
        Thresholds thresholds;
        thresholds.warning = parseAlertRange(u"~:30").range;
        console.session.setThresholds(thresholds);
        int readings = 0;
        QObject::connect(&console.session, &ReadingSession::reading, [&readings] { ++readings; });
        ChangeProgram program(script);
        program.setTimeLimit(1000);
        int timedOut = 0;
        QObject::connect(&program, &ChangeProgram::trouble, [&timedOut](ChangeProgram::Trouble kind) {
            timedOut += kind == ChangeProgram::Trouble::TimedOut;
        });
        int ended = 0;
        QObject::connect(&program, &ChangeProgram::ranOut, [&ended] { ++ended; });
        attachChangeProgram(program, console);
        ASSERT_TRUE(console.start(QStringLiteral("9600,n,8,1"), sensor.devicePath()));

        // The first reading is a change (to warning): the program hangs.
        ASSERT_TRUE(waitForFileLines(pids, 1));
        const int atStart = readings;
        QTest::qWait(400);
        EXPECT_TRUE(program.isRunning());
        EXPECT_GE(readings - atStart, 2) << "readings go on while the program runs";
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, 5000));
        EXPECT_EQ(timedOut, 1);
        const qint64 sleeper = fileLines(pids).value(0).toLongLong();
        EXPECT_TRUE(QTest::qWaitFor([&] { return gone(sleeper); }, 2000)) << "what it started is killed with it";

        // The next change runs it again; killed again, but not said again.
        sensor.stopStream();
        sensor.startStream(20, 100);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 2; }, 5000));
        EXPECT_EQ(fileLines(runs).size(), 2);
        EXPECT_EQ(timedOut, 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return gone(fileLines(pids).value(1).toLongLong()); }, 2000));
        const QStringList said = contentOf(err).split(u'\n').filter(QStringLiteral("not said again"));
        ASSERT_EQ(said.size(), 1) << contentOf(err).toStdString();
        EXPECT_EQ(said[0], QStringLiteral("zelvitor: %1, run on a change of state, still ran after 1 s and was "
                                          "killed (not said again)")
                               .arg(script));
        EXPECT_GE(contentOf(out).count(u'\n'), 5);
    }
    std::fclose(out);
    std::fclose(err);
}

TEST(ChangeProgramLimits, ChangesBeyondTheQueueLeaveOutTheOldestWaitingOnesAndSaySoOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString seen = folder.filePath(QStringLiteral("seen"));
    const QString script = writeScript(folder.filePath(QStringLiteral("slow")),
                                       "echo \"$ZELVITOR_TEMPERATURE_C\" >> " + quoted(seen) + "\nsleep 0.3");
    ChangeProgram program(script);
    program.setQueueLimit(2);
    QList<ChangeProgram::Trouble> troubles;
    QObject::connect(&program, &ChangeProgram::trouble,
                     [&troubles](ChangeProgram::Trouble kind) { troubles << kind; });
    int ended = 0;
    QObject::connect(&program, &ChangeProgram::ranOut, [&ended] { ++ended; });
    const ReadingState states[] = {ReadingState::Ok, ReadingState::Warning, ReadingState::Critical};
    for (int i = 1; i <= 6; ++i) {
        ChangeProgram::Change change;
        change.state = states[i % 3];
        change.celsius = Currency::fromTenThousandths(i * Currency::kScale);
        program.changed(change);
    }
    // The first runs at once; of the five after it the newest two waited.
    EXPECT_EQ(program.waiting(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 3; }, 10000));
    QTest::qWait(100);
    EXPECT_EQ(fileLines(seen), (QStringList {QStringLiteral("1.0000"), QStringLiteral("5.0000"),
                                             QStringLiteral("6.0000")}));
    EXPECT_EQ(troubles, QList<ChangeProgram::Trouble> {ChangeProgram::Trouble::Skipped});
}

} // namespace
