// The log and the output formats through the real program in console mode,
// reading simulated sensors on pseudo-terminals.
#include "decoder.h"
#include "log.h"
#include "programrun.h"
#include "qt_printers.h"
#include "simsensor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace zelvitor;
using testsupport::ConsoleRun;

namespace {

const QString kBinary = QStringLiteral(ZELVITOR_BINARY);
const QByteArray kFrame = "200000100000001";

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ---- --format and --count ----

struct FormatCase {
    const char* name;
    const char* format;
    const char* lineLike[3]; // patterns: what two readings of kFrame print
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsoleFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(ConsoleFormat, PrintsCountReadingsThenEndsWithStatus0)
{
    const FormatCase& c = GetParam();
    ConsoleRun run {kBinary};
    run.startReading({QStringLiteral("--format"), QString::fromLatin1(c.format), QStringLiteral("--count"),
                      QStringLiteral("2")});
    ASSERT_TRUE(run.sensor.send(kFrame + "\n" + kFrame + "\n" + kFrame + "\n"));
    EXPECT_EQ(run.waitForExit(), 0) << run.errors().toStdString();
    QStringList expected;
    for (const char* like : c.lineLike)
        if (like)
            expected << QString::fromUtf8(like);
    const QStringList got = run.lines();
    ASSERT_EQ(got.size(), expected.size()) << got.join(u'\n').toStdString();
    for (qsizetype i = 0; i < got.size(); ++i)
        EXPECT_TRUE(QRegularExpression(u'^' + expected[i] + u'$').match(got[i]).hasMatch())
            << got[i].toStdString() << " is not like " << expected[i].toStdString();
    EXPECT_EQ(run.messages(), QStringList {});
}

#define ZV_TIME "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d"
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleFormat,
    testing::Values(
        FormatCase {"Display", "display", {"38\\.3 °C", "38\\.3 °C", nullptr}},
        FormatCase {"Number", "number", {"38\\.2979", "38\\.2979", nullptr}},
        FormatCase {"Csv", "csv", {"time,temperature_c,frame,state,raw_c", ZV_TIME ",38\\.2979,200000100000001,ok,38\\.2979",
                                   ZV_TIME ",38\\.2979,200000100000001,ok,38\\.2979"}},
        FormatCase {"Json", "json",
                    {"\\{\"temperature\": 38\\.2979, \"display\": \"38\\.3 °C\", \"time\": \"" ZV_TIME
                     "\", \"frame\": \"200000100000001\", \"state\": \"ok\", \"raw_c\": 38\\.2979\\}",
                     "\\{\"temperature\": 38\\.2979, .*\\}", nullptr}}),
    [](const auto& info) { return std::string(info.param.name); });

// With thresholds each printed reading carries its judged state.
TEST(ConsoleFormatState, JsonAndCsvCarryTheStateTheThresholdsGive)
{
    for (const char* format : {"json", "csv"}) {
        SCOPED_TRACE(format);
        ConsoleRun run {kBinary};
        run.startReading({QStringLiteral("--format"), QString::fromLatin1(format), QStringLiteral("--count"),
                          QStringLiteral("3"), QStringLiteral("--warning"), QStringLiteral("~:30"),
                          QStringLiteral("--critical"), QStringLiteral("~:100")});
        // 20 °C, then 38.3 °C twice: ok, then warning.
        ASSERT_TRUE(run.sensor.send(SimulatedSensor::frameFor(20) + "\n" + kFrame + "\n" + kFrame + "\n"));
        EXPECT_EQ(run.waitForExit(), 0) << run.errors().toStdString();
        QStringList got = run.lines();
        if (QByteArray(format) == "csv") {
            ASSERT_FALSE(got.isEmpty());
            EXPECT_EQ(got.takeFirst(), QStringLiteral("time,temperature_c,frame,state,raw_c"));
        }
        ASSERT_EQ(got.size(), 3) << got.join(u'\n').toStdString();
        const QStringList states {QStringLiteral("ok"), QStringLiteral("warning"), QStringLiteral("warning")};
        for (qsizetype i = 0; i < got.size(); ++i) {
            const QString state = QByteArray(format) == "csv"
                ? got[i].section(u',', 3, 3)
                : QRegularExpression(QStringLiteral("\"state\": \"([a-z]+)\"")).match(got[i]).captured(1);
            EXPECT_EQ(state, states[i]) << got[i].toStdString();
        }
        EXPECT_EQ(run.messages().filter(QStringLiteral("warning since")).size(), 1) << run.errors().toStdString();
    }
}

TEST(ConsoleFormatOutput, FullOutputGivesStatus3AndAGoneReaderStatus0)
{
    {
        ConsoleRun run {kBinary};
        run.program.setStandardOutputFile(QStringLiteral("/dev/full"));
        run.startReading({QStringLiteral("--format"), QStringLiteral("csv")});
        ASSERT_TRUE(run.sensor.send(kFrame + "\n"));
        EXPECT_EQ(run.waitForExit(), 3);
        ASSERT_EQ(run.messages().size(), 1) << run.errors().toStdString();
        EXPECT_TRUE(run.messages().first().contains(QStringLiteral("standard output"))) << run.errors().toStdString();
    }
    {
        // As in `zelvitor --console --format json | head -n 1`.
        QProcess head;
        ConsoleRun run {kBinary};
        run.program.setStandardOutputProcess(&head);
        head.start(QStringLiteral("head"), {QStringLiteral("-n"), QStringLiteral("1")});
        run.startReading({QStringLiteral("--format"), QStringLiteral("json")});
        ASSERT_TRUE(run.sensor.send(kFrame + "\n"));
        ASSERT_TRUE(head.waitForFinished(10000));
        EXPECT_TRUE(head.readAllStandardOutput().startsWith("{\"temperature\": 38.2979"));
        ASSERT_TRUE(run.sensor.send(kFrame + "\n"));
        EXPECT_EQ(run.waitForExit(), 0);
        EXPECT_EQ(run.messages(), QStringList {});
    }
}

struct OptionCase {
    const char* name;
    QStringList args;
    const char* mentions;
};

void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << c.name;
}

class LogOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(LogOptions, MistakeEndsWithStatus1AndOneMessage)
{
    testsupport::ProgramRun run {kBinary};
    run.start(GetParam().args);
    EXPECT_EQ(run.waitForExit(), 1);
    const QString err = run.errors();
    EXPECT_EQ(err.count(u'\n'), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QString::fromUtf8(GetParam().mentions))) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogOptions,
    testing::Values(
        OptionCase {"UnknownFormat", {"--console", "--format", "xml"}, "\"xml\""},
        OptionCase {"CountZero", {"--console", "--count", "0"}, "--count"},
        OptionCase {"CountNotANumber", {"--console", "--count", "one"}, "\"one\""},
        OptionCase {"FormatWithoutConsole", {"--format", "csv"}, "--console"},
        OptionCase {"CountWithoutConsole", {"--count", "1"}, "--console"},
        OptionCase {"HistoryWithConsole", {"--console", "--history", "old.csv"}, "--history"},
        OptionCase {"EmptyLogName", {"--console", "--log", ""}, "--log"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- --log ----

struct LocaleCase {
    const char* name;
    const char* lcAll;
    const char* tz;
    const char* offset;
    const char* display;
};

void PrintTo(const LocaleCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsoleLogLocale : public testing::TestWithParam<LocaleCase> {};

TEST_P(ConsoleLogLocale, FileHasTheOffsetAndADotWhateverTheDisplayShows)
{
    const LocaleCase& c = GetParam();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("log.csv"));
    ConsoleRun run {kBinary};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(c.lcAll));
    env.insert(QStringLiteral("TZ"), QString::fromLatin1(c.tz));
    run.program.setProcessEnvironment(env);
    run.startReading({QStringLiteral("--log"), file});
    ASSERT_TRUE(run.sensor.send(kFrame + "\n300000300000001\n"));
    ASSERT_TRUE(run.waitForLines(2));
    EXPECT_EQ(run.lines().first(), QString::fromUtf8(c.display));
    ASSERT_TRUE(QTest::qWaitFor([&] { return readAll(file).count('\n') >= 3; }, 5000)) << readAll(file).constData();
    const QList<QByteArray> rows = readAll(file).split('\n');
    EXPECT_EQ(rows[0], "time,temperature_c,frame,state,raw_c");
    const QString offset = QRegularExpression::escape(QString::fromLatin1(c.offset));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}") + offset
                                   + QStringLiteral(",38\\.2979,200000100000001,ok,38\\.2979$"))
                    .match(QString::fromLatin1(rows[1]))
                    .hasMatch())
        << rows[1].constData();
    EXPECT_TRUE(rows[2].endsWith(",-68.0851,300000300000001,ok,-68.0851")) << rows[2].constData();
    // The time in the file is the time of the reading.
    const std::optional<qint64> at = parseIsoTime(rows[1].left(rows[1].indexOf(',')));
    ASSERT_TRUE(at.has_value());
    EXPECT_LT(std::abs(*at - QDateTime::currentMSecsSinceEpoch()), 60000);
    EXPECT_EQ(run.messages(), QStringList {});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleLogLocale,
    testing::Values(LocaleCase {"EnglishEastOfUtc", "en_US.UTF-8", "XST-05:30", "+05:30", "38.3 °C"},
                    LocaleCase {"CzechWestOfUtc", "cs_CZ.UTF-8", "XST+03:00", "-03:00", "38,3 °C"},
                    LocaleCase {"CzechPrague", "cs_CZ.UTF-8", "Europe/Prague", "+01:00", "38,3 °C"},
                    LocaleCase {"EnglishUtc", "en_GB.UTF-8", "UTC", "+00:00", "38.3 °C"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleLog, WholeLinesFromTwoProgramsAtAThousandReadingsASecondForTenSeconds)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("shared.csv"));
    ConsoleRun a {kBinary};
    ConsoleRun b {kBinary};
    for (ConsoleRun* run : {&a, &b}) {
        run->program.setStandardOutputFile(QProcess::nullDevice());
        run->startReading({QStringLiteral("--log"), file});
    }
    // Each sensor sends what is due at 1000 frames a second, in small bursts.
    const QByteArray frameA = SimulatedSensor::frameFor(20) + "\r\n";
    const QByteArray frameB = SimulatedSensor::frameFor(30) + "\r\n";
    qint64 sent = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer pace;
    pace.setInterval(5);
    bool failed = false;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        const qint64 due = std::min<qint64>(clock.elapsed(), 10000);
        if (due <= sent)
            return;
        // A busy machine may hold a program back for a while: room to wait.
        failed |= !a.sensor.send(frameA.repeated(due - sent), 15000)
            || !b.sensor.send(frameB.repeated(due - sent), 15000);
        sent = due;
    });
    pace.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent >= 10000 || failed; }, 60000)) << sent;
    pace.stop();
    ASSERT_FALSE(failed) << "a sensor could not send for 15 s after " << sent;
    const double seconds = double(clock.elapsed()) / 1000;

    const auto rowCount = [&] { return readAll(file).count('\n'); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowCount() >= 2 * sent + 1; }, 30000))
        << rowCount() << " lines for " << 2 * sent << " readings; " << a.errors().toStdString()
        << b.errors().toStdString();
    for (ConsoleRun* run : {&a, &b}) {
        run->program.terminate();
        EXPECT_EQ(run->waitForExit(), 0);
    }

    const QByteArray text = readAll(file);
    ASSERT_TRUE(text.endsWith('\n'));
    int headers = 0;
    qint64 fromA = 0;
    qint64 fromB = 0;
    qint64 bad = 0;
    const Currency valueA = *decodeReading(QString::fromLatin1(frameA.trimmed()));
    const Currency valueB = *decodeReading(QString::fromLatin1(frameB.trimmed()));
    for (const QByteArray& line : text.chopped(1).split('\n')) {
        const LogRow row = parseLogRow(line);
        if (row.kind == LogRow::Header)
            ++headers;
        else if (row.kind == LogRow::Reading && row.point.value == valueA)
            ++fromA;
        else if (row.kind == LogRow::Reading && row.point.value == valueB)
            ++fromB;
        else
            ++bad;
    }
    EXPECT_EQ(headers, 1);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(fromA, sent);
    EXPECT_EQ(fromB, sent);
    std::printf("[ figures  ] %lld readings from each of two programs in %.1f s into one log, %lld bytes\n",
                static_cast<long long>(sent), seconds, static_cast<long long>(text.size()));
}

// The end of a run with --count and --log: readings the log never got are
// said, and the status says so.
struct LogEndCase {
    const char* name;
    enum Where { File, Folder, FolderMadeMeanwhile } where;
    int status;
    int rowsInFile;       // -1: no file
    const char* lastWords; // the last message, or nullptr for none about the log
};

void PrintTo(const LogEndCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsoleLogEnd : public testing::TestWithParam<LogEndCase> {};

TEST_P(ConsoleLogEnd, SaysWhatTheLogNeverGot)
{
    const LogEndCase& c = GetParam();
    QTemporaryDir dir;
    QString log = dir.filePath(QStringLiteral("log.csv"));
    if (c.where == LogEndCase::Folder)
        log = dir.path(); // a folder: nothing can be written
    else if (c.where == LogEndCase::FolderMadeMeanwhile)
        log = dir.filePath(QStringLiteral("later/log.csv"));
    ConsoleRun run {kBinary};
    run.startReading({QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--log"), log});
    ASSERT_TRUE(run.sensor.send(kFrame + "\n"));
    ASSERT_TRUE(run.waitForLines(1));
    if (c.where == LogEndCase::FolderMadeMeanwhile) {
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("later"))));
    }
    ASSERT_TRUE(run.sensor.send(kFrame + "\n"));
    EXPECT_EQ(run.waitForExit(), c.status) << run.errors().toStdString();
    EXPECT_EQ(run.lines().size(), 2);
    if (c.rowsInFile >= 0) {
        EXPECT_EQ(readAll(log).count(",38.2979,200000100000001,ok,38.2979\n"), c.rowsInFile);
    }
    const QStringList messages = run.messages();
    if (c.lastWords) {
        ASSERT_FALSE(messages.isEmpty());
        EXPECT_EQ(messages.last(), QString::fromUtf8(c.lastWords).arg(log)) << run.errors().toStdString();
    } else {
        EXPECT_FALSE(run.errors().contains(QStringLiteral("never written"))) << run.errors().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleLogEnd,
    testing::Values(LogEndCase {"File", LogEndCase::File, 0, 2, nullptr},
                    LogEndCase {"Folder", LogEndCase::Folder, 4, -1,
                                "zelvitor: Readings that were never written to the log file %1: 2."},
                    LogEndCase {"FolderMadeMeanwhile", LogEndCase::FolderMadeMeanwhile, 0, 2, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame that a spreadsheet would run as a formula is written as text, in
// the log and in --format csv alike, and reads back as it came.
TEST(ConsoleLog, AFormulaFrameIsWrittenAsText)
{
    const QByteArray formula = "=HYPERLINK(0)00";
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("log.csv"));
    ConsoleRun run {kBinary};
    run.startReading({QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--count"), QStringLiteral("1"),
                      QStringLiteral("--log"), file});
    ASSERT_TRUE(run.sensor.send(formula + "\n"));
    EXPECT_EQ(run.waitForExit(), 0) << run.errors().toStdString();
    const QStringList printed = run.lines();
    ASSERT_EQ(printed.size(), 2);
    const QList<QByteArray> logged = readAll(file).split('\n');
    ASSERT_EQ(logged.size(), 3) << readAll(file).constData();
    EXPECT_EQ(logged[1], printed[1].toUtf8());
    EXPECT_TRUE(logged[1].contains(",\"'=HYPERLINK(0)00\",")) << logged[1].constData();
    QString frame;
    EXPECT_EQ(parseLogRow(logged[1], &frame).kind, LogRow::Reading);
    EXPECT_EQ(frame, QString::fromLatin1(formula));
}

// A folder the program may not write to. Root may write anywhere, so as
// root the program runs as the user nobody (setpriv).
TEST(ConsoleLog, ReadOnlyFolderGivesOneMessageTheDisplayGoesOnAndRecoveryIsSaidOnce)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("readonly"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    const QString file = folder + QStringLiteral("/log.csv");

    ConsoleRun run {kBinary};
    QStringList prefix;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(run.sensor.devicePath()).constData(), 0666), 0);
        prefix = QStringList {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                              QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), QStringLiteral("--")};
    }
    run.startReading({QStringLiteral("--log"), file}, prefix);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(run.sensor.send(kFrame + "\n"));
    ASSERT_TRUE(run.waitForLines(5)) << run.errors().toStdString();
    QTest::qWait(200);
    ASSERT_EQ(run.messages().size(), 1) << run.errors().toStdString();
    EXPECT_TRUE(run.messages().first().contains(file)) << run.errors().toStdString();
    EXPECT_TRUE(run.messages().first().contains(QStringLiteral("Permission denied"))) << run.errors().toStdString();

    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    ASSERT_TRUE(run.sensor.send(kFrame + "\n"));
    ASSERT_TRUE(run.waitForLines(6));
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.messages().size() >= 2; }, 5000)) << run.errors().toStdString();
    QTest::qWait(200);
    EXPECT_EQ(run.messages().size(), 2) << run.errors().toStdString();
    EXPECT_TRUE(run.messages().last().contains(QStringLiteral("written again"))) << run.errors().toStdString();
    const QByteArray text = readAll(file);
    EXPECT_EQ(text.count("time,temperature_c,frame"), 1);
    EXPECT_EQ(text.count(",38.2979,200000100000001,ok,38.2979\n"), 6)
        << "the readings of the failure are kept: " << text.constData();
    EXPECT_EQ(run.program.state(), QProcess::Running);
}

TEST(ConsoleLog, FullDeviceGivesOneMessageAndTheDisplayGoesOn)
{
    ConsoleRun run {kBinary};
    run.startReading({QStringLiteral("--log"), QStringLiteral("/dev/full")});
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(run.sensor.send(kFrame + "\n"));
        ASSERT_TRUE(run.waitForLines(i + 1));
    }
    QTest::qWait(200);
    EXPECT_EQ(run.lines().size(), 5);
    ASSERT_EQ(run.messages().size(), 1) << run.errors().toStdString();
    EXPECT_TRUE(run.messages().first().contains(QStringLiteral("/dev/full")));
    EXPECT_TRUE(run.messages().first().contains(QStringLiteral("No space left on device")));
    EXPECT_EQ(run.program.state(), QProcess::Running);
}

} // namespace
