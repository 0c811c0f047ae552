/*
 * Checks frame decoding against a table. Each case decodes one frame twice, once with "." and once
 * with "," as the decimal sign, and expects both calls to succeed with matching texts or both to
 * fail. A second test checks the raw reading, in ten-thousandths of a degree, from which the
 * display text is made.
 */
#include "decoder.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace zelvitor;

namespace {

struct FrameCase {
    const char* name;
    const char16_t* frame;
    const char16_t* english; // nullptr: no frame
    // The expected text with "," as the decimal sign; it is null exactly when english is.
    const char16_t* czech;
    // Lets gtest name a failing case by its name instead of dumping the struct's bytes.
    friend void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }
};

class DecodeFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(DecodeFrame, GivesTheDisplayText)
{
    const FrameCase& c = GetParam();
    const auto english = decodeFrame(QStringView(c.frame), u".");
    const auto czech = decodeFrame(QStringView(c.frame), u",");
    if (!c.english) {
        // gtest builds the streamed message only when the expectation fails, which is when a value
        // is present, so the dereference never touches an empty optional.
        EXPECT_FALSE(english.has_value()) << english->toStdString();
        EXPECT_FALSE(czech.has_value());
        return;
    }
    ASSERT_TRUE(english.has_value());
    EXPECT_EQ(*english, QString::fromUtf16(c.english));
    ASSERT_TRUE(czech.has_value());
    EXPECT_EQ(*czech, QString::fromUtf16(c.czech));
}

// Only 15-character frames decode; 14, 16, 30 and 0 characters give no value. Zero degrees is
// expected as the decimal sign alone before the unit, with no digits on either side.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeFrame,
    testing::Values(
        FrameCase{"HalfDuty", u"200000100000001", u"38.3 \u00B0C", u"38,3 \u00B0C"},
        FrameCase{"TwoDecimals", u"100000067000003", u"2.13 \u00B0C", u"2,13 \u00B0C"},
        FrameCase{"ZeroDegrees", u"100000068000001", u". \u00B0C", u", \u00B0C"},
        FrameCase{"BEqualsA", u"300000300000001", u"-68.09 \u00B0C", u"-68,09 \u00B0C"},
        FrameCase{"GroupAbove255", u"256000000000001", u"144.68 \u00B0C", u"144,68 \u00B0C"},
        FrameCase{"ZeroPeriodLetters", u"000000abcdefghi", u"999.99 \u00B0C", u"999,99 \u00B0C"},
        FrameCase{"ZeroPeriodDigits", u"000000100000001", u"999.99 \u00B0C", u"999,99 \u00B0C"},
        FrameCase{"LeadingZeroGroup", u"012045067089001", u"-1032.19 \u00B0C", u"-1032,19 \u00B0C"},
        FrameCase{"FifthGroupIgnored", u"200000100000999", u"38.3 \u00B0C", u"38,3 \u00B0C"},
        FrameCase{"FifthGroupLetters", u"200000100000xyz", u"38.3 \u00B0C", u"38,3 \u00B0C"},
        FrameCase{"NegativeGroups", u"-01000000000001", u"144.68 \u00B0C", u"144,68 \u00B0C"},
        FrameCase{"OneMissing", u"20000010000000", nullptr, nullptr},
        FrameCase{"OneExtra", u"2000001000000011", nullptr, nullptr},
        FrameCase{"TwoFrames", u"200000100000001200000100000001", nullptr, nullptr},
        FrameCase{"Empty", u"", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// 382979 ten-thousandths is 38.2979, which the table shows as 38.3. 21277 is 2.1277, shown as
// 2.13, so the text rounds to two decimals and drops a trailing zero.
TEST(DecodeReading, FollowsTheDutyCycleLaw)
{
    EXPECT_EQ(decodeReading(u"200000100000001")->tenThousandths(), 382979);
    EXPECT_EQ(decodeReading(u"100000067000003")->tenThousandths(), 21277);
    EXPECT_EQ(decodeReading(u"100000068000001")->tenThousandths(), 0);
    EXPECT_EQ(decodeReading(u"256000000000001")->tenThousandths(), 1446809);
}

} // namespace
