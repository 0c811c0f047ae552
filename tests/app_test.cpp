// The start-up library without a window: termination signals, and the
// options that correct, show and judge the readings, the monitoring
// check's texts, and the history the outputs keep.
#include "check.h"
#include "outputs.h"
#include "reading_fixtures.h"
#include "reading_printers.h"
#include "readingtext.h"
#include "startup.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

using namespace zelvitor;

namespace {

TEST(TerminationSignals, ReachEveryListenerOnceEachAndKeepErrno)
{
    TerminationSignals& signals_ = TerminationSignals::instance();
    QList<int> first, second;
    QObject context;
    QObject::connect(&signals_, &TerminationSignals::received, &context, [&](int sig) { first << sig; });
    QObject::connect(&signals_, &TerminationSignals::received, &context, [&](int sig) { second << sig; });
    errno = EDOM;
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_EQ(errno, EDOM) << "the handler must keep errno";
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.size() == 2 && second.size() == 2; }, 3000));
    QTest::qWait(50);
    EXPECT_EQ(first, (QList<int>{SIGHUP, SIGTERM}));
    EXPECT_EQ(second, first);
}

// The options for thresholds, calibration and units: what a run gets, or
// one message that names the option (or file and line) and the text.
struct JudgingCase {
    const char* name;
    QStringList arguments; // after "zelvitor --console"; "FILE" is the calibration file below
    const char* fileContent = nullptr;
    const char* refusal = nullptr; // part of the message; none: the options are taken
};

void PrintTo(const JudgingCase& c, std::ostream* os)
{
    *os << c.name;
}

class JudgingOptions : public testing::TestWithParam<JudgingCase> {
protected:
    CommandLine read(const JudgingCase& c)
    {
        const QString file = dir.filePath(QStringLiteral("sensor.cal"));
        if (c.fileContent) {
            QFile f(file);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.fileContent);
        }
        QStringList arguments {QStringLiteral("zelvitor"), QStringLiteral("--console")};
        for (const QString& a : c.arguments)
            arguments << (a == QLatin1String("FILE") ? file : a);
        return readCommandLine(arguments);
    }
    QTemporaryDir dir;
};

TEST_P(JudgingOptions, TakenOrRefusedWithOneClearMessage)
{
    const JudgingCase& c = GetParam();
    const CommandLine line = read(c);
    if (c.refusal) {
        ASSERT_EQ(line.action, CommandLine::Action::Error) << "taken, but should not be";
        EXPECT_TRUE(line.text.contains(QString::fromUtf8(c.refusal))) << line.text.toStdString();
    } else {
        EXPECT_EQ(line.action, CommandLine::Action::Run) << line.text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, JudgingOptions,
    testing::Values(
        JudgingCase{"ServerRoom", {"--warning", "~:28", "--critical", "~:32"}},
        JudgingCase{"Freezer", {"--warning", "~:-15", "--critical", "~:-10"}},
        JudgingCase{"Incubator", {"--warning", "36.5:37.5", "--hysteresis", "0.1", "--for", "30"}},
        JudgingCase{"InsideRange", {"--critical", "@10:20"}},
        JudgingCase{"RangeNoNumber", {"--warning", "warm"}, nullptr, "--warning takes a range"},
        JudgingCase{"RangeBackwards", {"--critical", "30:20"}, nullptr, "\"30:20\" is none: its start is above its end"},
        JudgingCase{"RangeTwoColons", {"--warning", "1:2:3"}, nullptr, "more than one colon"},
        JudgingCase{"RangeEmpty", {"--warning", ""}, nullptr, "it is empty"},
        JudgingCase{"RangeCommaDecimal", {"--warning", "~:28,5"}, nullptr, "--warning takes a range"},
        JudgingCase{"RangeTwice", {"--warning", "~:28", "--warning", "~:30"}, nullptr, "--warning is given more than once"},
        JudgingCase{"HysteresisNegative", {"--warning", "~:28", "--hysteresis", "-1"}, nullptr, "from 0 to 100"},
        JudgingCase{"HysteresisAbsurd", {"--warning", "~:28", "--hysteresis", "1000"}, nullptr, "from 0 to 100"},
        JudgingCase{"HysteresisNotANumber", {"--warning", "~:28", "--hysteresis", "nan"}, nullptr, "from 0 to 100"},
        JudgingCase{"HysteresisAlone", {"--hysteresis", "1"}, nullptr, "--hysteresis goes with --warning or --critical"},
        JudgingCase{"ForNegative", {"--warning", "~:28", "--for", "-5"}, nullptr, "--for takes a number of seconds"},
        JudgingCase{"Offset", {"--offset", "-0.35"}},
        JudgingCase{"OffsetNoNumber", {"--offset", "1,5"}, nullptr, "--offset: \"1,5\" is no number"},
        JudgingCase{"Pairs", {"--calibrate", "-18=-16.2,0=0.4,20=20.1"}},
        JudgingCase{"PairsSameRawTwoTruths", {"--calibrate", "10=11,10=12"}, nullptr,
                    "10=11 and 10=12 give the same raw reading two true temperatures"},
        JudgingCase{"PairsFalling", {"--calibrate", "0=5,10=4"}, nullptr, "must rise"},
        JudgingCase{"PairsNoPair", {"--calibrate", "10:11"}, nullptr, "--calibrate takes pairs RAW=TRUE"},
        JudgingCase{"TwoCalibrations", {"--offset", "1", "--calibrate", "0=1"}, nullptr, "give one of them"},
        JudgingCase{"File", {"--calibration", "FILE"}, "# bench 3\ndate 2026-01-10\ndue 2027-01-10\n-18 -16.2\n20 20.1\n"},
        JudgingCase{"FileMissing", {"--calibration", "/nonexistent/sensor.cal"}, nullptr,
                    "Cannot read the calibration file /nonexistent/sensor.cal"},
        JudgingCase{"PlausibleRange", {"--range", "-40:125"}},
        JudgingCase{"PlausibleRangeBackwards", {"--range", "125:-40"}, nullptr, "--range takes MIN:MAX"},
        JudgingCase{"PlausibleRangeOneEnd", {"--range", "~:125"}, nullptr, "--range takes MIN:MAX"},
        JudgingCase{"LogTwice", {"--log", "a.csv", "--log", "b.csv"}, nullptr, "--log is given more than once"},
        JudgingCase{"HttpTwice", {"--http", "0", "--http", "8080"}, nullptr, "--http is given more than once"},
        JudgingCase{"VersionTwiceByItsTwoNames", {"-v", "--version"}, nullptr, "--version is given more than once"},
        JudgingCase{"Unit", {"--unit", "f"}},
        JudgingCase{"UnitUnknown", {"--unit", "R"}, nullptr, "--unit takes C, F or K, not \"R\""},
        JudgingCase{"CheckWithConsole", {"--check"}, nullptr, "--console does not go with it"},
        JudgingCase{"TimeoutWithoutCheck", {"--timeout", "5"}, nullptr, "--timeout goes with --check"}),
    [](const testing::TestParamInfo<JudgingCase>& info) { return std::string(info.param.name); });

TEST(JudgingOptionsRead, FileProblemNamesTheFileAndTheLine)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("sensor.cal"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("-18 -16.2\n\n20 twenty\n");
    f.close();
    const CommandLine line = readCommandLine({QStringLiteral("zelvitor"), QStringLiteral("--calibration"), file});
    ASSERT_EQ(line.action, CommandLine::Action::Error);
    EXPECT_EQ(line.text, QStringLiteral("The calibration file %1, line 3: \"20 twenty\" is no number of degrees such "
                                        "as -18.5 (at most four decimals, a point as the decimal sign).")
                             .arg(file));
}

TEST(JudgingOptionsRead, ThresholdsSetAFreshnessLimitAndAHysteresisByDefault)
{
    const CommandLine plain = readCommandLine({QStringLiteral("zelvitor"), QStringLiteral("--console")});
    EXPECT_EQ(plain.options.staleMs, 0) << "no thresholds, no freshness limit unless asked";
    const CommandLine judged = readCommandLine(
        {QStringLiteral("zelvitor"), QStringLiteral("--warning"), QStringLiteral("~:28"), QStringLiteral("--unit"),
         QStringLiteral("F")});
    ASSERT_EQ(judged.action, CommandLine::Action::Run) << judged.text.toStdString();
    EXPECT_EQ(judged.options.staleMs, kDefaultJudgedStaleMs);
    EXPECT_EQ(judged.options.thresholds.hysteresis, kDefaultHysteresis);
    EXPECT_EQ(judged.options.unit, TemperatureUnit::Fahrenheit);
    ASSERT_TRUE(judged.options.thresholds.warning);
    EXPECT_EQ(judged.options.thresholds.warning->text, QStringLiteral("~:28"));
    const CommandLine ownLimit = readCommandLine({QStringLiteral("zelvitor"), QStringLiteral("--warning"),
                                                  QStringLiteral("~:28"), QStringLiteral("--stale"),
                                                  QStringLiteral("5")});
    EXPECT_EQ(ownLimit.options.staleMs, 5000);
}

// A threshold as performance data carries it: in Celsius, whatever unit it
// was given in; what parsers cannot read is left out.
struct PerfRangeCase {
    const char* name;
    const char* given;
    TemperatureUnit unit;
    const char* written; // nullptr: left out
    friend void PrintTo(const PerfRangeCase& c, std::ostream* os) { *os << c.name; }
};

class PerfdataRange : public testing::TestWithParam<PerfRangeCase> {};

TEST_P(PerfdataRange, IsInCelsius)
{
    const PerfRangeCase& c = GetParam();
    const RangeParse parsed = parseAlertRange(QString::fromUtf8(c.given));
    ASSERT_TRUE(parsed.range) << c.given;
    const std::optional<QString> written = perfdataRange(*parsed.range, c.unit);
    if (!c.written) {
        EXPECT_EQ(written, std::nullopt);
        return;
    }
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, QString::fromUtf8(c.written));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PerfdataRange,
    testing::Values(PerfRangeCase {"UpperOnly", "~:28", TemperatureUnit::Celsius, "~:28"},
                    PerfRangeCase {"LowerOnly", "-2.5:", TemperatureUnit::Celsius, "-2.5:"},
                    PerfRangeCase {"BareEndStartsAtZero", "10", TemperatureUnit::Celsius, "0:10"},
                    PerfRangeCase {"FahrenheitBothEnds", "32:212", TemperatureUnit::Fahrenheit, "0:100"},
                    PerfRangeCase {"FahrenheitRoundedToFourDecimals", "~:80", TemperatureUnit::Fahrenheit,
                                   "~:26.6667"},
                    PerfRangeCase {"KelvinBelowZeroCelsius", "263.15:273.15", TemperatureUnit::Kelvin, "-10:0"},
                    PerfRangeCase {"InsideIsLeftOut", "@20:25", TemperatureUnit::Celsius, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckStatusLine, IsOneLineAndItsTextCannotStartPerformanceData)
{
    EXPECT_EQ(checkStatusLine(ReadingState::Warning, QStringLiteral("29.1 °C is above"),
                              QStringLiteral("temperature=29.1000;~:28;")),
              QStringLiteral("TEMPERATURE WARNING - 29.1 °C is above | temperature=29.1000;~:28;\n"));
    EXPECT_EQ(checkStatusLine(ReadingState::Unknown, QStringLiteral("a|b\nc")),
              QStringLiteral("TEMPERATURE UNKNOWN - a\u00A6b c\n"));
}

TEST(CheckStatusLine, PerfdataWithoutThresholdsIsTheValueAlone)
{
    Thresholds none;
    EXPECT_EQ(checkPerfdata(Currency::fromTenThousandths(-155000), none, TemperatureUnit::Fahrenheit),
              QStringLiteral("temperature=-15.5000"));
    Thresholds critical;
    critical.critical = parseAlertRange(u"~:89.6").range;
    EXPECT_EQ(checkPerfdata(Currency::fromTenThousandths(214000), critical, TemperatureUnit::Fahrenheit),
              QStringLiteral("temperature=21.4000;;~:32"));
}

struct ArgumentsCase {
    const char* name;
    QStringList args; // after the program's name
    bool check;
    friend void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.name; }
};

class AsksForCheck : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(AsksForCheck, OnlyAnOptionCheckBeforeTheEndOfOptions)
{
    const ArgumentsCase& c = GetParam();
    EXPECT_EQ(asksForCheck(QStringList {QStringLiteral("zelvitor")} + c.args), c.check);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AsksForCheck,
    testing::Values(ArgumentsCase {"Check", {QStringLiteral("--bogus"), QStringLiteral("--check")}, true},
                    ArgumentsCase {"CheckWithAValue", {QStringLiteral("--check=yes")}, true},
                    ArgumentsCase {"AfterTheEndOfOptions", {QStringLiteral("--"), QStringLiteral("--check")}, false},
                    ArgumentsCase {"OtherOptionsOnly", {QStringLiteral("--checkers")}, false}),
    [](const auto& info) { return std::string(info.param.name); });
// HTTP on an address other than loopback is said plainly; the tests listen
// on 127.0.0.1 only, so the decision and the words are checked here.
TEST(HttpOpenToTheNetwork, OnlyAnAddressBeyondLoopbackIsWarnedOfAndPlainly)
{
    for (const char* loopback : {"8080", "127.0.0.1:8080", "[::1]:8080"}) {
        const std::optional<HttpAddress> at = parseHttpAddress(QString::fromLatin1(loopback), nullptr);
        ASSERT_TRUE(at) << loopback;
        EXPECT_TRUE(at->address.isLoopback()) << loopback;
    }
    for (const char* network : {"192.168.1.10:8080", "[fd00::10]:8080", "10.0.0.5:8080"}) {
        const std::optional<HttpAddress> at = parseHttpAddress(QString::fromLatin1(network), nullptr);
        ASSERT_TRUE(at) << network;
        EXPECT_FALSE(at->address.isLoopback()) << network;
    }
    const QString warning = Outputs::openToTheNetworkText(QStringLiteral("192.168.1.10:8080"));
    EXPECT_TRUE(warning.startsWith(QStringLiteral("HTTP on 192.168.1.10:8080 is open to the network: ")))
        << warning.toStdString();
    for (const char* said : {"without authentication", "read-only", "listen on 127.0.0.1", "reverse proxy",
                             "firewall rule"})
        EXPECT_TRUE(warning.contains(QLatin1String(said))) << said << " in " << warning.toStdString();
}

// The history of the outputs: made for HTTP (not for the log alone), fed by
// the session with its breaks and gaps, and the log's earlier rows loaded
// once, without the session's.
class OutputsHistory : public testing::Test {
protected:
    QString writeLog(const QString& name, const QByteArray& rows)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(kCsvHeader) + '\n' + rows);
        return path;
    }
    bool loaded() { return QTest::qWaitFor([&] { return !outputs.history().isLoading(); }, 10000); }
    const HistoryModel& model() { return outputs.history().model(); }

    QTemporaryDir dir;
    ReadingSession session;
    QList<std::pair<Outputs::Kind, QString>> said;
    Outputs outputs {session, [this](Outputs::Kind kind, Severity, const QString& m) { said.append({kind, m}); }};
    qint64 t = QDateTime::currentMSecsSinceEpoch() - 24 * 3600 * 1000; // yesterday
};

TEST_F(OutputsHistory, LoadsTheLogOnceAndTakesTheSessionsReadings)
{
    QByteArray rows;
    for (int i = 0; i < 5; ++i)
        rows += csvRow(t - 3600000 + i * 1000, Currency::fromTenThousandths(200000 + i));
    const QString log = writeLog(QStringLiteral("log.csv"), rows);
    outputs.startLog(log);
    EXPECT_FALSE(outputs.hasHistory()) << "the log alone needs no history";

    HttpServer* http = outputs.serveHttp(QStringLiteral("127.0.0.1:0"));
    ASSERT_NE(http, nullptr);
    ASSERT_TRUE(outputs.hasHistory());
    EXPECT_EQ(http->history(), &model());
    ASSERT_TRUE(loaded());
    EXPECT_EQ(model().size(), 5);

    // The session's readings go to the log and the history alike.
    emit session.reading(testsupport::makeReading(t, 210000));
    emit session.reading(testsupport::makeReading(t + 1000, 211000));
    EXPECT_EQ(model().size(), 7);
    // The same log again (chosen anew in the window): its rows are in already.
    outputs.startLog(log);
    QTest::qWait(100);
    ASSERT_TRUE(loaded());
    EXPECT_EQ(model().size(), 7);

    // Another log, with a line that is no reading: loaded, and said once.
    outputs.startLog(writeLog(QStringLiteral("other.csv"), csvRow(t - 7200000, Currency()) + "not a row\n"));
    ASSERT_TRUE(loaded());
    EXPECT_EQ(model().size(), 8);
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said.first().first, Outputs::Kind::History);
    EXPECT_TRUE(said.first().second.contains(QStringLiteral("skipped: 1 (line 3)"))) << said.first().second.toStdString();
}

TEST_F(OutputsHistory, BreaksWhereThePortClosesOrIsLostAndGapsAfterTheFreshnessLimit)
{
    ReadingHistory& history = outputs.history();
    EXPECT_EQ(history.model().gapAfterMs(), HistoryModel::kDefaultGapAfterMs);
    session.setSilenceLimit(300000);
    emit session.reading(testsupport::makeReading(t, 200000));
    EXPECT_EQ(history.model().gapAfterMs(), 300000);
    emit session.reading(testsupport::makeReading(t + 200000, 200000)); // within the limit
    EXPECT_FALSE(history.model().hasGapBefore(1));

    // Breaks are taken at the time they come: the readings around them too.
    const auto readNow = [&] {
        QTest::qWait(5);
        emit session.reading(testsupport::makeReading(QDateTime::currentMSecsSinceEpoch(), 200000));
    };
    readNow();
    emit session.pollingChanged(true);
    readNow();
    emit session.pollingChanged(false); // closed
    readNow();
    emit session.lost(SerialError(SerialError::Kind::PortLost, SerialError::Reason::Unexpected));
    readNow();
    const HistoryModel& m = history.model();
    ASSERT_EQ(m.size(), 6);
    EXPECT_FALSE(m.hasGapBefore(3)) << "polling on is no break";
    EXPECT_TRUE(m.hasGapBefore(4)) << "closed";
    EXPECT_TRUE(m.hasGapBefore(5)) << "lost";
}

} // namespace
