// The check's performance data as monitoring systems read it: parsed by
// Debian's Monitoring::Plugin::Performance (libmonitoring-plugin-perl), the
// parser the plugins written in Perl use.
#include "check_run.h"
#include "qt_printers.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace zelvitor;

namespace {

struct PerfCase {
    const char* name;
    double celsius;
    QStringList args;
    // What the parser makes of it: the label, the unit of measure, and the
    // warning and critical ranges as it writes them ("" when not set).
    const char* warning;
    const char* critical;
    friend void PrintTo(const PerfCase& c, std::ostream* os) { *os << c.name; }
};

// Each field the parser read of each performance datum, one a line.
QStringList parsed(const QString& perfdata, QString* errors)
{
    QProcess perl;
    perl.start(QStringLiteral("perl"),
               {QStringLiteral("-MMonitoring::Plugin::Performance"), QStringLiteral("-e"),
                QStringLiteral("for my $p (Monitoring::Plugin::Performance->parse_perfstring($ARGV[0])) {"
                               "  my $t = $p->threshold;"
                               "  print join(\"\\n\", $p->label, $p->value, $p->uom // '',"
                               "             $t->warning->is_set ? $t->warning : '',"
                               "             $t->critical->is_set ? $t->critical : ''), \"\\n\";"
                               "}"),
                QStringLiteral("--"), perfdata});
    if (!perl.waitForFinished(10000) || perl.exitCode() != 0) {
        *errors = QString::fromUtf8(perl.readAllStandardError());
        return {QStringLiteral("perl failed")};
    }
    QStringList fields = QString::fromUtf8(perl.readAllStandardOutput()).split(u'\n');
    fields.removeLast();
    return fields;
}

class CheckPerfdata : public testing::TestWithParam<PerfCase> {};

TEST_P(CheckPerfdata, ParsesWithTheLabelValueAndRanges)
{
    const PerfCase& c = GetParam();
    SimulatedSensor sensor;
    sensor.startStream(c.celsius, 200);
    const testsupport::CheckResult run = testsupport::runCheck(sensor, c.args);
    ASSERT_GE(run.status, 0) << run.err.toStdString();
    ASSERT_LE(run.status, 2) << run.out.toStdString();
    const QString line = run.out.trimmed();
    ASSERT_EQ(line.count(u'|'), 1) << line.toStdString();
    QString errors;
    const QStringList fields = parsed(line.section(u'|', 1).trimmed(), &errors);
    const QStringList expected {QStringLiteral("temperature"), QString(), QString(), QString::fromUtf8(c.warning),
                                QString::fromUtf8(c.critical)};
    ASSERT_EQ(fields.size(), expected.size()) << line.toStdString() << "\n" << fields.join(u'\n').toStdString()
                                              << errors.toStdString();
    EXPECT_EQ(fields[0], expected[0]);
    // The value as a number: the parser may drop trailing zeros.
    EXPECT_EQ(fields[1].toDouble(), testsupport::exactCelsius(c.celsius).toDouble()) << fields[1].toStdString();
    EXPECT_EQ(fields[2], QString()) << "no unit of measure for degrees";
    EXPECT_EQ(fields[3], expected[3]);
    EXPECT_EQ(fields[4], expected[4]);
}

const QString kWarn = QStringLiteral("--warning");
const QString kCrit = QStringLiteral("--critical");

INSTANTIATE_TEST_SUITE_P(
    Table, CheckPerfdata,
    testing::Values(
        PerfCase {"Ok", 21.5, {kWarn, QStringLiteral("~:28"), kCrit, QStringLiteral("~:32")}, "~:28", "~:32"},
        PerfCase {"Warning", 30, {kWarn, QStringLiteral("~:28"), kCrit, QStringLiteral("~:32")}, "~:28", "~:32"},
        PerfCase {"Critical", 40, {kWarn, QStringLiteral("18:28"), kCrit, QStringLiteral("10:32")}, "18:28", "10:32"},
        PerfCase {"BelowZero", -5, {kWarn, QStringLiteral("-2:"), kCrit, QStringLiteral("-10:")}, "-2:", "-10:"},
        PerfCase {"NoThresholds", 21.5, {}, "", ""},
        PerfCase {"OnlyCritical", 21.5, {kCrit, QStringLiteral("~:32")}, "", "~:32"},
        // In Celsius whatever the unit shown.
        PerfCase {"FahrenheitInCelsius", 21.5,
                  {QStringLiteral("--unit"), QStringLiteral("F"), kWarn, QStringLiteral("~:82.4"), kCrit,
                   QStringLiteral("~:89.6")},
                  "~:28", "~:32"},
        // The parser does not read "@" ranges (and then loses the next
        // field): left out, the critical range still reaches it.
        PerfCase {"InsideRangeLeftOut", 21.5, {kWarn, QStringLiteral("@20:25"), kCrit, QStringLiteral("~:32")}, "",
                  "~:32"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
