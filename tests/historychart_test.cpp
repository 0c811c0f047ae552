// The history's chart: the ticks of its time axis at round local times
// (across midnight and the changes of summer time), value labels that say
// the value they stand at, the lines that stop where there were no readings,
// and the thresholds; the window on the offscreen platform, fed directly.
#include "history.h"
#include "historywindow.h"
#include "qt_printers.h"
#include "reading_fixtures.h"

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTest>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <ctime>

using namespace zelvitor;
using testsupport::makeReading;

namespace {

// Times in these tests are milliseconds since the epoch, the unit QDateTime::toMSecsSinceEpoch
// gives and that timeTicks takes and returns.
constexpr qint64 kSecond = 1000;
constexpr qint64 kHour = 3600 * kSecond;

// The local time zone set by TZ for the time of a test.
class LocalZone {
public:
    // Saves the old TZ and whether it was set at all, then sets the new zone and calls tzset so
    // the C library's local time follows it from here on.
    explicit LocalZone(const char* zone)
        : saved_(qgetenv("TZ"))
        , had_(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        ::tzset();
    }
    // Puts TZ back as it was found, unset if it had not been set, and calls tzset again so later
    // tests do not run in this test's zone.
    ~LocalZone()
    {
        if (had_)
            qputenv("TZ", saved_);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    QByteArray saved_;
    // Needed beside saved_ because qgetenv gives an empty array both for an unset TZ and for an
    // empty one.
    bool had_;
};

// An ISO text without an offset is read as local time, so this gives a different instant under
// each zone and must run after the LocalZone of the test is made; an unreadable text fails the
// test but still returns a number.
qint64 localTime(const char* iso)
{
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    EXPECT_TRUE(t.isValid()) << iso;
    return t.toMSecsSinceEpoch();
}

// ---- Time ticks ----

struct TickCase {
    const char* name;
    const char* zone;
    const char* from; // local time
    const char* to;
    // Pixels of the time axis the ticks must fit in.
    int widthPx;
    TimeTicks::Unit unit;
    // The step is count units, for example Hour with 3 for a tick every three hours.
    int count;
    // Labels in time order: a time of day, "MM-dd" at a local midnight, or "yyyy-MM" for months.
    QStringList labels;
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const TickCase& c, std::ostream* os)
{
    *os << c.name;
}

class TimeTickChoice : public testing::TestWithParam<TickCase> {};

TEST_P(TimeTickChoice, RoundLocalTimesForTheSpanAndTheWidth)
{
    const TickCase& c = GetParam();
    const LocalZone zone(c.zone);
    const qint64 from = localTime(c.from);
    const qint64 to = localTime(c.to);
    // The last argument is the pixel width of one digit, the same 8 used for the spacing check
    // below.
    const TimeTicks ticks = timeTicks(from, to, c.widthPx, 8);
    EXPECT_EQ(int(ticks.unit), int(c.unit));
    EXPECT_EQ(ticks.count, c.count);
    EXPECT_EQ(ticks.labels, c.labels);
    // Asserted, not expected, because the loop below indexes the labels by the index of each time.
    ASSERT_EQ(ticks.timesUtcMs.size(), size_t(ticks.labels.size()));
    for (size_t i = 0; i < ticks.timesUtcMs.size(); ++i) {
        const qint64 t = ticks.timesUtcMs[i];
        EXPECT_GE(t, from);
        EXPECT_LE(t, to);
        if (i > 0) { // strictly later: a label that comes twice is another time
            EXPECT_GT(t, ticks.timesUtcMs[i - 1]) << ticks.labels[qsizetype(i)].toStdString();
        }
        // Each label is the local time it stands at.
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(t);
        const QString label = ticks.labels[qsizetype(i)];
        // A time label is checked as the start of the full local time, so "14:04" matches
        // 14:04:00.000 and "14:07:31.500" matches to the millisecond; month labels such as
        // "2026-10" are seven characters long and are left unchecked.
        if (label.contains(u':')) {
            EXPECT_TRUE(local.toString(QStringLiteral("HH:mm:ss.zzz")).startsWith(label)) << label.toStdString();
        } else if (label.size() == 5) {
            EXPECT_EQ(local.toString(QStringLiteral("MM-dd")), label);
        }
    }
    // Labels apart by at least four digits' room.
    if (ticks.timesUtcMs.size() >= 2) {
        // The step in pixels must hold the label and four more digits: in TwoMinutesInTen, 700 px
        // over 600000 ms puts 120000 ms at 140 px, while "14:04" needs (5 + 4) * 8 = 72 px.
        const double pxPerMs = double(c.widthPx) / double(to - from);
        EXPECT_GE(double(ticks.stepMs()) * pxPerMs, double(ticks.labels.front().size() + 4) * 8);
    }
}

using U = TimeTicks::Unit;
INSTANTIATE_TEST_SUITE_P(
    Table, TimeTickChoice,
    testing::Values(
        TickCase{"HalfASecondInTwoSeconds", "UTC", "2026-12-13T14:07:30.800", "2026-12-13T14:07:32.800", 700,
                 U::Millisecond, 500,
                 {"14:07:31.000", "14:07:31.500", "14:07:32.000", "14:07:32.500"}},
        TickCase{"TenSecondsInAMinute", "UTC", "2026-12-13T14:06:31", "2026-12-13T14:07:31", 700, U::Second, 10,
                 {"14:06:40", "14:06:50", "14:07:00", "14:07:10", "14:07:20", "14:07:30"}},
        TickCase{"TwoMinutesInTen", "UTC", "2026-12-13T14:03:30", "2026-12-13T14:13:30", 700, U::Minute, 2,
                 {"14:04", "14:06", "14:08", "14:10", "14:12"}},
        TickCase{"TenMinutesInAnHour", "Europe/Prague", "2026-12-13T13:07:31", "2026-12-13T14:07:31", 700,
                 U::Minute, 10, {"13:10", "13:20", "13:30", "13:40", "13:50", "14:00"}},
        TickCase{"ThreeHoursInADayWithTheDateAtMidnight", "Europe/Prague", "2026-12-12T14:07:31",
                 "2026-12-13T14:07:31", 700, U::Hour, 3,
                 {"15:00", "18:00", "21:00", "12-13", "03:00", "06:00", "09:00", "12:00"}},
        TickCase{"TwelveHoursInANarrowDay", "Europe/Prague", "2026-12-12T14:07:31", "2026-12-13T14:07:31", 200,
                 U::Hour, 12, {"12-13", "12:00"}},
        TickCase{"DaysInAWeek", "Europe/Prague", "2026-12-06T14:07:31", "2026-12-13T14:07:31", 700, U::Day, 1,
                 {"12-07", "12-08", "12-09", "12-10", "12-11", "12-12", "12-13"}},
        TickCase{"EveryOtherDayWhenNarrow", "Europe/Prague", "2026-12-06T14:07:31", "2026-12-13T14:07:31", 300,
                 U::Day, 2, {"12-07", "12-09", "12-11", "12-13"}},
        TickCase{"MondaysInAMonth", "Europe/Prague", "2026-11-13T00:00:00", "2026-12-13T00:00:00", 400, U::Day, 7,
                 {"11-16", "11-23", "11-30", "12-07"}},
        TickCase{"MonthsInAQuarter", "Europe/Prague", "2026-09-13T00:00:00", "2026-12-13T00:00:00", 700, U::Month,
                 1, {"2026-10", "2026-11", "2026-12"}},
        // Summer time begins: 02:00 is 03:00; the hours that are there.
        TickCase{"HoursWhenTheClockGoesForward", "Europe/Prague", "2026-03-29T00:00:00", "2026-03-29T06:00:00", 400,
                 U::Hour, 1, {"03-29", "01:00", "03:00", "04:00", "05:00", "06:00"}},
        // Summer time ends: 02:00 comes twice, an hour apart.
        TickCase{"HoursWhenTheClockGoesBack", "Europe/Prague", "2026-10-25T00:00:00", "2026-10-25T06:00:00", 560,
                 U::Hour, 1, {"10-25", "01:00", "02:00", "02:00", "03:00", "04:00", "05:00", "06:00"}},
        // Six hours by the clock: 06:00 is five hours after midnight that day.
        TickCase{"SixHoursAcrossTheChange", "Europe/Prague", "2026-03-28T12:00:00", "2026-03-30T00:00:00", 600,
                 U::Hour, 6, {"12:00", "18:00", "03-29", "06:00", "12:00", "18:00", "03-30"}},
        // A zone a quarter of an hour off: round by its own clock.
        TickCase{"QuarterHourZone", "Asia/Kathmandu", "2026-12-13T13:07:31", "2026-12-13T14:07:31", 700, U::Minute,
                 10, {"13:10", "13:20", "13:30", "13:40", "13:50", "14:00"}}),
    [](const auto& info) { return std::string(info.param.name); });

// On 2026-03-29 the Prague clock skips from 02:00 to 03:00, so ticks rounded by the local clock
// are not evenly spaced in UTC; index 2 is the "03-29" midnight tick and index 3 is 06:00.
TEST(TimeTicks, SixHourTicksAcrossTheChangeAreFiveRealHoursApartThatNight)
{
    const LocalZone zone("Europe/Prague");
    // Called without the digit width, so this relies on the default that timeTicks provides.
    const TimeTicks ticks = timeTicks(localTime("2026-03-28T12:00:00"), localTime("2026-03-30T00:00:00"), 600);
    ASSERT_EQ(ticks.timesUtcMs.size(), 7u);
    EXPECT_EQ(ticks.timesUtcMs[3] - ticks.timesUtcMs[2], 5 * kHour); // 00:00 CET to 06:00 CEST
    // After the change the ticks are six real hours apart again, 06:00 to 12:00 CEST.
    EXPECT_EQ(ticks.timesUtcMs[4] - ticks.timesUtcMs[3], 6 * kHour);
}

// ---- Value ticks ----

struct DecimalsCase {
    const char* name;
    double interval;
    int decimals;
};

void PrintTo(const DecimalsCase& c, std::ostream* os)
{
    *os << c.name;
}

class LabelDecimals : public testing::TestWithParam<DecimalsCase> {};

TEST_P(LabelDecimals, AsManyAsTheIntervalNeeds)
{
    EXPECT_EQ(labelDecimals(GetParam().interval), GetParam().decimals);
}

INSTANTIATE_TEST_SUITE_P(Table, LabelDecimals,
                         testing::Values(DecimalsCase{"Tenth", 0.1, 1}, DecimalsCase{"Quarter", 0.25, 2},
                                         DecimalsCase{"Half", 0.5, 1}, DecimalsCase{"One", 1, 0},
                                         DecimalsCase{"Two", 2, 0}, DecimalsCase{"Five", 5, 0},
                                         DecimalsCase{"TwoAndAHalf", 2.5, 1}, DecimalsCase{"Twentieth", 0.05, 2},
                                         DecimalsCase{"Ten", 10, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A range to cover and the height it is drawn in, with the interval and the rounded range expected
// for them.
struct ValueTickCase {
    const char* name;
    double low;
    double high;
    int heightPx;
    double interval;
    double min;
    double max;
};

void PrintTo(const ValueTickCase& c, std::ostream* os)
{
    *os << c.name;
}

class ValueTickChoice : public testing::TestWithParam<ValueTickCase> {};

TEST_P(ValueTickChoice, NiceIntervalAndRangeOnItsMultiples)
{
    const ValueTickCase& c = GetParam();
    const ValueTicks t = valueTicks(c.low, c.high, c.heightPx);
    EXPECT_DOUBLE_EQ(t.interval, c.interval);
    EXPECT_NEAR(t.min, c.min, 1e-9);
    EXPECT_NEAR(t.max, c.max, 1e-9);
    // The decimals come from the chosen interval, so the labels agree with labelDecimals.
    EXPECT_EQ(t.decimals, labelDecimals(c.interval));
    // The rounded range may only grow, so every reading stays on the chart.
    EXPECT_LE(t.min, c.low);
    EXPECT_GE(t.max, c.high);
    // At most one interval per 28 px, by integer division: 120 px allows 4 quarters of 0..1, and
    // 300 px allows 10 tenths.
    EXPECT_LE((t.max - t.min) / t.interval, c.heightPx / 28 + 1e-9);
}

// OneValueOnly has low equal to high, and the table expects a range of one degree centred on it,
// 21.5 to 22.5 in tenths.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueTickChoice,
    testing::Values(ValueTickCase{"EmptyChartInQuarters", 0, 1, 120, 0.25, 0, 1},
                    ValueTickCase{"EmptyChartInTenths", 0, 1, 300, 0.1, 0, 1},
                    ValueTickCase{"FlatLineInTenths", 21.02, 21.58, 300, 0.1, 21.0, 21.6},
                    ValueTickCase{"HalvesRoundedOut", 20.2, 22.9, 200, 0.5, 20.0, 23.0},
                    ValueTickCase{"TwosRoundedOut", 17, 25, 150, 2, 16, 26},
                    ValueTickCase{"FivesAcrossZero", -20, 40, 400, 5, -20, 40},
                    ValueTickCase{"OneValueOnly", 22, 22, 300, 0.1, 21.5, 22.5}),
    [](const auto& info) { return std::string(info.param.name); });

struct SpanCase {
    const char* name;
    double low;
    double high;
    std::vector<double> thresholds;
    double from;
    double to;
};

void PrintTo(const SpanCase& c, std::ostream* os)
{
    *os << c.name;
}

class ValueSpan : public testing::TestWithParam<SpanCase> {};

// valueSpan widens the readings' range only to take in thresholds close enough to them, so far
// thresholds do not squash the curve.
TEST_P(ValueSpan, TakesInTheThresholdsNearTheReadingsOnly)
{
    const SpanCase& c = GetParam();
    const auto [from, to] = valueSpan(c.low, c.high, c.thresholds);
    EXPECT_DOUBLE_EQ(from, c.from);
    EXPECT_DOUBLE_EQ(to, c.to);
}

// The reach is the spread of the readings, but at least one degree: with 20 to 22, 24 is taken and
// 24.01 is not; with 21 to 21.2, 22.2 is taken and 19 is not; with 10 to 30, -5 and 45 are taken
// but -15 and 60 are not.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueSpan,
    testing::Values(SpanCase{"NoThresholds", 20, 22, {}, 20, 22},
                    SpanCase{"WithinTheReadings", 20, 22, {21}, 20, 22},
                    SpanCase{"AboveWithinTheSpread", 20, 22, {24}, 20, 24},
                    SpanCase{"BelowWithinTheSpread", 20, 22, {18.5}, 18.5, 22},
                    SpanCase{"FarAboveLeftOff", 20, 22, {24.01, 50}, 20, 22},
                    SpanCase{"FlatReadingsReachOneDegree", 21, 21.2, {22.2, 19}, 21, 22.2},
                    SpanCase{"NearAndFarOnBothSides", 10, 30, {-15, -5, 45, 60}, -5, 45}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The window ----

class HistoryChart : public testing::Test {
protected:
    // The C locale makes numbers print and parse with a point; TearDown resets it because one test
    // switches the default locale to Czech.
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // A reading `seconds` after a fixed time.
    void add(double seconds, double celsius)
    {
        // Both values are rounded rather than truncated, so 0.3 s gives 300 ms and 20.2 gives
        // 202000, scaled by 10000.
        history->add(makeReading(testsupport::kSomeTime + qint64(std::llround(seconds * 1000)),
                                 qint64(std::llround(celsius * 10000))));
    }
    // Builds a new window over the current history on each call, replacing any earlier one, and
    // redraws once it is exposed so the chart is drawn at its real size.
    HistoryWindow& shown()
    {
        window = std::make_unique<HistoryWindow>(*history);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->redraw(); // with the chart laid out
        return *window;
    }
    // Every series of the given type with that object name; several series share the name
    // "readingLine", one for each run.
    template <typename Series>
    std::vector<Series*> series(const char* name) const
    {
        std::vector<Series*> all;
        for (QAbstractSeries* s : window->chart()->series())
            if (auto* found = qobject_cast<Series*>(s); found && s->objectName() == QLatin1String(name))
                all.push_back(found);
        return all;
    }
    // The number of points of each line that has any, in time order.
    std::vector<int> lineLengths() const
    {
        std::vector<int> lengths;
        for (QLineSeries* line : series<QLineSeries>("readingLine"))
            if (line->count() > 0)
                lengths.push_back(int(line->count()));
        return lengths;
    }
    // Takes the first series named "readingDots", which is expected to hold every lone reading.
    int dotCount() const { return int(series<QScatterSeries>("readingDots").front()->count()); }

    // A history of its own, without a window.
    void fresh()
    {
        window.reset();
        history = std::make_unique<ReadingHistory>();
    }

    std::unique_ptr<ReadingHistory> history = std::make_unique<ReadingHistory>();
    std::unique_ptr<HistoryWindow> window;
};

// Times in seconds after the fixed time.
struct GapCase {
    const char* name;
    std::vector<double> seconds; // readings, 20 °C and up
    std::vector<double> breaks;  // the port closed
    std::vector<int> lines;      // points of each line
    // How many readings are drawn alone as dots.
    int dots;
};

void PrintTo(const GapCase& c, std::ostream* os)
{
    *os << c.name;
}

class HistoryGapsDrawn : public HistoryChart, public testing::WithParamInterface<GapCase> {};

// Every reading is drawn once, either as a point of a line or as a dot, so line lengths and dots
// add up to the readings given.
TEST_P(HistoryGapsDrawn, EachRunOfJoinedReadingsIsALineAndALoneOneADot)
{
    const GapCase& c = GetParam();
    // Breaks and readings are merged in time order: each break earlier than the next reading is
    // added first, so a break at 2.5 falls between the readings at 2 and 3, and a break after the
    // last reading is never added.
    auto nextBreak = c.breaks.begin();
    for (size_t i = 0; i < c.seconds.size(); ++i) {
        for (; nextBreak != c.breaks.end() && *nextBreak < c.seconds[i]; ++nextBreak)
            history->addBreak(testsupport::kSomeTime + qint64(*nextBreak * 1000));
        // Each reading is a degree warmer than the one before, so no two readings share a value.
        add(c.seconds[i], 20 + double(i));
    }
    shown();
    EXPECT_EQ(lineLengths(), c.lines);
    EXPECT_EQ(dotCount(), c.dots);
    // Every reading is drawn once, as a point of a line or as a dot.
    int drawn = dotCount();
    for (int n : lineLengths())
        drawn += n;
    EXPECT_EQ(drawn, int(c.seconds.size()));
}

// In these tables a gap of 100 s or more between readings ends a line and a gap of 1 s does not;
// in ALoneReadingIsADot, 0 and 1 make a line, 300 stands alone as a dot, and 600 and 601 make a
// second line.
INSTANTIATE_TEST_SUITE_P(
    Table, HistoryGapsDrawn,
    testing::Values(GapCase{"JoinedReadingsAreOneLine", {0, 1, 2, 3}, {}, {4}, 0},
                    GapCase{"AQuietSensorStopsTheLine", {0, 1, 2, 200, 201}, {}, {3, 2}, 0},
                    GapCase{"APortClosedStopsTheLine", {0, 1, 2, 3, 4}, {2.5}, {3, 2}, 0},
                    GapCase{"ALoneReadingIsADot", {0, 1, 300, 600, 601}, {}, {2, 2}, 1},
                    GapCase{"OneReadingOnlyIsADot", {0}, {}, {}, 1},
                    GapCase{"ReadingsEachAloneAreDots", {0, 100, 200, 300}, {}, {}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryChart, BeyondTheMostLinesTheShortestRunsAreDots)
{
    // 150 runs of two readings, each longer than the one before, two
    // minutes apart; in time order the longest and the shortest alternate.
    const int runs = HistoryWindow::kMaxLines + 50;
    double at = 0;
    for (int i = 0; i < runs; ++i) {
        // For an even number of runs, k takes each value from 1 to runs once: i = 0, 1, 2, 3 give
        // 1, runs, 2, runs - 1, so the run lengths of k * 0.3 s alternate short and long, and at
        // 150 runs the longest is 45 s, well inside the 120 s between runs.
        const int k = i % 2 == 0 ? i / 2 + 1 : runs - i / 2;
        add(at, 20);
        add(at + k * 0.3, 21);
        at += 120;
    }
    shown();
    // Only the longest runs keep their lines, each of two points.
    EXPECT_EQ(lineLengths(), std::vector<int>(size_t(HistoryWindow::kMaxLines), 2));
    EXPECT_EQ(dotCount(), 2 * 50);
    // No line is shorter than a run drawn as dots.
    double shortestLine = 1e300;
    for (QLineSeries* line : series<QLineSeries>("readingLine"))
        if (line->count() == 2)
            shortestLine = std::min(shortestLine, line->at(1).x() - line->at(0).x());
    const QScatterSeries* dots = series<QScatterSeries>("readingDots").front();
    for (qsizetype i = 0; i + 1 < dots->count(); i += 2)
        EXPECT_LE(dots->at(i + 1).x() - dots->at(i).x(), shortestLine);
}

struct ThresholdCase {
    const char* name;
    // Alert-range texts; an empty text means that kind of threshold is not set.
    const char* warning;
    const char* critical;
    TemperatureUnit thresholdUnit;
    TemperatureUnit shownUnit;
    std::vector<double> warningAt;  // in the unit shown
    std::vector<double> criticalAt;
    QString warningName;
    QString criticalName;
};

void PrintTo(const ThresholdCase& c, std::ostream* os)
{
    *os << c.name;
}

class ThresholdLines : public HistoryChart, public testing::WithParamInterface<ThresholdCase> {};

// Readings run from 20 to 21.8 °C.
TEST_P(ThresholdLines, AtEachFiniteEndInTheStatesColoursNamedInTheLegend)
{
    const ThresholdCase& c = GetParam();
    for (int i = 0; i < 10; ++i)
        add(i, 20 + i * 0.2); // 20 to 21.8 °C
    Thresholds t;
    // A non-empty text is parsed and only its range is kept.
    if (*c.warning)
        t.warning = parseAlertRange(QString::fromLatin1(c.warning)).range;
    if (*c.critical)
        t.critical = parseAlertRange(QString::fromLatin1(c.critical)).range;
    HistoryWindow& w = shown();
    // The shown unit is set before the thresholds, which are given in their own unit and
    // converted: 22 °C shows at 22 * 9 / 5 + 32 = 71.6 °F.
    w.setUnit(c.shownUnit);
    w.setThresholds(t, c.thresholdUnit);
    QApplication::processEvents(); // the legend shown
    const auto [from, to] = w.shownTimes();

    // The same checks run for both kinds of threshold: their levels, their colour, and their
    // legend names.
    for (const auto& [name, want, legend] : {std::tuple {"warningThreshold", c.warningAt, c.warningName},
                                             std::tuple {"criticalThreshold", c.criticalAt, c.criticalName}}) {
        SCOPED_TRACE(name);
        std::vector<double> at;
        QStringList named;
        for (QLineSeries* line : series<QLineSeries>(name)) {
            // Hidden threshold series are skipped; only visible ones count as drawn.
            if (!line->isVisible())
                continue;
            ASSERT_EQ(line->count(), 2);
            EXPECT_EQ(line->at(0).y(), line->at(1).y()); // level
            // Each threshold line is level and spans exactly the times shown.
            EXPECT_EQ(line->at(0).x(), double(from));    // across the times shown
            EXPECT_EQ(line->at(1).x(), double(to));
            at.push_back(line->at(0).y());
            // Labels of the visible legend markers only, across all lines of this kind.
            for (QLegendMarker* marker : w.chart()->legend()->markers(line))
                if (marker->isVisible())
                    named << marker->label();
            const QColor colour = line->pen().color();
            if (QLatin1String(name) == QLatin1String("warningThreshold"))
                EXPECT_EQ(colour, QColor(0xff, 0xb3, 0x00));
            else
                EXPECT_EQ(colour, QColor(0xc6, 0x28, 0x28));
        }
        ASSERT_EQ(at.size(), want.size());
        for (size_t i = 0; i < at.size(); ++i)
            EXPECT_NEAR(at[i], want[i], 1e-9);
        // At most one legend entry for each kind, naming both of its ends in a single label.
        EXPECT_EQ(named, legend.isEmpty() ? QStringList() : QStringList {legend});
    }
    // The legend is shown only when some threshold is set.
    EXPECT_EQ(w.chart()->legend()->isVisible(), t.any());
}

constexpr auto C = TemperatureUnit::Celsius;
constexpr auto F = TemperatureUnit::Fahrenheit;
// "~:22" has one finite end and "19:23" has two; a far end such as -40 or 60 still gets its line,
// and its legend label carries an arrow showing which way it lies off the chart.
INSTANTIATE_TEST_SUITE_P(
    Table, ThresholdLines,
    testing::Values(
        ThresholdCase{"None", "", "", C, C, {}, {}, {}, {}},
        ThresholdCase{"WarningAboveOnly", "~:22", "", C, C, {22}, {}, QStringLiteral("Warning 22 \u00B0C"), {}},
        ThresholdCase{"BothEndsOfBoth", "19:23", "18.5:23.5", C, C, {19, 23}, {18.5, 23.5},
                      QStringLiteral("Warning 19 \u00B0C / 23 \u00B0C"),
                      QStringLiteral("Critical 18.5 \u00B0C / 23.5 \u00B0C")},
        ThresholdCase{"InsideRange", "@19:21", "", C, C, {19, 21}, {},
                      QStringLiteral("Warning 19 \u00B0C / 21 \u00B0C"), {}},
        // Far from the readings: named with the way to it, off the chart.
        ThresholdCase{"FarCriticalOffTheChart", "~:22", "-40:60", C, C, {22}, {-40, 60},
                      QStringLiteral("Warning 22 \u00B0C"),
                      QStringLiteral("Critical -40 \u00B0C \u2193 / 60 \u00B0C \u2191")},
        ThresholdCase{"GivenInTheUnitShown", "~:72", "", F, F, {72}, {}, QStringLiteral("Warning 72 \u00B0F"), {}},
        ThresholdCase{"GivenInCelsiusShownInFahrenheit", "~:22", "", C, F, {71.6}, {},
                      QStringLiteral("Warning 71.6 \u00B0F"), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// With readings at 20 to 21.8, a warning at 23 is within the spread of 1.8 and the axis grows to
// reach it, while a warning at 40 is far and leaves the axis near the readings.
TEST_F(HistoryChart, ANearThresholdIsOnTheChartAFarOneLeavesTheCurveItsHeight)
{
    for (int i = 0; i < 10; ++i)
        add(i, 20 + i * 0.2); // 20 to 21.8 °C
    HistoryWindow& w = shown();
    auto* values = qobject_cast<QValueAxis*>(w.chart()->axes(Qt::Vertical).front());
    ASSERT_NE(values, nullptr);
    Thresholds t;
    t.warning = parseAlertRange(u"~:23").range;
    w.setThresholds(t, TemperatureUnit::Celsius);
    EXPECT_GE(values->max(), 23);
    // setThresholds replaces the earlier thresholds, so the axis no longer has to reach 23.
    t.warning = parseAlertRange(u"~:40").range;
    w.setThresholds(t, TemperatureUnit::Celsius);
    EXPECT_LT(values->max(), 25);
    EXPECT_LE(values->min(), 20);
}

// The labels of the value axis as the chart draws them: each says the
// value of its tick, in the locale's numbers.
TEST_F(HistoryChart, ValueLabelsSayTheValueTheyStandAt)
{
    // Czech writes decimals with a comma, so these labels must come from the locale and not from a
    // fixed format.
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::Czechia));
    // Three cases: no readings, a spread of 1.5 that gives fractional ticks, and a spread of 19
    // that gives whole ones.
    for (const auto& [name, low, high] : {std::tuple {"empty", 0.0, 0.0}, std::tuple {"quarters", 20.0, 21.5},
                                          std::tuple {"wholes", 12.0, 31.0}}) {
        SCOPED_TRACE(name);
        fresh();
        // The empty case has high 0 and adds no readings, so its chart draws the axis without
        // data.
        if (high > 0) {
            add(0, low);
            add(1, high);
        }
        HistoryWindow& w = shown();
        QApplication::processEvents(); // the labels laid out
        auto* values = qobject_cast<QValueAxis*>(w.chart()->axes(Qt::Vertical).front());
        ASSERT_NE(values, nullptr);
        const double interval = values->tickInterval();
        const int decimals = labelDecimals(interval);
        int labels = 0;
        bool fractions = false;
        // Reads the text items of the scene the chart is drawn in, as a user would see them,
        // rather than the axis settings.
        for (QGraphicsItem* item : w.findChild<QChartView*>()->scene()->items()) {
            auto* text = dynamic_cast<QGraphicsTextItem*>(item);
            if (!text || !text->isVisible())
                continue;
            bool number = false;
            // Times and titles do not parse as numbers in the locale and are skipped; every text
            // that does parse counts as a value label.
            const double value = QLocale().toDouble(text->toPlainText(), &number);
            if (!number)
                continue; // a time, a title
            ++labels;
            // Each label stands at a multiple of the interval and prints with exactly the
            // interval's decimals.
            EXPECT_NEAR(std::remainder(value, interval), 0, 1e-9) << text->toPlainText().toStdString();
            EXPECT_EQ(text->toPlainText(), QLocale().toString(value, 'f', decimals));
            // A comma appears only in fractional labels, so it shows whether the interval needs
            // decimals.
            fractions = fractions || text->toPlainText().contains(u',');
        }
        EXPECT_GE(labels, 3);
        EXPECT_EQ(fractions, decimals > 0) << interval;
    }
}

// The window's category axis must carry the same ticks timeTicks gives for its plot width and the
// digit width of its own label font.
TEST_F(HistoryChart, TimeAxisHasTheRoundTicksForTheTimesShown)
{
    const LocalZone zone("Europe/Prague");
    add(0, 20);
    HistoryWindow& w = shown();
    const qint64 from = localTime("2026-12-12T14:07:31");
    const qint64 to = localTime("2026-12-13T14:07:31");
    // The axis range must be exactly the times given, with no rounding.
    w.showTimes(from, to);
    auto* times = qobject_cast<QCategoryAxis*>(w.chart()->axes(Qt::Horizontal).front());
    ASSERT_NE(times, nullptr);
    EXPECT_EQ(times->min(), double(from));
    EXPECT_EQ(times->max(), double(to));
    const QStringList labels = times->categoriesLabels();
    EXPECT_TRUE(labels.contains(QStringLiteral("12-13"))) << labels.join(u' ').toStdString();
    const TimeTicks ticks = timeTicks(from, to, int(w.chart()->plotArea().width()),
                                      QFontMetrics(times->labelsFont()).horizontalAdvance(u'0'));
    EXPECT_EQ(labels, ticks.labels);
    for (size_t i = 0; i < ticks.timesUtcMs.size(); ++i)
        EXPECT_EQ(times->endValue(labels[qsizetype(i)]), double(ticks.timesUtcMs[i]));

    // The night the clock goes back has 02:00 twice: both ticks are there.
    const qint64 night = localTime("2026-10-25T00:00:00");
    const qint64 morning = localTime("2026-10-25T06:00:00");
    w.showTimes(night, morning);
    const TimeTicks hours = timeTicks(night, morning, int(w.chart()->plotArea().width()),
                                      QFontMetrics(times->labelsFont()).horizontalAdvance(u'0'));
    // The window is wide enough for hourly ticks, so all eight ticks of the six hours are
    // expected.
    ASSERT_EQ(hours.stepMs(), kHour);
    QStringList shown = times->categoriesLabels();
    ASSERT_EQ(shown.size(), 8);
    for (QString& label : shown)
        label.remove(QChar(0x200B)); // what makes the second one another label
    EXPECT_EQ(shown, (QStringList {"10-25", "01:00", "02:00", "02:00", "03:00", "04:00", "05:00", "06:00"}));
    // The two 02:00 categories are a real hour apart.
    EXPECT_EQ(times->endValue(times->categoriesLabels()[3]) - times->endValue(times->categoriesLabels()[2]),
              double(kHour));
}

} // namespace
