#include "conversions.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zelvitor;

namespace {

struct ParseCase {
    const char* name;
    const char16_t* text;
    double expected;
    friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

class NumericPrefixParse : public testing::TestWithParam<ParseCase> {};

TEST_P(NumericPrefixParse, GivesTheLeadingNumber)
{
    const ParseCase& c = GetParam();
    EXPECT_DOUBLE_EQ(parseNumericPrefix(QStringView(c.text)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumericPrefixParse,
    testing::Values(ParseCase{"LeadingZero", u"038", 38}, ParseCase{"BlankInside", u"1 2", 12},
                    ParseCase{"StopsAtLetter", u"12a", 12}, ParseCase{"NoNumber", u"abc", 0},
                    ParseCase{"Empty", u"", 0}, ParseCase{"TabsAndLineFeeds", u"\t1\n2 3", 123},
                    ParseCase{"CarriageReturnStops", u"1\r2", 1}, ParseCase{"Negative", u"-12.5", -12.5},
                    ParseCase{"PlusSign", u"+7", 7}, ParseCase{"SignAfterBlank", u" - 3", -3},
                    ParseCase{"SecondSignStops", u"--3", 0}, ParseCase{"SignAfterDigitStops", u"3-4", 3},
                    ParseCase{"PointOnlyOnce", u"1.2.3", 1.2}, ParseCase{"LeadingPoint", u".5", 0.5},
                    ParseCase{"CommaIsNotAPoint", u"2,5", 2}, ParseCase{"ExponentIsNotANumber", u"1e3", 1},
                    ParseCase{"HexIsNotANumber", u"0x10", 0}, ParseCase{"LoneSign", u"-", 0},
                    ParseCase{"LonePoint", u".", 0}, ParseCase{"ArabicIndicDigitStops", u"1\u0662", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumericPrefixParseLimits, TooManyDigitsGiveInfinityOrZero)
{
    const QString huge = QString(400, u'9');
    EXPECT_EQ(parseNumericPrefix(huge), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseNumericPrefix(QStringLiteral("-") + huge), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseNumericPrefix(QStringLiteral("0.") + QString(400, u'0') + QStringLiteral("1")), 0.0);
}

struct Int16Case {
    const char* name;
    double value;
    int expected;
    friend void PrintTo(const Int16Case& c, std::ostream* os) { *os << c.name; }
};

class RoundToInt16 : public testing::TestWithParam<Int16Case> {};

TEST_P(RoundToInt16, RoundsTiesToEven)
{
    EXPECT_EQ(roundToInt16(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, RoundToInt16,
                         testing::Values(Int16Case{"Whole", 2, 2}, Int16Case{"TieDownToEven", 2.5, 2},
                                         Int16Case{"TieUpToEven", 3.5, 4}, Int16Case{"NegativeTie", -2.5, -2},
                                         Int16Case{"BelowHalf", 2.4999, 2}, Int16Case{"AboveHalf", 2.5001, 3},
                                         Int16Case{"Top", 32767.4, 32767}, Int16Case{"Bottom", -32768.5, -32768}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RoundToInt16Failures, OutOfRangeFailsInsteadOfWrapping)
{
    for (double bad : {70000.0, 32767.5, -32769.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_THROW(roundToInt16(bad), Int16RangeError) << bad;
    try {
        roundToInt16(70000);
        FAIL();
    } catch (const ConversionError& e) {
        EXPECT_NE(std::string(e.what()).find("70000"), std::string::npos) << e.what();
    }
}

TEST(CurrencyFromDouble, NearestTenThousandth)
{
    EXPECT_EQ(Currency::fromDouble(38.29787234).tenThousandths(), 382979);
    EXPECT_EQ(Currency::fromDouble(-68.08510638).tenThousandths(), -680851);
    EXPECT_EQ(Currency::fromDouble(0.00005).tenThousandths(), 0); // tie to even
    EXPECT_EQ(Currency::fromDouble(1e14).tenThousandths(), 1000000000000000000);
}

TEST(CurrencyFromDouble, OutOfRangeFails)
{
    for (double bad : {1e15, -1e15, 1e300, std::nan(""), -std::numeric_limits<double>::infinity()})
        EXPECT_THROW(Currency::fromDouble(bad), CurrencyRangeError) << bad;
}

struct FormatCase {
    const char* name;
    std::int64_t units;
    const char16_t* pattern;
    const char16_t* decimalSign;
    const char16_t* expected;
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

class FormatDigits : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatDigits, WritesThePattern)
{
    const FormatCase& c = GetParam();
    EXPECT_EQ(formatDigits(Currency::fromTenThousandths(c.units), QStringView(c.pattern), QStringView(c.decimalSign)),
              QString::fromUtf16(c.expected));
}

constexpr const char16_t* kDegrees = u"###.## \u00B0C";
constexpr const char16_t* kWhole = u"##################";

INSTANTIATE_TEST_SUITE_P(
    Table, FormatDigits,
    testing::Values(
        FormatCase{"DropsTrailingZero", 382979, kDegrees, u".", u"38.3 \u00B0C"},
        FormatCase{"WholeKeepsPoint", 230000, kDegrees, u".", u"23. \u00B0C"},
        FormatCase{"NoIntegerPart", 5000, kDegrees, u".", u".5 \u00B0C"},
        FormatCase{"Zero", 0, kDegrees, u".", u". \u00B0C"},
        FormatCase{"Negative", -680851, kDegrees, u".", u"-68.09 \u00B0C"},
        FormatCase{"CzechComma", 382979, kDegrees, u",", u"38,3 \u00B0C"},
        FormatCase{"TieAwayFromZero", 679150, kDegrees, u".", u"67.92 \u00B0C"},
        FormatCase{"NegativeTieAwayFromZero", -679150, kDegrees, u".", u"-67.92 \u00B0C"},
        FormatCase{"BelowTie", 679149, kDegrees, u".", u"67.91 \u00B0C"},
        FormatCase{"RoundsUpIntoInteger", 9999950, kDegrees, u".", u"1000. \u00B0C"},
        FormatCase{"IntegerWiderThanPlaceholders", 123456780000, kDegrees, u".", u"12345678. \u00B0C"},
        FormatCase{"NegativeRoundingToZeroHasNoSign", -49, kDegrees, u".", u". \u00B0C"},
        FormatCase{"Marker", 9999900, kDegrees, u".", u"999.99 \u00B0C"},
        FormatCase{"Largest", std::numeric_limits<std::int64_t>::max(), kDegrees, u".",
                   u"922337203685477.58 \u00B0C"},
        FormatCase{"Smallest", std::numeric_limits<std::int64_t>::min(), kDegrees, u".",
                   u"-922337203685477.58 \u00B0C"},
        FormatCase{"WholePatternRounds", 123456785000, kWhole, u".", u"12345679"},
        FormatCase{"WholePatternZeroIsEmpty", 0, kWhole, u".", u""},
        FormatCase{"FourDecimals", 12345, u"#.####", u".", u"1.2345"},
        FormatCase{"LiteralsStayInPlace", 15000, u"T=#.# x", u".", u"T=1.5 x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Substring, OneBasedAndClipped)
{
    EXPECT_EQ(substring(u"200000100000001", 4, 3), u"000");
    EXPECT_EQ(substring(u"abcde", 4, 3), u"de");
    EXPECT_TRUE(substring(u"abc", 5, 3).isEmpty());
    EXPECT_TRUE(substring(u"abc", 0, 3).isEmpty());
}

struct NumberCase {
    const char* text;
    std::optional<qint64> units;
};

TEST(ExactNumber, TakesSignDigitsAndUpToFourDecimals)
{
    const NumberCase cases[] = {
        {"0", 0}, {"-15", -150000}, {"+2.5", 25000}, {".5", 5000}, {"5.", 50000}, {"36.1234", 361234},
        {"36.12345", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt}, {".", std::nullopt},
        {"1e3", std::nullopt}, {"1,5", std::nullopt}, {" 1", std::nullopt}, {"922337203685477", std::nullopt},
        {"92233720368547", 922337203685470000},
    };
    for (const NumberCase& nc : cases) {
        const std::optional<Currency> n = parseExactNumber(QString::fromLatin1(nc.text));
        ASSERT_EQ(n.has_value(), nc.units.has_value()) << nc.text;
        if (n) {
            EXPECT_EQ(n->tenThousandths(), *nc.units) << nc.text;
        }
    }
}

} // namespace
