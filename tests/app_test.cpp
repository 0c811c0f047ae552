// The start-up library without a window: termination signals, and the
// monitoring check's texts.
#include "check.h"
#include "startup.h"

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
} // namespace
