// The program as a monitoring check: one reading of a simulated sensor
// judged, one status line, the status a monitoring plugin ends with, all
// within the time allowed.
#include "check_run.h"
#include "qt_printers.h"

#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

using namespace zelvitor;

namespace {

// A device path certain not to exist: a name in a folder made for the test.
constexpr const char* kMissingPort = "<missing>";
constexpr double kSilent = std::numeric_limits<double>::quiet_NaN();

struct CheckCase {
    const char* name;
    double celsius; // what the sensor sends; kSilent: nothing
    QStringList args;
    int status;
    // The whole status line, as a regular expression after these are put in:
    // %V the exact reading in Celsius the frame carries (plus the offset),
    // %P the port, %N a number as the display shows it ("21.5", "30."), %* any
    // text.
    const char* line;
    double offset = 0; // a calibration offset the args give
    friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

const QString kWarn = QStringLiteral("--warning");
const QString kCrit = QStringLiteral("--critical");

// A regular expression of `like`: each "%X" whose X `fills` has becomes
// that, every other character stands for itself.
QString linePattern(const QString& like, const QHash<QChar, QString>& fills)
{
    QString pattern;
    for (qsizetype i = 0; i < like.size(); ++i) {
        if (like[i] == u'%' && i + 1 < like.size() && fills.contains(like[i + 1]))
            pattern += fills.value(like[++i]);
        else
            pattern += QRegularExpression::escape(QString(like[i]));
    }
    return pattern;
}

class Check : public testing::TestWithParam<CheckCase> {};

TEST_P(Check, PrintsOneStatusLineAndEndsWithItsStatusInTime)
{
    const CheckCase& c = GetParam();
    SimulatedSensor sensor;
    if (!std::isnan(c.celsius))
        sensor.startStream(c.celsius, 200);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString missing = folder.filePath(QStringLiteral("ttyUSB0"));
    QStringList args = c.args;
    for (QString& arg : args)
        arg.replace(QLatin1String(kMissingPort), missing);
    const testsupport::CheckResult run = testsupport::runCheck(sensor, args);

    EXPECT_EQ(run.status, c.status) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(run.err, QString()) << "a check says everything in its status line";
    EXPECT_EQ(run.out.count(u'\n'), 1) << run.out.toStdString();
    EXPECT_TRUE(run.out.endsWith(u'\n'));
    const QString pattern = linePattern(QString::fromUtf8(c.line),
                                        {{u'V', QRegularExpression::escape(testsupport::exactCelsius(c.celsius, c.offset))},
                                         {u'P', QRegularExpression::escape(args.contains(QStringLiteral("--port"))
                                                                               ? missing
                                                                               : sensor.devicePath())},
                                         {u'N', QStringLiteral("-?\\d*\\.?\\d*")},
                                         {u'*', QStringLiteral(".*")}});
    const QString line = run.out.trimmed();
    EXPECT_TRUE(QRegularExpression(u'^' + pattern + u'$').match(line).hasMatch())
        << line.toStdString() << "\n is not like\n" << pattern.toStdString();
    // The default time allowed is 10 s; the silent sensor's is given as 1 s.
    const qint64 allowedMs = args.contains(QStringLiteral("--timeout")) ? 1000 : 10000;
    EXPECT_LT(run.elapsedMs, allowedMs + 1500);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Check,
    testing::Values(
        CheckCase {"Ok", 21.5, {kWarn, QStringLiteral("~:28"), kCrit, QStringLiteral("~:32")}, 0,
                   "TEMPERATURE OK - %N °C | temperature=%V;~:28;~:32"},
        CheckCase {"WarningAbove", 30, {kWarn, QStringLiteral("~:28"), kCrit, QStringLiteral("~:32")}, 1,
                   "TEMPERATURE WARNING - %N °C is above the warning threshold ~:28 | temperature=%V;~:28;~:32"},
        CheckCase {"CriticalAbove", 40, {kWarn, QStringLiteral("~:28"), kCrit, QStringLiteral("~:32")}, 2,
                   "TEMPERATURE CRITICAL - %N °C is above the critical threshold ~:32 | temperature=%V;~:28;~:32"},
        CheckCase {"WarningBelow", 10, {kWarn, QStringLiteral("15:28"), kCrit, QStringLiteral("5:32")}, 1,
                   "TEMPERATURE WARNING - %N °C is below the warning threshold 15:28 | temperature=%V;15:28;5:32"},
        // An "@" range is judged but left out of the performance data, which
        // its parsers do not read.
        CheckCase {"CriticalInsideRange", 40, {kWarn, QStringLiteral("~:28"), kCrit, QStringLiteral("@35:45")}, 2,
                   "TEMPERATURE CRITICAL - %N °C is within the critical range @35:45 | temperature=%V;~:28;"},
        CheckCase {"NoThresholdsIsOk", 21.5, {}, 0, "TEMPERATURE OK - %N °C | temperature=%V"},
        // Shown in the unit asked for; performance data in Celsius.
        CheckCase {"Fahrenheit", 30,
                   {QStringLiteral("--unit"), QStringLiteral("F"), kWarn, QStringLiteral("~:82.4"), kCrit,
                    QStringLiteral("~:89.6")},
                   1, "TEMPERATURE WARNING - %N °F is above the warning threshold ~:82.4 | temperature=%V;~:28;~:32"},
        CheckCase {"KelvinOnlyCritical", 40,
                   {QStringLiteral("--unit"), QStringLiteral("K"), kCrit, QStringLiteral("273.15:305.15")}, 2,
                   "TEMPERATURE CRITICAL - %N K is above the critical threshold 273.15:305.15 | temperature=%V;;0:32"},
        // One reading cannot have held for a time: --for is not waited for.
        CheckCase {"ForIsIgnored", 30,
                   {kWarn, QStringLiteral("~:28"), QStringLiteral("--for"), QStringLiteral("600")}, 1,
                   "TEMPERATURE WARNING - %N °C is above the warning threshold ~:28 | temperature=%V;~:28;"},
        CheckCase {"CalibratedReadingIsJudged", 21.5,
                   {QStringLiteral("--offset"), QStringLiteral("10"), kWarn, QStringLiteral("~:28")}, 1,
                   "TEMPERATURE WARNING - %N °C is above the warning threshold ~:28 | temperature=%V;~:28;", 10},
        CheckCase {"SilentSensor", kSilent, {kWarn, QStringLiteral("~:28"), QStringLiteral("--timeout"), QStringLiteral("1")},
                   3, "TEMPERATURE UNKNOWN - no reading from %P within 1 s"},
        CheckCase {"PortCannotBeOpened", 21.5, {QStringLiteral("--port"), QString::fromLatin1(kMissingPort)}, 3,
                   "TEMPERATURE UNKNOWN - Cannot open %P: there is no such device.%*"},
        CheckCase {"BadRange", 21.5, {kWarn, QStringLiteral("30:20")}, 3,
                   "TEMPERATURE UNKNOWN - --warning takes a range [@]START:END such as ~:28 or 36.5:37.5; \"30:20\" "
                   "is none: its start is above its end."},
        // A "|" would start performance data that is none.
        CheckCase {"BarInABadRange", 21.5, {kCrit, QStringLiteral("1|2")}, 3,
                   "TEMPERATURE UNKNOWN - --critical takes a range %* \"1¦2\" is none: its end is no number."},
        CheckCase {"UnknownOption", 21.5, {QStringLiteral("--bogus")}, 3,
                   "TEMPERATURE UNKNOWN - Unknown option 'bogus'. Run \"zelvitor --help\" for the options."},
        CheckCase {"WithTheConsole", 21.5, {QStringLiteral("--console")}, 3,
                   "TEMPERATURE UNKNOWN - --check takes one reading and ends; --console does not go with it."},
        CheckCase {"BadTimeout", 21.5, {QStringLiteral("--timeout"), QStringLiteral("0")}, 3,
                   "TEMPERATURE UNKNOWN - --timeout takes a number of seconds from 1 to 3600, not \"0\"."}),
    [](const auto& info) { return std::string(info.param.name); });

// Without --check, a mistake is still status 1 and a message on standard error.
TEST(CheckOptions, WithoutCheckAMistakeStaysStatus1OnStandardError)
{
    for (const QStringList& args : {QStringList {QStringLiteral("--timeout"), QStringLiteral("5")},
                                    QStringList {QStringLiteral("--bogus"), QStringLiteral("--"), QStringLiteral("--check")}}) {
        QProcess program;
        program.start(QStringLiteral(ZELVITOR_BINARY), args);
        ASSERT_TRUE(program.waitForFinished(5000));
        EXPECT_EQ(program.exitCode(), 1) << args.join(u' ').toStdString();
        EXPECT_EQ(program.readAllStandardOutput(), QByteArray());
        EXPECT_TRUE(program.readAllStandardError().startsWith("zelvitor: ")) << args.join(u' ').toStdString();
    }
}

} // namespace
