// The reading and its text forms: the number, the ISO time, the JSON object,
// the CSV row and the console's formats, each made once per reading.
#include "reading_printers.h"
#include "reading_fixtures.h"
#include "qt_printers.h"
#include "readingtext.h"

#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

using namespace zelvitor;

namespace {

using testsupport::kSomeTime;
using testsupport::makeReading;

struct FieldCase {
    const char* name;
    const char16_t* text;
    const char16_t* field;
};
void PrintTo(const FieldCase& c, std::ostream* os)
{
    *os << c.name;
}


class CsvField : public testing::TestWithParam<FieldCase> {};

TEST_P(CsvField, IsQuotedOnlyWhereCsvNeedsIt)
{
    EXPECT_EQ(csvField(QString::fromUtf16(GetParam().text)), QString::fromUtf16(GetParam().field));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvField,
    testing::Values(FieldCase {"Digits", u"200000100000001", u"200000100000001"},
                    FieldCase {"Letters", u"000000abcdefghi", u"000000abcdefghi"},
                    FieldCase {"Comma", u"2000001,0000001", u"\"2000001,0000001\""},
                    FieldCase {"Quote", u"20000\"100000001", u"\"20000\"\"100000001\""},
                    FieldCase {"ControlCharacter", u"2000001\u00010000001", u"2000001\\x010000001"},
                    FieldCase {"Formula", u"=HYPERLINK(0)00", u"\"'=HYPERLINK(0)00\""},
                    FieldCase {"BlankAtAnEnd", u" 00000100000001", u"\" 00000100000001\""},
                    FieldCase {"Latin1", u"2000001000000\u00B0\u00FF", u"2000001000000\u00B0\u00FF"}),
    [](const auto& info) { return std::string(info.param.name); });

// Fields of logs written before control characters were escaped and
// formulas neutralised read as they were written.
struct OlderFieldCase {
    const char* name;
    const char* field;
    const char16_t* text;
};
void PrintTo(const OlderFieldCase& c, std::ostream* os)
{
    *os << c.name;
}


class CsvFieldOfAnOlderLog : public testing::TestWithParam<OlderFieldCase> {};

TEST_P(CsvFieldOfAnOlderLog, ReadsAsItWasWritten)
{
    EXPECT_EQ(csvFieldText(GetParam().field), QString::fromUtf16(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvFieldOfAnOlderLog,
    testing::Values(OlderFieldCase {"UnquotedApostrophe", "'=1+2", u"'=1+2"},
                    OlderFieldCase {"UnquotedFormula", "=1+2", u"=1+2"},
                    OlderFieldCase {"QuotedControlCharacter", "\"2000001\x01" "0000001\"", u"2000001\u00010000001"},
                    OlderFieldCase {"BackslashAtTheEnd", "20000\\", u"20000\\"},
                    OlderFieldCase {"BackslashOfNoEscape", "2\\q", u"2\\q"},
                    OlderFieldCase {"HexCutShort", "2\\x4", u"2\\x4"},
                    OlderFieldCase {"HexOfNoHexDigits", "2\\xg1", u"2\\xg1"},
                    OlderFieldCase {"Utf8", "2000001000000\xC2\xB0", u"2000001000000\u00B0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadingFormats, EachGivesOneLineAndOnlyCsvAHeader)
{
    Reading r = makeReading(kSomeTime, 382979);
    r.display = QStringLiteral("38,3 \u00B0C"); // the session's sign, shown as given
    EXPECT_EQ(formatReadingLine(ReadingFormat::Display, r), QStringLiteral("38,3 \u00B0C\n").toUtf8());
    EXPECT_EQ(formatReadingLine(ReadingFormat::Number, r), "38.2979\n");
    EXPECT_EQ(formatReadingLine(ReadingFormat::Csv, r), csvRow(r));
    EXPECT_EQ(formatReadingLine(ReadingFormat::Json, r), readingJson(r) + '\n');
    EXPECT_EQ(formatHeaderLine(ReadingFormat::Csv), "time,temperature_c,frame,state,raw_c\n");
    for (ReadingFormat f : {ReadingFormat::Display, ReadingFormat::Number, ReadingFormat::Json})
        EXPECT_EQ(formatHeaderLine(f), QByteArray());
    for (const QString& name : readingFormatNames())
        EXPECT_TRUE(readingFormatFromName(name).has_value()) << name.toStdString();
    EXPECT_FALSE(readingFormatFromName(u"CSV").has_value());
}

class LocalTimeZone : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        saved = qgetenv("TZ");
        hadTz = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", GetParam());
        ::tzset();
    }
    void TearDown() override
    {
        if (hadTz)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        ::tzset();
    }
    QByteArray saved;
    bool hadTz = false;
};

TEST_P(LocalTimeZone, QuickTimeTextIsLocalIsoTimeAcrossTheChangesOfOffset)
{
    // The offset the system gives for each moment, asked anew every time.
    const auto localIsoTime = [](qint64 utcMs) {
        return QString::fromLatin1(isoTimeWithOffset(utcMs, QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc()));
    };
    LocalIsoTime quick;
    const qint64 start = 1767225600000; // 2026-01-01 UTC
    const qint64 end = start + 2 * 366 * 86400000LL;
    const qint64 step = 37 * 60000 + 17123;
    int changes = 0;
    QString before = localIsoTime(start);
    for (qint64 t = start; t < end; t += step) {
        const QString expected = localIsoTime(t);
        ASSERT_EQ(QString::fromLatin1(quick(t)), expected) << t;
        if (expected.right(6) != before.right(6)) {
            // Each second around a change of offset.
            ++changes;
            for (qint64 u = t - step; u <= t; u += 1000 + 7)
                ASSERT_EQ(QString::fromLatin1(quick(u)), localIsoTime(u)) << u;
        }
        before = expected;
    }
    // Times out of order, and before 1970.
    for (qint64 t : {end, start, qint64(-1), qint64(-86400000LL * 365 * 30 - 1), start + 1})
        EXPECT_EQ(QString::fromLatin1(quick(t)), localIsoTime(t)) << t;
    std::printf("%s: %d changes of offset in two years\n", GetParam(), changes);
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalTimeZone,
                         testing::Values("Europe/Prague", "Australia/Lord_Howe", "America/St_Johns", "Asia/Kolkata",
                                         "UTC", "XST+03:00"),
                         [](const auto& info) {
                             QString name = QString::fromLatin1(info.param);
                             name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
                             return name.toStdString();
                         });

TEST(ReadingText, NumberAndJsonKeepFourDecimalsAndAPoint)
{
    Reading r;
    r.value = Currency::fromTenThousandths(-680851);
    r.display = QStringLiteral("-68,09 \u00B0C");
    r.take = QStringLiteral("300000300000\"\\1");
    r.timeUtcMs = 0;
    EXPECT_EQ(plainNumber(r.value), "-68.0851");
    EXPECT_EQ(plainNumber(Currency::fromTenThousandths(5)), "0.0005");
    EXPECT_EQ(plainNumber(Currency::fromTenThousandths(std::numeric_limits<std::int64_t>::min())),
              "-922337203685477.5808");
    EXPECT_EQ(isoTimeWithOffset(1797125025678, 3600), "2026-12-13T02:23:45.678+01:00");
    EXPECT_EQ(isoTimeWithOffset(1797125025678, -(5 * 3600 + 1800)), "2026-12-12T19:53:45.678-05:30");
    EXPECT_EQ(isoTimeWithOffset(1797125025678, 0), "2026-12-13T01:23:45.678+00:00");
    const QByteArray json = readingJson(r);
    EXPECT_TRUE(json.startsWith("{\"temperature\": -68.0851, \"display\": \"-68,09 \u00B0C\", \"time\": \""))
        << json.constData();
    EXPECT_TRUE(json.endsWith("\"frame\": \"300000300000\\\"\\\\1\", \"state\": \"ok\", \"raw_c\": -68.0851}"))
        << json.constData();
}


struct IsoCase {
    const char* name;
    qint64 utcMs;
    int offsetSeconds;
};
void PrintTo(const IsoCase& c, std::ostream* os)
{
    *os << c.name;
}

class IsoTime : public testing::TestWithParam<IsoCase> {};

// The time is written by hand for speed; Qt's calendar says what it must be.
TEST_P(IsoTime, IsWhatQtWritesWithTheOffset)
{
    const IsoCase& c = GetParam();
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(c.utcMs, Qt::OffsetFromUTC, c.offsetSeconds);
    const QString expected = at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
        + QStringLiteral("%1%2:%3")
              .arg(QChar(c.offsetSeconds < 0 ? u'-' : u'+'))
              .arg(std::abs(c.offsetSeconds) / 3600, 2, 10, QChar(u'0'))
              .arg(std::abs(c.offsetSeconds) / 60 % 60, 2, 10, QChar(u'0'));
    EXPECT_EQ(QString::fromLatin1(isoTimeWithOffset(c.utcMs, c.offsetSeconds)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsoTime,
    testing::Values(IsoCase {"Epoch", 0, 0}, IsoCase {"BeforeTheEpoch", -1, 0},
                    IsoCase {"BeforeTheEpochEastOfUtc", -86400000LL * 400 - 123, 3600},
                    IsoCase {"LeapDay2024", 1709208000000, 0}, IsoCase {"EndOf2099", 4102444799999, 0},
                    IsoCase {"Year2100IsNoLeapYear", 4107542400000, 0}, IsoCase {"Year2000IsOne", 951782400000, 0},
                    IsoCase {"NewYearByTheOffset", 1798761599999, 3600},
                    IsoCase {"DayBackByTheOffset", 1797120000000, -(5 * 3600 + 1800)},
                    IsoCase {"QuarterHourOffset", 1797125025678, 5 * 3600 + 45 * 60},
                    IsoCase {"Year1900", -2208988800000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadingText, EachFormIsMadeOnceAndSharedByEveryCopy)
{
    const Reading r = makeReading(kSomeTime, 382979);
    const Reading copy = r;
    // The same bytes, not only equal ones: one making, one allocation.
    EXPECT_EQ(r.json().constData(), copy.json().constData());
    EXPECT_EQ(r.csvRow().constData(), copy.csvRow().constData());
    EXPECT_EQ(r.number().constData(), r.number().constData());
    EXPECT_EQ(r.json(), readingJson(r));
    EXPECT_EQ(r.csvRow(), csvRow(r));
    EXPECT_EQ(r.number(), "38.2979");

    // A copy given other facts afterwards tells its own.
    Reading other = r;
    other.value = Currency::fromTenThousandths(-680851);
    other.take = QStringLiteral("300000300000001");
    EXPECT_EQ(other.number(), "-68.0851");
    EXPECT_TRUE(other.csvRow().endsWith(",-68.0851,300000300000001,ok,-68.0851\n")) << other.csvRow().constData();
    EXPECT_EQ(r.number(), "38.2979");
}

struct TakeCase {
    const char* name;
    const char* take;
    bool strict;
    std::optional<qint64> units; // nothing: no reading
    const char16_t* display;
};
void PrintTo(const TakeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadingFromTake : public testing::TestWithParam<TakeCase> {};

TEST_P(ReadingFromTake, DecodesFramesOnly)
{
    const TakeCase& c = GetParam();
    ReadingRules rules;
    rules.decimalSign = QStringLiteral(",");
    rules.strict = c.strict;
    const std::optional<Reading> r = readingFromTake(QString::fromLatin1(c.take), kSomeTime, rules);
    ASSERT_EQ(r.has_value(), c.units.has_value());
    if (!r)
        return;
    EXPECT_EQ(r->value, Currency::fromTenThousandths(*c.units));
    EXPECT_EQ(r->display, QString::fromUtf16(c.display));
    EXPECT_EQ(r->take, QString::fromLatin1(c.take));
    EXPECT_EQ(r->timeUtcMs, kSomeTime);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadingFromTake,
    testing::Values(TakeCase {"Frame", "200000100000001", false, 382979, u"38,3 \u00B0C"},
                    TakeCase {"StrictFrame", "200000100000001", true, 382979, u"38,3 \u00B0C"},
                    TakeCase {"LettersCountZero", "000000abcdefghi", false, 9999900, u"999,99 \u00B0C"},
                    TakeCase {"LettersAreNoStrictFrame", "000000abcdefghi", true, std::nullopt, u""},
                    TakeCase {"GroupAbove255IsNoStrictFrame", "256000000000001", true, std::nullopt, u""},
                    TakeCase {"TooShort", "20000010000000", false, std::nullopt, u""},
                    TakeCase {"TooLong", "2000001000000011", false, std::nullopt, u""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadingFromTake, IsCorrectedThenShownInTheUnitWhileMachinesGetCelsius)
{
    ReadingRules rules;
    rules.calibration = *calibrationFromOffset(u"0.5").calibration;
    rules.unit = TemperatureUnit::Fahrenheit;
    rules.decimalSign = QStringLiteral(",");
    std::optional<Reading> r = readingFromTake(QStringLiteral("200000100000001"), kSomeTime, rules);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, Currency::fromTenThousandths(387979));
    EXPECT_EQ(r->raw(), Currency::fromTenThousandths(382979));
    EXPECT_EQ(r->shown(), Currency::fromTenThousandths(1018362)); // 101.83622 °F
    EXPECT_EQ(r->display, QStringLiteral("101,84 \u00B0F"));
    r->state = ReadingState::Warning;
    EXPECT_EQ(formatReadingLine(ReadingFormat::Number, *r), "101.8362\n");
    EXPECT_TRUE(r->csvRow().endsWith(",38.7979,200000100000001,warning,38.2979\n")) << r->csvRow().constData();
    EXPECT_TRUE(r->json().startsWith("{\"temperature\": 38.7979, \"display\": \"101,84 \u00B0F\""))
        << r->json().constData();
    EXPECT_TRUE(r->json().endsWith("\"state\": \"warning\", \"raw_c\": 38.2979}")) << r->json().constData();

    // Without a calibration the raw reading is the reading.
    const std::optional<Reading> plain = readingFromTake(QStringLiteral("200000100000001"), kSomeTime, {});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->uncorrected.has_value());
    EXPECT_EQ(plain->rawNumber(), "38.2979");
}

} // namespace
