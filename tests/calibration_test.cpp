// The correction of readings and the units they are shown in: exact on the
// ten-thousandths, with one stated rounding, where double arithmetic would
// round otherwise; and the calibration as the options and the file give it.
#include "calibration.h"
#include "reading_printers.h"
#include "units.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zelvitor;

namespace {

Currency units(qint64 tenThousandths)
{
    return Currency::fromTenThousandths(tenThousandths);
}

Currency exact(const char* text)
{
    return *parseExactNumber(QString::fromLatin1(text));
}

// ---- Applying a calibration ----

struct ApplyCase {
    const char* name;
    const char* pairs; // as --calibrate takes them
    const char* raw;
    qint64 expected;   // ten-thousandths
};
void PrintTo(const ApplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class Apply : public testing::TestWithParam<ApplyCase> {};

TEST_P(Apply, CorrectsExactlyAndRoundsOnceTiesToEven)
{
    const CalibrationText made = calibrationFromPairs(QString::fromLatin1(GetParam().pairs));
    ASSERT_TRUE(made.calibration) << int(made.problem);
    const std::optional<Currency> corrected = made.calibration->apply(exact(GetParam().raw));
    ASSERT_TRUE(corrected);
    EXPECT_EQ(*corrected, units(GetParam().expected));
}

// The rows marked "double" give another last digit when computed in double
// arithmetic and rounded then.
INSTANTIATE_TEST_SUITE_P(
    Table, Apply,
    testing::Values(ApplyCase {"OnePairIsAnOffset", "20=20.35", "21.3717", 217217},
                    ApplyCase {"OnePairBelowZero", "-18=-21.2", "-18.5", -217000},
                    ApplyCase {"AtAPointItIsThatPoint", "0=0.1,100=100.3", "100", 1003000},
                    ApplyCase {"TieRoundsToEvenUpDouble", "0=0.1,100=100.3", "84.775", 850446},
                    ApplyCase {"TieRoundsToEvenDownDouble", "0=0.1,100=100.3", "16.725", 168584},
                    ApplyCase {"BetweenPointsDouble", "-20=-18.5,25=25.25", "18.925", 193438},
                    ApplyCase {"BeyondTheLastPointAlongTheLastLineDouble", "-20=-18.5,25=25.25", "25.2142",
                               254582},
                    ApplyCase {"BelowTheFirstPointAlongTheFirstLine", "0=1,10=12,20=22", "-10", -100000},
                    ApplyCase {"ThreePointsUseTheirOwnPairs", "0=1,10=12,20=22", "15", 170000},
                    ApplyCase {"PairsInAnyOrder", "20=22,0=1,10=12", "15", 170000},
                    ApplyCase {"TheZeroPeriodMarkerToo", "0=0.5", "999.99", 10004900}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Apply, AResultThatDoesNotFitIsNone)
{
    const CalibrationText made = calibrationFromPairs(u"0=0,0.0001=900000000000");
    ASSERT_TRUE(made.calibration);
    EXPECT_FALSE(made.calibration->apply(exact("900000")).has_value());
    EXPECT_TRUE(made.calibration->apply(exact("0.0001")).has_value());
}

// ---- Reading a calibration ----

struct TextCase {
    const char* name;
    bool file; // a file's content, else --calibrate pairs
    const char* text;
    CalibrationText::Problem problem;
    int line;
    Calibration::Problem points;
};
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class CalibrationInput : public testing::TestWithParam<TextCase> {};

TEST_P(CalibrationInput, IsTakenWholeOrRefusedWithWhereAndWhy)
{
    const TextCase& tc = GetParam();
    const QString text = QString::fromUtf8(tc.text);
    const CalibrationText made = tc.file ? calibrationFromFileText(text) : calibrationFromPairs(text);
    EXPECT_EQ(made.problem, tc.problem);
    EXPECT_EQ(made.line, tc.line);
    EXPECT_EQ(made.points.problem, tc.points);
    EXPECT_EQ(made.calibration.has_value(), tc.problem == CalibrationText::Problem::None);
}

using P = CalibrationText::Problem;
using Pts = Calibration::Problem;

INSTANTIATE_TEST_SUITE_P(
    Table, CalibrationInput,
    testing::Values(
        TextCase {"Pairs", false, "-18=-20.1, 0=0.2,20=20", P::None, 0, Pts::None},
        TextCase {"RepeatedPairIsTakenOnce", false, "0=0.2,0=0.2", P::None, 0, Pts::None},
        TextCase {"PairWithoutEquals", false, "0:0.2", P::BadPair, 0, Pts::None},
        TextCase {"PairWithTwoEquals", false, "0=0.2=1", P::BadPair, 0, Pts::None},
        TextCase {"NoNumber", false, "zero=0.2", P::BadNumber, 0, Pts::None},
        TextCase {"Empty", false, "", P::BadPair, 0, Pts::None},
        TextCase {"SameRawOtherTruth", false, "0=0.2,10=10,0=0.3", P::Points, 0, Pts::SameRawOtherTruth},
        TextCase {"NotRising", false, "0=0.2,10=10,20=9", P::Points, 0, Pts::NotRising},
        TextCase {"File", true, "# lab sensor 3\ndate 2026-11-02\ndue 2027-11-02\n-18 -20.1\n\n0 0.2  # ice\n20\t20\n",
                  P::None, 0, Pts::None},
        TextCase {"FileWithCrLf", true, "0 0.2\r\n20 20\r\n", P::None, 0, Pts::None},
        TextCase {"FileBadLine", true, "0 0.2\n20 twenty\n", P::BadNumber, 2, Pts::None},
        TextCase {"FileThreeFields", true, "0 0.2 1\n", P::BadPair, 1, Pts::None},
        TextCase {"FileBadDate", true, "date 2026-13-01\n0 0.2\n", P::BadDate, 1, Pts::None},
        TextCase {"FileTwoDueLines", true, "due 2027-01-01\ndue 2028-01-01\n0 0\n", P::RepeatedDate, 2, Pts::None},
        TextCase {"FileWithoutPoints", true, "# nothing yet\ndate 2026-11-02\n", P::Points, 0, Pts::NoPoints},
        TextCase {"FileNotRisingNamesTheLastPointLine", true, "0 1\n10 0\n", P::Points, 2, Pts::NotRising}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalibrationFile, KeepsItsDates)
{
    const CalibrationText made = calibrationFromFileText(u"date 2026-11-02\ndue 2027-11-02\n0 0.2\n");
    ASSERT_TRUE(made.calibration);
    EXPECT_EQ(made.calibration->date, QDate(2026, 11, 2));
    EXPECT_EQ(made.calibration->due, QDate(2027, 11, 2));
    EXPECT_EQ(made.calibration->points(), (std::vector<CalibrationPoint> {{units(0), units(2000)}}));
}

TEST(Offset, IsOnePointAtZero)
{
    const CalibrationText made = calibrationFromOffset(u"-0.35");
    ASSERT_TRUE(made.calibration);
    EXPECT_EQ(made.calibration->apply(exact("21.3717")), exact("21.0217"));
    EXPECT_EQ(calibrationFromOffset(u"-0,35").problem, P::BadNumber);
}

// ---- Units ----

struct UnitCase {
    const char* name;
    const char* celsius;
    TemperatureUnit unit;
    qint64 expected; // ten-thousandths in the unit
};
void PrintTo(const UnitCase& c, std::ostream* os)
{
    *os << c.name;
}

class Unit : public testing::TestWithParam<UnitCase> {};

TEST_P(Unit, ConvertsExactlyWithOneRounding)
{
    const UnitCase& uc = GetParam();
    const std::optional<Currency> converted = fromCelsius(exact(uc.celsius), uc.unit);
    ASSERT_TRUE(converted);
    EXPECT_EQ(*converted, units(uc.expected));
    // Back to Celsius within the rounding of the way there.
    const std::optional<Currency> back = toCelsius(*converted, uc.unit);
    ASSERT_TRUE(back);
    EXPECT_LE(std::abs(back->tenThousandths() - exact(uc.celsius).tenThousandths()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Unit,
    testing::Values(UnitCase {"MinusFortyIsTheSame", "-40", TemperatureUnit::Fahrenheit, -400000},
                    UnitCase {"FreezingF", "0", TemperatureUnit::Fahrenheit, 320000},
                    UnitCase {"BodyF", "37", TemperatureUnit::Fahrenheit, 986000},
                    UnitCase {"BoilingF", "100", TemperatureUnit::Fahrenheit, 2120000},
                    UnitCase {"AFifthOfATenThousandthRoundsUp", "21.3722", TemperatureUnit::Fahrenheit, 704700},
                    UnitCase {"AFifthOfATenThousandthRoundsDown", "0.0003", TemperatureUnit::Fahrenheit, 320005},
                    UnitCase {"NegativeRoundsToTheNearest", "-68.0851", TemperatureUnit::Fahrenheit, -905532},
                    UnitCase {"LargestFrameF", "144.6809", TemperatureUnit::Fahrenheit, 2924256},
                    UnitCase {"ZeroPeriodMarkerF", "999.99", TemperatureUnit::Fahrenheit, 18319820},
                    UnitCase {"LowestFrameF", "-54626025.5319", TemperatureUnit::Fahrenheit, -983268139574},
                    UnitCase {"FreezingK", "0", TemperatureUnit::Kelvin, 2731500},
                    UnitCase {"AbsoluteZeroK", "-273.15", TemperatureUnit::Kelvin, 0},
                    UnitCase {"BoilingK", "100", TemperatureUnit::Kelvin, 3731500},
                    UnitCase {"CelsiusIsAsItIs", "-68.0851", TemperatureUnit::Celsius, -680851}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Unit, NamesAndDisplayPatterns)
{
    EXPECT_EQ(unitFromName(u"f"), TemperatureUnit::Fahrenheit);
    EXPECT_EQ(unitFromName(u"K"), TemperatureUnit::Kelvin);
    EXPECT_FALSE(unitFromName(u"Fahrenheit").has_value());
    EXPECT_EQ(formatDigits(*fromCelsius(exact("21.3722"), TemperatureUnit::Fahrenheit),
                           displayPattern(TemperatureUnit::Fahrenheit), u","),
              QStringLiteral("70,47 \u00B0F"));
    EXPECT_EQ(formatDigits(*fromCelsius(exact("21.3722"), TemperatureUnit::Kelvin),
                           displayPattern(TemperatureUnit::Kelvin), u"."),
              QStringLiteral("294.52 K"));
}

} // namespace
