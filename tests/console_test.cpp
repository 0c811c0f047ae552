// The program in console mode, end to end: the real binary reading a
// simulated sensor on a pseudo-terminal.
#include "process.h"
#include "programrun.h"
#include "qt_printers.h"
#include "simsensor.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelvitor;

namespace {

const QByteArray kFrame = "200000100000001";

class Console : public testing::Test, protected testsupport::ConsoleRun {
protected:
    Console()
        : ConsoleRun(QStringLiteral(ZELVITOR_BINARY))
    {
    }
    void start(const QStringList& args = {}, const QString& port = {}) { ConsoleRun::start(args, {}, port); }
    void startReading(const QStringList& args = {}) { ConsoleRun::startReading(args, {}, 5000); }
    bool waitForLines(qsizetype n, int timeoutMs = 5000) { return ConsoleRun::waitForLines(n, timeoutMs); }
    int waitForExit() { return ConsoleRun::waitForExit(5000); }
};

TEST_F(Console, FrameInTwoPiecesIsShownOnce)
{
    // A wide gap keeps a busy machine from splitting the take.
    startReading({QStringLiteral("--gap"), QStringLiteral("300")});
    ASSERT_TRUE(sensor.send("2000001"));
    QTest::qWait(5);
    ASSERT_TRUE(sensor.send("00000001"));
    ASSERT_TRUE(waitForLines(1));
    QTest::qWait(200);
    EXPECT_EQ(lines(), QStringList{QStringLiteral("38.3 \u00B0C")});
}

TEST_F(Console, BareFramesApartAreEachShown)
{
    startReading();
    for (const QByteArray& frame : {kFrame, QByteArray("100000067000003"), QByteArray("300000300000001")}) {
        ASSERT_TRUE(sensor.send(frame));
        QTest::qWait(300);
    }
    ASSERT_TRUE(waitForLines(3));
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("38.3 \u00B0C"), QStringLiteral("2.13 \u00B0C"),
                                    QStringLiteral("-68.09 \u00B0C")}));
}

TEST_F(Console, LineEndedFramesDoNotWaitForTheGap)
{
    // With a gap of a minute only the line ends can cut these takes.
    startReading({QStringLiteral("--gap"), QStringLiteral("60000")});
    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    ASSERT_TRUE(waitForLines(1));
    ASSERT_TRUE(sensor.send("100000067000003\r\n300000300000001\r\n256000000000001\r\n"));
    ASSERT_TRUE(waitForLines(4));
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("38.3 \u00B0C"), QStringLiteral("2.13 \u00B0C"),
                                    QStringLiteral("-68.09 \u00B0C"), QStringLiteral("144.68 \u00B0C")}));
}

TEST_F(Console, TakesAreNormalisedBeforeDecoding)
{
    struct Row {
        const char* name;
        QByteArray sent;
        const char16_t* shown; // nullptr: nothing shown
    };
    const Row rows[] = {
        {"BlanksAround", " 123045067089001 \n", u"28.35 \u00B0C"},
        {"LeadingZero", "012045067089001\n", u"-1032.19 \u00B0C"},
        {"AllDigitZeroPeriod", "000000100000001\n", u"999.99 \u00B0C"},
        {"LettersReachTheDecoder", "000000abcdefghi\n", u"999.99 \u00B0C"},
        {"FourteenCharacters", "20000010000000\n", nullptr},
        {"TwoFramesInOneTake", kFrame + kFrame + "\n", nullptr},
        {"Latin1Bytes", "2000001000000\xb0\xff\n", u"38.3 \u00B0C"},
    };
    startReading();
    QStringList expected;
    for (const Row& row : rows) {
        ASSERT_TRUE(sensor.send(row.sent)) << row.name;
        if (row.shown)
            expected << QString::fromUtf16(row.shown);
    }
    ASSERT_TRUE(sensor.send("100000068000001\n")); // marks the end
    expected << QStringLiteral(". \u00B0C");
    ASSERT_TRUE(waitForLines(expected.size()));
    EXPECT_EQ(lines(), expected);
}

TEST_F(Console, FloodWithoutPauseStaysBoundedAndTheNextFrameIsShown)
{
    startReading();
    const long before = testsupport::residentKiB(program.processId());
    const QByteArray chunk(64 * 1024, '1');
    for (int i = 0; i < 128; ++i) // 8 MiB without a pause or a line end
        ASSERT_TRUE(sensor.send(chunk, 10000));
    QTest::qWait(300);
    const long after = testsupport::residentKiB(program.processId());
    ASSERT_TRUE(sensor.send(kFrame));
    ASSERT_TRUE(waitForLines(1));
    EXPECT_EQ(lines(), QStringList{QStringLiteral("38.3 \u00B0C")});
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory in quarantine, so growth says nothing there.
    (void)before;
    (void)after;
#else
    EXPECT_LT(after - before, 4096) << "resident memory grew from " << before << " to " << after << " KiB";
#endif
}

TEST_F(Console, DeviceGoneMidFrameEndsWithStatus2AndOneMessage)
{
    startReading();
    ASSERT_TRUE(sensor.send("2000001"));
    QTest::qWait(10);
    sensor.hangUp();
    EXPECT_EQ(waitForExit(), 2);
    EXPECT_EQ(lines(), QStringList{});
    const QStringList messages = errors().trimmed().split(u'\n');
    ASSERT_EQ(messages.size(), 2) << errors().toStdString(); // the start, then the loss
    EXPECT_TRUE(messages.last().contains(QStringLiteral("Lost ") + sensor.devicePath())) << errors().toStdString();
}

TEST_F(Console, LocaleGivesTheDecimalSign)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("cs_CZ.UTF-8"));
    program.setProcessEnvironment(env);
    startReading();
    ASSERT_TRUE(sensor.send(kFrame + "\n"));
    ASSERT_TRUE(waitForLines(1));
    EXPECT_EQ(lines(), QStringList{QStringLiteral("38,3 \u00B0C")});
}

// A calibrated reading shown in Fahrenheit: corrected once, in the unit shown
// where people read it, in Celsius with the raw reading where machines do.
struct CalibratedCase {
    const char* name;
    const char* format;
    const char* locale; // LC_ALL; nullptr: as the test runs
    const char* line;   // the line printed for the frame of 38.2979 °C, or
    bool whole = true;  // only a part of it
};

void PrintTo(const CalibratedCase& c, std::ostream* os)
{
    *os << c.name;
}

class CalibratedConsole : public Console, public testing::WithParamInterface<CalibratedCase> {};

TEST_P(CalibratedConsole, ShowsTheCorrectedReadingInItsUnitAndKeepsTheRaw)
{
    const CalibratedCase& c = GetParam();
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("readings.csv"));
    if (c.locale) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(c.locale));
        program.setProcessEnvironment(env);
    }
    // 38.2979 - 0.2979 = 38 °C = 100.4 °F, past the warning threshold in °F.
    startReading({QStringLiteral("--offset"), QStringLiteral("-0.2979"), QStringLiteral("--unit"),
                  QStringLiteral("F"), QStringLiteral("--format"), QString::fromLatin1(c.format),
                  QStringLiteral("--log"), log, QStringLiteral("--warning"), QStringLiteral("~:100")});
    ASSERT_TRUE(sensor.send(kFrame + "\n"));
    ASSERT_TRUE(waitForLines(qstrcmp(c.format, "csv") == 0 ? 2 : 1));
    if (c.whole)
        EXPECT_EQ(lines().constLast(), QString::fromUtf8(c.line));
    else
        EXPECT_TRUE(lines().constLast().contains(QString::fromUtf8(c.line))) << lines().constLast().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return errors().contains(QStringLiteral("warning since")); }, 3000));
    EXPECT_TRUE(errors().contains(QString::fromUtf8(qstrcmp(c.locale ? c.locale : "", "cs_CZ.UTF-8") == 0
                                                        ? "100,4 °F is above the warning threshold ~:100"
                                                        : "100.4 °F is above the warning threshold ~:100")))
        << errors().toStdString();
    QFile file(log);
    ASSERT_TRUE(QTest::qWaitFor([&] { return file.size() > 40; }, 3000));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().split('\n');
    ASSERT_GE(rows.size(), 2);
    EXPECT_EQ(rows[0], "time,temperature_c,frame,state,raw_c");
    EXPECT_TRUE(rows[1].endsWith(",38.0000,200000100000001,warning,38.2979")) << rows[1].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CalibratedConsole,
    testing::Values(CalibratedCase{"Display", "display", nullptr, "100.4 °F"},
                    CalibratedCase{"DisplayCzech", "display", "cs_CZ.UTF-8", "100,4 °F"},
                    CalibratedCase{"Number", "number", nullptr, "100.4000"},
                    CalibratedCase{"NumberCzech", "number", "cs_CZ.UTF-8", "100.4000"},
                    CalibratedCase{"Json", "json", nullptr,
                                   "\"temperature\": 38.0000, \"display\": \"100.4 °F\"", false},
                    CalibratedCase{"JsonRawAndState", "json", nullptr, "\"state\": \"warning\", \"raw_c\": 38.2979}",
                                   false},
                    CalibratedCase{"Csv", "csv", nullptr, ",38.0000,200000100000001,warning,38.2979", false}),
    [](const testing::TestParamInfo<CalibratedCase>& info) { return std::string(info.param.name); });

// The lock file that Qt keeps for an open port, e.g. /run/lock/LCK..pts_3.
QString lockFileOf(const QString& device)
{
    return QStringLiteral("/run/lock/LCK..") + device.mid(5).replace(u'/', u'_');
}

TEST_F(Console, AReaderThatGoesAwayEndsTheProgramWithStatus0AndNoStaleLock)
{
    QProcess shell;
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"), QStringLiteral("\"$0\" --console --demo | head -n 1; exit ${PIPESTATUS[0]}"),
                 QStringLiteral(ZELVITOR_BINARY)});
    ASSERT_TRUE(shell.waitForFinished(15000));
    const QString err = QString::fromUtf8(shell.readAllStandardError());
    EXPECT_EQ(shell.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()).count(u'\n'), 1);
    const QString device = err.section(QStringLiteral("simulated sensor on "), 1).section(u'\n', 0, 0);
    ASSERT_TRUE(device.startsWith(QStringLiteral("/dev/"))) << err.toStdString();
    EXPECT_FALSE(QFile::exists(lockFileOf(device))) << lockFileOf(device).toStdString();
    EXPECT_EQ(err.count(u'\n'), 2) << "no message about the pipe: " << err.toStdString();
}

TEST_F(Console, AReadingThatCannotBeWrittenEndsWithStatus3AndOneMessage)
{
    program.setStandardOutputFile(QStringLiteral("/dev/full"));
    startReading();
    ASSERT_TRUE(sensor.send(kFrame + "\n"));
    EXPECT_EQ(waitForExit(), 3);
    const QStringList messages = errors().trimmed().split(u'\n');
    ASSERT_EQ(messages.size(), 2) << errors().toStdString(); // the start, then the failure
    EXPECT_TRUE(messages.last().contains(QStringLiteral("cannot write the reading to standard output: No space left")))
        << errors().toStdString();
    EXPECT_FALSE(QFile::exists(lockFileOf(sensor.devicePath())));
}

// Standard output that nobody reads: a FIFO whose reading end the test holds
// open without reading, until it chooses to.
class StalledOutput : public Console {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("out")));
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0) << std::strerror(errno);
        reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0) << std::strerror(errno);
        program.setStandardOutputFile(QString::fromLocal8Bit(fifo));
        log = dir.filePath(QStringLiteral("readings.csv"));
    }
    void TearDown() override
    {
        end();
        if (reader >= 0)
            ::close(reader);
    }

    // Starts the program printing CSV, which shows each frame, with a log
    // and the HTTP server.
    void startStalled()
    {
        ASSERT_NO_FATAL_FAILURE(startReading({QStringLiteral("--format"), QStringLiteral("csv"),
                                              QStringLiteral("--log"), log, QStringLiteral("--http"),
                                              QStringLiteral("127.0.0.1:0")}));
        static const QRegularExpression url(QStringLiteral("live page at (http://\\S+/),"));
        const QRegularExpressionMatch m = url.match(errors());
        ASSERT_TRUE(m.hasMatch()) << errors().toStdString();
        base = QUrl(m.captured(1));
    }

    // Frame number i: a reading each, told apart by the frame's last digits.
    static QByteArray frame(int i) { return "2000001" + QByteArray::number(i).rightJustified(8, '0'); }

    // Frames 0 to n-1 in a hurry: far more than the pipe and the program's
    // queue hold between them.
    void sendFrames(int n)
    {
        for (int i = 0; i < n;) {
            QByteArray chunk;
            for (const int end = std::min(n, i + 500); i < end; ++i)
                chunk += frame(i) + '\n';
            ASSERT_TRUE(sensor.send(chunk, 10000));
        }
    }

    // Everything in the pipe now, without waiting.
    void drain()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n <= 0)
                break;
            printed.append(buffer, n);
        }
    }

    // The frame numbers of the CSV rows read so far; the header must come
    // first, once.
    QList<int> printedFrames()
    {
        QList<QByteArray> rows = printed.split('\n');
        rows.removeLast(); // what follows the last line end
        QList<int> frames;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (i == 0) {
                EXPECT_EQ(rows[0], "time,temperature_c,frame,state,raw_c");
                continue;
            }
            const QList<QByteArray> cells = rows[i].split(',');
            EXPECT_GE(cells.size(), 3) << rows[i].toStdString();
            frames << (cells.size() >= 3 ? cells[2].right(8).toInt() : -1);
        }
        return frames;
    }

    QByteArray fetchReading()
    {
        QNetworkReply* reply = network.get(QNetworkRequest(base.resolved(QUrl(QStringLiteral("/reading")))));
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 10000));
        const QByteArray body = reply->readAll();
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << body.toStdString();
        reply->deleteLater();
        return body;
    }

    QTemporaryDir dir;
    int reader = -1;
    QString log;
    QUrl base;
    QNetworkAccessManager network;
    QByteArray printed;
};

constexpr int kFrames = 6000;

// The number a message ends with ("...: 123."); -1 when there is none.
qint64 countIn(const QString& message)
{
    static const QRegularExpression number(QStringLiteral("(\\d+)\\D*$"));
    const QRegularExpressionMatch m = number.match(message);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

TEST_F(StalledOutput, HoldsUpNeitherTheLogNorTheHttpServerAndKeepsTheNewest)
{
    ASSERT_NO_FATAL_FAILURE(startStalled());
    ASSERT_NO_FATAL_FAILURE(sendFrames(kFrames));
    const QByteArray last = frame(kFrames - 1);
    const auto logged = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged().contains(last); }, 30000))
        << "the log stopped at " << logged().size() << " bytes";
    EXPECT_TRUE(fetchReading().contains("\"frame\": \"" + last + '"'));

    // The reader comes back and reads on until the newest reading.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            drain();
            return printed.contains(last + ',');
        },
        20000))
        << printed.size() << " bytes read";
    const QList<int> frames = printedFrames();
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.first(), 0);
    EXPECT_EQ(frames.last(), kFrames - 1);
    EXPECT_TRUE(std::adjacent_find(frames.begin(), frames.end(), std::greater_equal<int>()) == frames.end())
        << "out of order";
    const qint64 dropped = kFrames - frames.size();
    EXPECT_GT(dropped, 0);

    // One message once it has caught up, with the number dropped.
    ASSERT_TRUE(says(QStringLiteral("did not keep up"), 10000)) << errors().toStdString();
    const QStringList spells = messages().filter(QStringLiteral("did not keep up"));
    ASSERT_EQ(spells.size(), 1) << errors().toStdString();
    EXPECT_TRUE(spells[0].contains(QString::number(dropped))) << spells[0].toStdString();

    // Then all is printed again as it comes, and at the end the count.
    ASSERT_TRUE(sensor.send("100000067000003\n"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            drain();
            return printed.contains(",100000067000003,");
        },
        10000));
    ::kill(pid_t(program.processId()), SIGTERM);
    EXPECT_EQ(waitForExit(), 0);
    const QStringList atEnd = messages().filter(QStringLiteral("never printed to standard output"));
    ASSERT_EQ(atEnd.size(), 1) << errors().toStdString();
    EXPECT_EQ(countIn(atEnd[0]), dropped) << atEnd[0].toStdString();
    EXPECT_EQ(messages().filter(QStringLiteral("did not keep up")).size(), 1) << errors().toStdString();
}

TEST_F(StalledOutput, DoesNotHoldUpTheEndAndSaysWhatWasNeverPrinted)
{
    ASSERT_NO_FATAL_FAILURE(startStalled());
    ASSERT_NO_FATAL_FAILURE(sendFrames(kFrames));
    const QByteArray last = frame(kFrames - 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetchReading().contains(last); }, 30000));
    ::kill(pid_t(program.processId()), SIGTERM);
    EXPECT_EQ(waitForExit(), 0) << errors().toStdString();
    drain();
    const QList<int> frames = printedFrames();
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_TRUE(std::adjacent_find(frames.begin(), frames.end(), std::greater_equal<int>()) == frames.end())
        << "out of order";
    const QStringList atEnd = messages().filter(QStringLiteral("never printed to standard output"));
    ASSERT_EQ(atEnd.size(), 1) << errors().toStdString();
    // Every reading was either printed or counted.
    EXPECT_EQ(countIn(atEnd[0]), kFrames - frames.size()) << atEnd[0].toStdString();
}

TEST_F(Console, VerboseShowsEachTakeThatIsNoFrameEscapedWithItsLength)
{
    startReading({QStringLiteral("--verbose")});
    ASSERT_TRUE(sensor.send("96\x01\xff\\ok\n" + kFrame + "\n"));
    ASSERT_TRUE(waitForLines(1));
    EXPECT_TRUE(errors().contains(QStringLiteral("zelvitor: no frame, length 7: \"96\\x01\\xff\\\\ok\"\n")))
        << errors().toStdString();
    EXPECT_EQ(lines(), QStringList{QStringLiteral("38.3 \u00B0C")});
}

TEST_F(Console, AReadingOutsideThePlausibleRangeIsNoReading)
{
    // 001000255255001 passes --strict but says -54322.57 °C.
    startReading({QStringLiteral("--strict"), QStringLiteral("--range"), QStringLiteral("-40:125"),
                  QStringLiteral("--verbose"), QStringLiteral("--format"), QStringLiteral("csv")});
    ASSERT_TRUE(sensor.send("001000255255001\n" + kFrame + "\n"));
    ASSERT_TRUE(waitForLines(2));
    QTest::qWait(100);
    ASSERT_EQ(lines().size(), 2) << lines().join(u'\n').toStdString();
    EXPECT_TRUE(lines()[1].contains(QStringLiteral(",38.2979,200000100000001,"))) << lines()[1].toStdString();
    EXPECT_TRUE(errors().contains(QStringLiteral("no reading, -54322.5731 \u00B0C is outside --range: \"001000255255001\"")))
        << errors().toStdString();
}

TEST_F(Console, StrictIgnoresLineNoiseOfFifteenCharacters)
{
    startReading({QStringLiteral("--strict")});
    ASSERT_TRUE(sensor.send("000000abcdefghi\n256000000000001\n" + kFrame + "\n"));
    ASSERT_TRUE(waitForLines(1));
    QTest::qWait(100);
    EXPECT_EQ(lines(), QStringList{QStringLiteral("38.3 \u00B0C")});
}

TEST_F(Console, ALostPortSaysWhatHappenedAndWhatToDoInATerminal)
{
    startReading();
    sensor.hangUp();
    EXPECT_EQ(waitForExit(), 2);
    const QString lost = errors().trimmed().split(u'\n').last();
    EXPECT_TRUE(lost.contains(QStringLiteral("the device went away or stopped answering"))) << lost.toStdString();
    EXPECT_TRUE(lost.contains(QStringLiteral("run the command again"))) << lost.toStdString();
    EXPECT_FALSE(lost.contains(QStringLiteral("Open"))) << lost.toStdString();
}

// A loss names its own cause. Another output that failed just before (a
// log folder that does not exist, a broker that refuses) leaves the
// system's error number behind; that is not the port's reason.
struct OtherFailure {
    const char* name;
    QStringList args;     // the output that fails
    const char* notSaid;  // what that failure's system error says
    friend void PrintTo(const OtherFailure& c, std::ostream* os) { *os << c.name; }
};

class LossReason : public Console, public testing::WithParamInterface<OtherFailure> {};

TEST_P(LossReason, IsNotBorrowedFromAnotherOutput)
{
    const OtherFailure& c = GetParam();
    startReading(c.args);
    ASSERT_TRUE(sensor.send(kFrame + "\n"));
    ASSERT_TRUE(waitForLines(1));
    QTest::qWait(300); // the other output has failed by now, and failed last
    sensor.hangUp();
    EXPECT_EQ(waitForExit(), 2);
    QStringList lost = errors().split(u'\n').filter(QStringLiteral("zelvitor: Lost "));
    ASSERT_EQ(lost.size(), 1) << errors().toStdString();
    EXPECT_TRUE(lost[0].contains(QStringLiteral("the device went away or stopped answering"))) << lost[0].toStdString();
    EXPECT_FALSE(lost[0].contains(QString::fromUtf8(c.notSaid))) << lost[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, LossReason,
    testing::Values(OtherFailure{"LogFolderMissing", {QStringLiteral("--log"), QStringLiteral("/zelvitor-none/r.csv")},
                                 "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

class ConsoleSignal : public Console, public testing::WithParamInterface<int> {};

TEST_P(ConsoleSignal, ClosesThePortAndEndsWithStatus0)
{
    startReading();
    ::kill(pid_t(program.processId()), GetParam());
    EXPECT_EQ(waitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleSignal, testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto& info) {
    return info.param == SIGINT ? "Interrupt" : info.param == SIGTERM ? "Terminate" : "HangUp";
});

// Without a display, as over ssh or in a service: what needs no window works.
struct NoDisplayCase {
    const char* name;
    QStringList args;
    int status;
    const char* out;  // in standard output
    const char* err;  // in standard error; nullptr: nothing there
};

void PrintTo(const NoDisplayCase& c, std::ostream* os)
{
    *os << c.name;
}

class WithoutADisplay : public testing::TestWithParam<NoDisplayCase> {};

TEST_P(WithoutADisplay, OptionsAreReadFirst)
{
    const NoDisplayCase& c = GetParam();
    testsupport::ProgramRun run {QStringLiteral(ZELVITOR_BINARY)};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    run.program.setProcessEnvironment(env);
    run.start(c.args);
    const int status = run.waitForExit(5000); // -1: still running, -2: crashed
    const QString out = run.output();
    const QString err = run.errors();
    EXPECT_EQ(status, c.status) << err.toStdString();
    EXPECT_TRUE(out.contains(QString::fromUtf8(c.out))) << out.toStdString();
    if (c.err) {
        EXPECT_EQ(err.count(u'\n'), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.err))) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("display"))) << err.toStdString();
    } else {
        EXPECT_EQ(err, QString());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WithoutADisplay,
    testing::Values(
        NoDisplayCase{"Help", {QStringLiteral("--help")}, 0, "Exit status:\n  0  ended by Ctrl+C", nullptr},
        NoDisplayCase{"Version", {QStringLiteral("--version")}, 0, "zelvitor 1.", nullptr},
        NoDisplayCase{"UnknownOption", {QStringLiteral("--bogus")}, 1, "", "Unknown option 'bogus'"},
        NoDisplayCase{"Positional", {QStringLiteral("/dev/ttyUSB0")}, 1, "", "unexpected argument \"/dev/ttyUSB0\""},
        NoDisplayCase{"MissingValue", {QStringLiteral("--port")}, 1, "", "Missing value after '--port'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Help, FitsATerminalOf80ColumnsInEveryLanguage)
{
    for (const char* locale : {"C.UTF-8", "cs_CZ.UTF-8"}) {
        testsupport::ProgramRun run {QStringLiteral(ZELVITOR_BINARY)};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
        env.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(locale).left(2));
        run.program.setProcessEnvironment(env);
        run.start({QStringLiteral("--help")});
        ASSERT_EQ(run.waitForExit(5000), 0);
        const QStringList lines = run.output().split(u'\n');
        EXPECT_GT(lines.size(), 40) << locale;
        for (const QString& line : lines)
            EXPECT_LE(line.size(), 80) << locale << ": " << line.toStdString();
    }
}

TEST(WithoutADisplayTheWindow, EndsWithStatus1AndOurOwnAdvice)
{
    testsupport::ProgramRun run {QStringLiteral(ZELVITOR_BINARY)};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    run.program.setProcessEnvironment(env);
    run.start({});
    EXPECT_EQ(run.waitForExit(10000), 1);
    const QString err = run.errors();
    EXPECT_TRUE(err.contains(QStringLiteral("cannot open a window"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("run \"zelvitor --console\""))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("Reinstalling"))) << err.toStdString();
}

// A device path certain not to exist: a name in a folder made for the test.
constexpr const char* kMissing = "<missing>";

struct BadStart {
    const char* name;
    QStringList args;
    const char* port; // nullptr: the sensor's; kMissing: a path certain not to exist
    const char* mentions;
    friend void PrintTo(const BadStart& c, std::ostream* os) { *os << c.name; }
};

class ConsoleBadStart : public Console, public testing::WithParamInterface<BadStart> {};

TEST_P(ConsoleBadStart, EndsWithStatus1AndOneMessage)
{
    const BadStart& c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto text = [&](const char* s) {
        return std::string_view(s) == kMissing ? folder.filePath(QStringLiteral("ttyUSB0")) : QString::fromUtf8(s);
    };
    start(c.args, c.port ? text(c.port) : QString());
    EXPECT_EQ(waitForExit(), 1);
    const QString err = errors();
    EXPECT_EQ(err.count(u'\n'), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(text(c.mentions))) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleBadStart,
    testing::Values(BadStart{"PortOutOfRange", {}, "70000", "\"70000\" is out of range"},
                    BadStart{"ComName", {}, "COM3", "\"COM3\""},
                    BadStart{"MissingDevice", {}, kMissing, kMissing},
                    BadStart{"BadSettings", {QStringLiteral("--settings"), QStringLiteral("9600,x,8,1")}, nullptr,
                             "\"9600,x,8,1\""},
                    BadStart{"BadGap", {QStringLiteral("--gap"), QStringLiteral("soon")}, nullptr, "--gap"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
