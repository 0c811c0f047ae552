// The judgement of readings: threshold ranges as monitoring plugins write
// them, and the state machine with its hysteresis, hold time and unknown
// spells, driven by tables of readings and times.
#include "readingstate.h"
#include "reading_printers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zelvitor;

namespace {

Currency c(double degrees)
{
    return Currency::fromDouble(degrees);
}

// ---- Ranges ----

struct RangeCase {
    const char* name;
    const char* text;
    RangeProblem problem;
    std::vector<double> alerting;
    std::vector<double> quiet;
};
void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class Range : public testing::TestWithParam<RangeCase> {};

TEST_P(Range, IsReadAsMonitoringPluginsReadIt)
{
    const RangeCase& rc = GetParam();
    const RangeParse parse = parseAlertRange(QString::fromLatin1(rc.text));
    EXPECT_EQ(parse.problem, rc.problem);
    ASSERT_EQ(parse.range.has_value(), rc.problem == RangeProblem::None);
    if (!parse.range)
        return;
    EXPECT_EQ(parse.range->text, QString::fromLatin1(rc.text));
    for (double v : rc.alerting)
        EXPECT_TRUE(parse.range->alerts(c(v))) << v;
    for (double v : rc.quiet)
        EXPECT_FALSE(parse.range->alerts(c(v))) << v;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Range,
    testing::Values(RangeCase {"EndAloneMeansFromZero", "10", RangeProblem::None, {-0.0001, 10.0001}, {0, 5, 10}},
                    RangeCase {"NoEndIsInfinity", "10:", RangeProblem::None, {9.9999, -5}, {10, 1e9}},
                    RangeCase {"TildeIsMinusInfinity", "~:28", RangeProblem::None, {28.0001}, {28, -273, -1e9}},
                    RangeCase {"BothEnds", "36.5:37.5", RangeProblem::None, {36.4999, 37.5001}, {36.5, 37, 37.5}},
                    RangeCase {"NegativeEnds", "~:-15", RangeProblem::None, {-14.9999, 0}, {-15, -40}},
                    RangeCase {"AtAlertsInsideWithTheEnds", "@10:20", RangeProblem::None, {10, 15, 20},
                               {9.9999, 20.0001}},
                    RangeCase {"EmptyStartIsZero", ":5", RangeProblem::None, {-1, 6}, {0, 5}},
                    RangeCase {"Empty", "", RangeProblem::Empty, {}, {}},
                    RangeCase {"OnlyAt", "@", RangeProblem::Empty, {}, {}},
                    RangeCase {"NegativeEndAloneIsBelowZero", "-15", RangeProblem::StartAfterEnd, {}, {}},
                    RangeCase {"StartAfterEnd", "20:10", RangeProblem::StartAfterEnd, {}, {}},
                    RangeCase {"LettersAtTheStart", "a:10", RangeProblem::BadStart, {}, {}},
                    RangeCase {"LettersAtTheEnd", "10:b", RangeProblem::BadEnd, {}, {}},
                    RangeCase {"TildeAtTheEnd", "10:~", RangeProblem::BadEnd, {}, {}},
                    RangeCase {"CommaForAPoint", "36,5:37", RangeProblem::BadStart, {}, {}},
                    RangeCase {"FiveDecimals", "1.23456", RangeProblem::BadEnd, {}, {}},
                    RangeCase {"Blanks", " 10", RangeProblem::BadEnd, {}, {}},
                    RangeCase {"ThreeParts", "1:2:3", RangeProblem::TooManyColons, {}, {}},
                    RangeCase {"HugeNumber", "99999999999999999999", RangeProblem::BadEnd, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The state machine ----

// One step: a reading at a time, or (no value) no current reading.
struct Step {
    qint64 seconds;
    std::optional<double> value;
    ReadingState expected;
};

struct JudgeCase {
    const char* name;
    const char* warning;
    const char* critical;
    double hysteresis;
    qint64 holdSeconds;
    std::vector<Step> steps;
};
void PrintTo(const JudgeCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr ReadingState Ok = ReadingState::Ok;
constexpr ReadingState Warn = ReadingState::Warning;
constexpr ReadingState Crit = ReadingState::Critical;
constexpr ReadingState Unknown = ReadingState::Unknown;

class Judge : public testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, GivesTheStatesOfTheSequence)
{
    const JudgeCase& jc = GetParam();
    Thresholds t;
    if (*jc.warning)
        t.warning = parseAlertRange(QString::fromLatin1(jc.warning)).range;
    if (*jc.critical)
        t.critical = parseAlertRange(QString::fromLatin1(jc.critical)).range;
    t.hysteresis = c(jc.hysteresis);
    t.holdMs = jc.holdSeconds * 1000;
    StateJudge judge(t);
    EXPECT_EQ(judge.state(), Unknown);
    ReadingState before = judge.state();
    for (const Step& step : jc.steps) {
        const qint64 at = 1797125025000 + step.seconds * 1000;
        const bool changed = step.value ? judge.judge(c(*step.value), at)
                                        : judge.noCurrentReading(StateReason::Cause::Stale, at);
        EXPECT_EQ(judge.state(), step.expected) << "at " << step.seconds << " s";
        if (judge.state() != before) {
            EXPECT_TRUE(changed) << "at " << step.seconds << " s";
            EXPECT_EQ(judge.reason().sinceUtcMs, at) << "at " << step.seconds << " s";
        }
        before = judge.state();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Judge,
    testing::Values(
        JudgeCase {"ServerRoomWarnsAndClearsWithHysteresis", "~:28", "~:32", 0.5, 0,
                   {{0, 25, Ok}, {1, 28, Ok}, {2, 28.1, Warn}, {3, 27.8, Warn}, {4, 27.5, Ok}, {5, 32.1, Crit},
                    {6, 31.8, Crit}, {7, 31.5, Warn}, {8, 27.4, Ok}}},
        JudgeCase {"FlappingAroundTheThresholdIsOneWarning", "~:28", "", 1, 0,
                   {{0, 27.9, Ok}, {1, 28.2, Warn}, {2, 27.9, Warn}, {3, 28.3, Warn}, {4, 27.8, Warn},
                    {5, 28.1, Warn}, {6, 27.1, Warn}, {7, 27, Ok}}},
        JudgeCase {"FallingFromCriticalStraightToOk", "~:28", "~:32", 0.5, 0,
                   {{0, 33, Crit}, {1, 20, Ok}}},
        JudgeCase {"HoldDelaysEachWorseState", "~:28", "~:32", 0.5, 10,
                   {{0, 29, Ok}, {5, 29, Ok}, {10, 29, Warn}, {11, 33, Warn}, {20, 33, Warn}, {21, 33, Crit}}},
        JudgeCase {"ABounceStartsTheHoldAgain", "~:28", "", 0.5, 10,
                   {{0, 29, Ok}, {5, 27, Ok}, {8, 29, Ok}, {17, 29, Ok}, {18, 29, Warn}}},
        JudgeCase {"BetterStatesNeedNoHold", "~:28", "", 0.5, 10,
                   {{0, 29, Ok}, {10, 29, Warn}, {11, 20, Ok}}},
        JudgeCase {"FreezerWarmingUp", "~:-15", "~:-10", 0.5, 0,
                   {{0, -18, Ok}, {1, -15, Ok}, {2, -14.9, Warn}, {3, -9.5, Crit}, {4, -10.4, Crit},
                    {5, -10.5, Warn}, {6, -15.6, Ok}}},
        JudgeCase {"IncubatorOnBothSides", "36.5:37.5", "", 0.2, 0,
                   {{0, 37, Ok}, {1, 36.4, Warn}, {2, 36.6, Warn}, {3, 36.7, Ok}, {4, 37.6, Warn}, {5, 37.3, Ok}}},
        JudgeCase {"AtRangeAlertsInsideAndLeavesWithTheMarginOutside", "", "@10:20", 0.5, 0,
                   {{0, 5, Ok}, {1, 10, Crit}, {2, 20.4, Crit}, {3, 20.6, Ok}, {4, 9.6, Ok}, {5, 15, Crit},
                    {6, 9.6, Crit}, {7, 9.4, Ok}}},
        JudgeCase {"NoCurrentReadingIsUnknownThenJudgingStartsAgainFromOk", "~:28", "", 0.5, 5,
                   {{0, 29, Ok}, {5, 29, Warn}, {30, std::nullopt, Unknown}, {31, 29, Ok}, {36, 29, Warn}}},
        JudgeCase {"UnknownEndsWithTheNextReading", "~:28", "~:32", 0.5, 0,
                   {{0, std::nullopt, Unknown}, {1, 33, Crit}, {2, std::nullopt, Unknown}, {3, 20, Ok}}},
        JudgeCase {"WithoutThresholdsOkWhileCurrent", "", "", 0.5, 0,
                   {{0, 1e6, Ok}, {1, -273, Ok}, {2, std::nullopt, Unknown}, {3, 20, Ok}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JudgeReason, SaysWhichThresholdWhichEndAndSinceWhen)
{
    Thresholds t;
    t.warning = parseAlertRange(u"36.5:37.5").range;
    t.critical = parseAlertRange(u"35:39").range;
    t.hysteresis = c(0.2);
    StateJudge judge(t);
    EXPECT_TRUE(judge.judge(c(37), 1000));
    EXPECT_EQ(judge.reason().cause, StateReason::Cause::Within);
    EXPECT_FALSE(judge.judge(c(37.1), 2000)) << "a new value in the same state is no change";
    EXPECT_EQ(judge.reason().sinceUtcMs, 1000);

    EXPECT_TRUE(judge.judge(c(36.3), 3000));
    EXPECT_EQ(judge.reason().cause, StateReason::Cause::Past);
    EXPECT_EQ(judge.reason().range, QStringLiteral("36.5:37.5"));
    EXPECT_EQ(judge.reason().side, -1);
    EXPECT_EQ(judge.reason().value, c(36.3));

    EXPECT_TRUE(judge.judge(c(39.5), 4000));
    EXPECT_EQ(judge.state(), ReadingState::Critical);
    EXPECT_EQ(judge.reason().range, QStringLiteral("35:39"));
    EXPECT_EQ(judge.reason().side, 1);
    EXPECT_EQ(judge.reason().sinceUtcMs, 4000);

    EXPECT_TRUE(judge.noCurrentReading(StateReason::Cause::NotPolled, 5000));
    EXPECT_FALSE(judge.noCurrentReading(StateReason::Cause::NotPolled, 6000));
    EXPECT_TRUE(judge.noCurrentReading(StateReason::Cause::Stale, 7000)) << "another cause is a change";
    EXPECT_EQ(judge.reason().sinceUtcMs, 5000) << "unknown since it began";
    EXPECT_FALSE(judge.reason().value.has_value());
}

} // namespace
