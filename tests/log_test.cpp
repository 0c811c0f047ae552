// The log: its line formats, the writer on real files (rotation, a missing
// folder, a full device and a full small file system) and the reader.
#include "log.h"
#include "log_printers.h"
#include "reading_fixtures.h"
#include "qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelvitor;
using namespace std::string_view_literals;

namespace {

using testsupport::kSomeTime;
using testsupport::makeReading;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The rows of a log, header lines counted apart; every line must be whole.
struct Rows {
    int headers = 0;
    std::vector<LogPoint> points;
    int bad = 0;
};

Rows rowsOf(const QByteArray& text)
{
    Rows rows;
    if (!text.isEmpty() && !text.endsWith('\n')) {
        ++rows.bad; // a line cut short
    }
    for (const QByteArray& line : text.split('\n')) {
        const LogRow row = parseLogRow(line);
        if (row.kind == LogRow::Header)
            ++rows.headers;
        else if (row.kind == LogRow::Reading)
            rows.points.push_back(row.point);
        else if (row.kind == LogRow::Bad)
            ++rows.bad;
    }
    return rows;
}

// ---- Formats ----

struct LocaleCase {
    const char* name;
    QLocale::Language language;
    QLocale::Territory territory;
};
void PrintTo(const LocaleCase& c, std::ostream* os)
{
    *os << c.name;
}


class LogRowInLocale : public testing::TestWithParam<LocaleCase> {
protected:
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_P(LogRowInLocale, HasTheTimeWithItsOffsetAndTheNumberWithADot)
{
    QLocale::setDefault(QLocale(GetParam().language, GetParam().territory));
    for (qint64 units : {qint64(382979), qint64(-680851), qint64(0), qint64(9999900)}) {
        const QByteArray line = csvRow(makeReading(kSomeTime, units, QStringLiteral("1,2")));
        const QList<QByteArray> fields = line.chopped(1).split(',');
        ASSERT_EQ(fields.size(), 6) << line.constData(); // the quoted take holds a comma
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"))
                        .match(QString::fromLatin1(fields[0]))
                        .hasMatch())
            << fields[0].constData();
        EXPECT_EQ(parseIsoTime(fields[0]), kSomeTime);
        EXPECT_EQ(fields[1], plainNumber(Currency::fromTenThousandths(units)));
        EXPECT_FALSE(fields[1].contains(',')) << fields[1].constData();
        EXPECT_EQ(fields[2] + ',' + fields[3], "\"1,2\"");
        EXPECT_EQ(fields[4], "ok");
        EXPECT_EQ(fields[5], fields[1]) << "without a calibration the raw reading is the reading";
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, LogRowInLocale,
                         testing::Values(LocaleCase {"English", QLocale::English, QLocale::UnitedStates},
                                         LocaleCase {"Czech", QLocale::Czech, QLocale::CzechRepublic}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Reading rows back ----

struct TimeCase {
    const char* name;
    const char* text;
    std::optional<qint64> utcMs;
};
void PrintTo(const TimeCase& c, std::ostream* os)
{
    *os << c.name;
}


class IsoTime : public testing::TestWithParam<TimeCase> {};

TEST_P(IsoTime, ParsesToUtc)
{
    EXPECT_EQ(parseIsoTime(GetParam().text), GetParam().utcMs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsoTime,
    testing::Values(TimeCase {"PlusOneHour", "2026-12-13T02:23:45.678+01:00", kSomeTime},
                    TimeCase {"Utc", "2026-12-13T01:23:45.678+00:00", kSomeTime},
                    TimeCase {"Z", "2026-12-13T01:23:45.678Z", kSomeTime},
                    TimeCase {"MinusHalfHours", "2026-12-12T21:53:45.678-03:30", kSomeTime},
                    TimeCase {"OffsetWithoutColon", "2026-12-13T06:53:45.678+0530", kSomeTime},
                    TimeCase {"OffsetHoursOnly", "2026-12-13T03:23:45.678+02", kSomeTime},
                    TimeCase {"BlankForT", "2026-12-13 01:23:45.678Z", kSomeTime},
                    TimeCase {"NoFraction", "2026-12-13T01:23:45Z", kSomeTime - 678},
                    TimeCase {"Microseconds", "2026-12-13T01:23:45.678999Z", kSomeTime},
                    TimeCase {"OneDecimal", "2026-12-13T01:23:45.6Z", kSomeTime - 78},
                    TimeCase {"LeapDay", "2024-02-29T00:00:00.000Z", qint64(1709164800000)},
                    TimeCase {"Epoch", "1970-01-01T00:00:00.000+00:00", qint64(0)},
                    TimeCase {"NotALeapYear", "2026-02-29T00:00:00.000Z", std::nullopt},
                    TimeCase {"Month13", "2026-13-01T00:00:00.000Z", std::nullopt},
                    TimeCase {"Hour24", "2026-12-13T24:00:00.000Z", std::nullopt},
                    TimeCase {"EmptyFraction", "2026-12-13T01:23:45.Z", std::nullopt},
                    TimeCase {"OffsetTooLarge", "2026-12-13T01:23:45.678+19:00", std::nullopt},
                    TimeCase {"TrailingText", "2026-12-13T01:23:45.678Zx", std::nullopt},
                    TimeCase {"Cut", "2026-12-13T01:23", std::nullopt},
                    TimeCase {"Empty", "", std::nullopt},
                    TimeCase {"Words", "yesterday at noon", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct NumberCase {
    const char* name;
    const char* text;
    std::optional<qint64> units;
};
void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << c.name;
}


class PlainNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(PlainNumber, ParsesExactly)
{
    const std::optional<Currency> value = parsePlainNumber(GetParam().text);
    ASSERT_EQ(value.has_value(), GetParam().units.has_value());
    if (value) {
        EXPECT_EQ(value->tenThousandths(), *GetParam().units);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PlainNumber,
                         testing::Values(NumberCase {"FourDecimals", "38.2979", 382979},
                                         NumberCase {"Negative", "-68.0851", -680851},
                                         NumberCase {"Zero", "0.0000", 0},
                                         NumberCase {"Whole", "12", 120000},
                                         NumberCase {"TwoDecimals", "1.5", 15000},
                                         NumberCase {"FiveDecimals", "1.23456", std::nullopt},
                                         NumberCase {"Comma", "38,2979", std::nullopt},
                                         NumberCase {"NoWholePart", ".5", std::nullopt},
                                         NumberCase {"Exponent", "1e3", std::nullopt},
                                         NumberCase {"Plus", "+1.0", std::nullopt},
                                         NumberCase {"FourteenDigits", "12345678901234.5678", 123456789012345678},
                                         NumberCase {"TooLong", "123456789012345.0", std::nullopt},
                                         NumberCase {"ManyDecimals", "1.00000000000000000000001", std::nullopt},
                                         NumberCase {"Empty", "", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RowCase {
    const char* name;
    const char* line;
    LogRow::Kind kind;
};
void PrintTo(const RowCase& c, std::ostream* os)
{
    *os << c.name;
}


class LogRowKind : public testing::TestWithParam<RowCase> {};

TEST_P(LogRowKind, IsTold)
{
    EXPECT_EQ(parseLogRow(GetParam().line).kind, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogRowKind,
    testing::Values(RowCase {"Row", "2026-12-13T02:23:45.678+01:00,38.2979,200000100000001", LogRow::Reading},
                    RowCase {"RowWithCr", "2026-12-13T02:23:45.678+01:00,38.2979,200000100000001\r", LogRow::Reading},
                    RowCase {"QuotedTake", "2026-12-13T02:23:45.678+01:00,38.2979,\"2,\"\"0\"", LogRow::Reading},
                    RowCase {"EmptyTake", "2026-12-13T02:23:45.678+01:00,38.2979,", LogRow::Reading},
                    RowCase {"NoTake", "2026-12-13T02:23:45.678+01:00,38.2979", LogRow::Reading},
                    RowCase {"RowWithStateAndRaw", "2026-12-13T02:23:45.678+01:00,38.2979,200000100000001,warning,38.0001",
                             LogRow::Reading},
                    RowCase {"RowWithEmptyStateAndRaw", "2026-12-13T02:23:45.678+01:00,38.2979,,,", LogRow::Reading},
                    RowCase {"Header", "time,temperature_c,frame", LogRow::Header},
                    RowCase {"HeaderWithStateAndRaw", "time,temperature_c,frame,state,raw_c", LogRow::Header},
                    RowCase {"UnknownStateName", "2026-12-13T02:23:45.678+01:00,38.2979,2000,sunny,38.2979", LogRow::Bad},
                    RowCase {"RawThatIsNoNumber", "2026-12-13T02:23:45.678+01:00,38.2979,2000,ok,38,2", LogRow::Bad},
                    RowCase {"SixFields", "2026-12-13T02:23:45.678+01:00,38.2979,2000,ok,38.2979,1", LogRow::Bad},
                    RowCase {"Blank", "  ", LogRow::Blank},
                    RowCase {"FourFields", "2026-12-13T02:23:45.678+01:00,38.2979,1,2", LogRow::Bad},
                    RowCase {"OpenQuote", "2026-12-13T02:23:45.678+01:00,38.2979,\"200", LogRow::Bad},
                    RowCase {"TextAfterQuote", "2026-12-13T02:23:45.678+01:00,38.2979,\"2\"0", LogRow::Bad},
                    RowCase {"CommaDecimal", "2026-12-13T02:23:45.678+01:00,38,2979,200000100000001", LogRow::Bad},
                    RowCase {"BadTime", "13.12.2026 02:23,38.2979,200000100000001", LogRow::Bad},
                    RowCase {"OneField", "38.2979", LogRow::Bad},
                    RowCase {"CutShort", "2026-12-13T02:2", LogRow::Bad}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogRowRoundTrip, WhatTheWriterWritesReadsBackExactly)
{
    for (qint64 units : {qint64(382979), qint64(-680851), qint64(0), qint64(-10321900)}) {
        const Reading r = makeReading(kSomeTime + units, units, QStringLiteral("\"quoted, once\""));
        const LogRow row = parseLogRow(csvRow(r).chopped(1));
        ASSERT_EQ(row.kind, LogRow::Reading) << csvRow(r).constData();
        EXPECT_EQ(row.point, (LogPoint {r.timeUtcMs, r.value}));
    }
}

// A take written to the log: what its field looks like, and that it reads
// back to the same take. A spreadsheet must see text, never a formula; the
// numbers stay numbers.
struct FrameCase {
    const char* name;
    std::u16string_view take;
    std::u16string_view field; // the frame's field as written
};
void PrintTo(const FrameCase& c, std::ostream* os)
{
    *os << c.name;
}


class LogFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(LogFrame, IsWrittenAsTextAndReadsBackTheSame)
{
    const QString take = QString::fromUtf16(GetParam().take.data(), qsizetype(GetParam().take.size()));
    const Reading r = makeReading(kSomeTime, -680851, take);
    const QByteArray row = csvRow(r);
    ASSERT_TRUE(row.endsWith('\n'));
    for (const char c : row.chopped(1))
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << "a control character in " << row.constData();
    const QByteArray field = QString::fromUtf16(GetParam().field.data(), qsizetype(GetParam().field.size())).toUtf8();
    EXPECT_EQ(row.sliced(row.indexOf(',')), ",-68.0851," + field + ",ok,-68.0851\n");
    // What a spreadsheet puts in the cell: never the start of a formula.
    const QByteArray cell = field.startsWith('"') ? field.sliced(1, field.size() - 2).replace("\"\"", "\"") : field;
    EXPECT_FALSE(!cell.isEmpty() && QByteArray("=+-@\t\r").contains(cell[0])) << cell.constData();

    QString frame = QStringLiteral("not read");
    const LogRow back = parseLogRow(row.chopped(1), &frame);
    ASSERT_EQ(back.kind, LogRow::Reading) << row.constData();
    EXPECT_EQ(back.point, (LogPoint {r.timeUtcMs, r.value}));
    EXPECT_EQ(frame, take);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogFrame,
    testing::Values(
        FrameCase {"Digits", u"200000100000001"sv, u"200000100000001"sv},
        FrameCase {"Hyperlink", u"=HYPERLINK(0)00"sv, u"\"'=HYPERLINK(0)00\""sv},
        FrameCase {"Plus", u"+1+cmd|' /C ca"sv, u"\"'+1+cmd|' /C ca\""sv},
        FrameCase {"Minus", u"-2+3+cmd|'/C'!A"sv, u"\"'-2+3+cmd|'/C'!A\""sv},
        FrameCase {"At", u"@SUM(1+9)*cmd|0"sv, u"\"'@SUM(1+9)*cmd|0\""sv},
        FrameCase {"TabFirst", u"\t=1+2000000000"sv, u"\"'\\t=1+2000000000\""sv},
        FrameCase {"CrFirst", u"\r=1+2000000000"sv, u"\"'\\r=1+2000000000\""sv},
        FrameCase {"ApostropheFirst", u"'=1+2000000000"sv, u"\"''=1+2000000000\""sv},
        FrameCase {"FormulaWithQuoteAndComma", u"=A1&\"x\",B2000"sv, u"\"'=A1&\"\"x\"\",B2000\""sv},
        FrameCase {"EqualsInside", u"2000=100000001"sv, u"2000=100000001"sv},
        FrameCase {"ControlCharacters", u"20\u0001\u001b[31m\u007f\u0085\n00"sv, u"20\\x01\\x1b[31m\\x7f\\x85\\n00"sv},
        FrameCase {"Backslashes", u"2\\x41\\n\\0000001"sv, u"2\\\\x41\\\\n\\\\0000001"sv},
        FrameCase {"Nul", u"2000\u00001000000"sv, u"2000\\x001000000"sv},
        FrameCase {"CommaAndQuote", u"2000001,\"00001"sv, u"\"2000001,\"\"00001\""sv},
        FrameCase {"BlanksAtEnds", u" 0000010000000 "sv, u"\" 0000010000000 \""sv},
        FrameCase {"Latin1", u"2000001000000\u00B0\u00FF"sv, u"2000001000000\u00B0\u00FF"sv},
        FrameCase {"Empty", u""sv, u""sv}),
    [](const auto& info) { return std::string(info.param.name); });

class LogFiles : public testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    void writeFile(const QString& name, const QByteArray& text)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QTemporaryDir dir;
};

TEST_F(LogFiles, ReaderKeepsTheGoodRowsAndCountsTheBadOnes)
{
    QByteArray text = "time,temperature_c,frame\n"
                      "2026-12-13T02:00:02.000+01:00,21.0000,a\n"
                      "garbage\n"
                      "2026-12-13T02:00:01.000+01:00,20.0000,b\n" // out of order
                      "\n"
                      "2026-12-13T02:00:03.000+01:00,22,0000,c\n"
                      "time,temperature_c,frame\n"
                      "2026-12-13T02:00:03.000+01:00,23.0000,\"d\n"
                      "2026-12-13T02:00:04.000+01:00,24.0000,e"; // no line end at the end
    // Rows of today's logs after those of older ones.
    text += "\n" + QByteArray(100 * 1024, 'x') + "\ntime,temperature_c,frame,state,raw_c\n"
            "2026-12-13T02:00:05.000+01:00,25.0000,f,critical,24.5000\n";
    writeFile(QStringLiteral("mixed.csv"), text);
    const LogLoad load = readLogFile(path(QStringLiteral("mixed.csv")), 100);
    EXPECT_TRUE(load.error.isEmpty());
    EXPECT_EQ(load.rows, 4);
    EXPECT_EQ(load.badRows, 4);
    EXPECT_EQ(load.firstBadLines, (QList<qint64> {3, 6, 8, 10}));
    ASSERT_EQ(load.points.size(), 4u);
    const qint64 t0 = *parseIsoTime("2026-12-13T02:00:01.000+01:00");
    EXPECT_EQ(load.points[0], (LogPoint {t0, Currency::fromTenThousandths(200000)}));
    EXPECT_EQ(load.points[1].timeUtcMs, t0 + 1000);
    EXPECT_EQ(load.points[2].timeUtcMs, t0 + 3000);
    EXPECT_EQ(load.points[3], (LogPoint {t0 + 4000, Currency::fromTenThousandths(250000)}));
}

TEST_F(LogFiles, ReaderKeepsTheNewestWithinItsBound)
{
    QByteArray text;
    for (int i = 0; i < 2500; ++i)
        text += csvRow(makeReading(kSomeTime + qint64((i * 7919) % 2500) * 1000, i)); // shuffled
    writeFile(QStringLiteral("big.csv"), text);
    const LogLoad load = readLogFile(path(QStringLiteral("big.csv")), 1000);
    EXPECT_EQ(load.rows, 2500);
    EXPECT_EQ(load.droppedOldest, 1500);
    ASSERT_EQ(load.points.size(), 1000u);
    EXPECT_EQ(load.points.front().timeUtcMs, kSomeTime + 1500 * 1000);
    EXPECT_EQ(load.points.back().timeUtcMs, kSomeTime + 2499 * 1000);
    EXPECT_TRUE(std::is_sorted(load.points.begin(), load.points.end(),
                               [](const LogPoint& a, const LogPoint& b) { return a.timeUtcMs < b.timeUtcMs; }));
}

TEST_F(LogFiles, ReaderSaysWhyAFileCannotBeRead)
{
    const LogLoad load = readLogFile(path(QStringLiteral("none.csv")), 10);
    EXPECT_FALSE(load.error.isEmpty());
    EXPECT_TRUE(load.points.empty());
}

// ---- The writer ----

TEST_F(LogFiles, HeaderOnceThenOneWholeRowPerReading)
{
    const QString file = path(QStringLiteral("log.csv"));
    {
        LogWriter log(file);
        QSignalSpy failed(&log, &LogWriter::failed);
        ASSERT_TRUE(log.open());
        EXPECT_EQ(readAll(file), QByteArray()); // the header comes with the first row
        for (int i = 0; i < 3; ++i)
            log.write(makeReading(kSomeTime + i, 100 * i));
        EXPECT_EQ(failed.size(), 0);
    }
    LogWriter again(file); // a second run adds to the file, without a header
    again.write(makeReading(kSomeTime + 3, 300));
    const QByteArray text = readAll(file);
    EXPECT_TRUE(text.startsWith("time,temperature_c,frame,state,raw_c\n")) << text.constData();
    const Rows rows = rowsOf(text);
    EXPECT_EQ(rows.headers, 1);
    EXPECT_EQ(rows.bad, 0);
    ASSERT_EQ(rows.points.size(), 4u);
    EXPECT_EQ(rows.points[3], (LogPoint {kSomeTime + 3, Currency::fromTenThousandths(300)}));
}

TEST_F(LogFiles, EmptyFileGetsTheHeader)
{
    writeFile(QStringLiteral("empty.csv"), {});
    LogWriter log(path(QStringLiteral("empty.csv")));
    log.write(makeReading(kSomeTime, 1));
    EXPECT_EQ(rowsOf(readAll(path(QStringLiteral("empty.csv")))).headers, 1);
}

// A symbolic link planted at the log's path, to a file of the user's own.
struct LinkCase {
    const char* name;
    mode_t folderMode;
    bool folderOfSomeoneElse; // owned by the user nobody (needs root)
    bool targetExists;        // else the link dangles
    bool plantedWhileOpen;    // the log was rotated away and the link put in its place
    bool followed;
};
void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.name;
}


class LogLink : public LogFiles, public testing::WithParamInterface<LinkCase> {};

TEST_P(LogLink, IsFollowedOnlyInAFolderOfOnesOwn)
{
    const LinkCase& c = GetParam();
    const QString folder = path(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray folderName = QFile::encodeName(folder);
    if (c.folderOfSomeoneElse && ::chown(folderName.constData(), 65534, 65534) != 0)
        GTEST_SKIP() << "cannot give a folder to another user here (needs root)";
    ASSERT_EQ(::chmod(folderName.constData(), c.folderMode), 0);
    const QString target = path(QStringLiteral("private.csv"));
    const QByteArray before = "mine\n";
    if (c.targetExists)
        writeFile(QStringLiteral("private.csv"), before);
    const QString file = folder + QStringLiteral("/log.csv");

    LogWriter log(file);
    QSignalSpy failed(&log, &LogWriter::failed);
    if (c.plantedWhileOpen) {
        log.write(makeReading(kSomeTime, 1));
        ASSERT_TRUE(QFile::remove(file));
    }
    ASSERT_TRUE(QFile::link(target, file));
    log.write(makeReading(kSomeTime + 1, 2));

    if (c.followed) {
        EXPECT_EQ(failed.size(), 0);
        EXPECT_EQ(rowsOf(readAll(target)).points.size(), 1u) << readAll(target).constData();
        return;
    }
    ASSERT_EQ(failed.size(), 1);
    const QString message = failed.first().first().toString();
    EXPECT_TRUE(message.contains(file) && message.contains(QStringLiteral("symbolic link"))) << message.toStdString();
    EXPECT_EQ(QFileInfo::exists(target), c.targetExists);
    if (c.targetExists) {
        EXPECT_EQ(readAll(target), before);
    }
    EXPECT_TRUE(QFileInfo(file).isSymLink());
    EXPECT_EQ(log.backlogSize(), 1) << "the reading is kept";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogLink,
    testing::Values(LinkCase {"OwnFolder", 0700, false, true, false, true},
                    LinkCase {"OwnFolderReadByAll", 0755, false, true, false, true},
                    LinkCase {"StickyForAll", 01777, false, true, false, false},
                    LinkCase {"StickyForAllDangling", 01777, false, false, false, false},
                    LinkCase {"StickyForAllAfterRotation", 01777, false, true, true, false},
                    LinkCase {"WritableByAll", 0777, false, true, false, false},
                    LinkCase {"WritableByItsGroup", 0770, false, true, false, false},
                    LinkCase {"FolderOfSomeoneElse", 0755, true, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The mode of a new log: readings of a room are nobody else's business, but
// a monitoring group may read them.
struct ModeCase {
    const char* name;
    mode_t umask;
    mode_t existing; // 0: no file yet
    mode_t expected;
};
void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}


class LogMode : public LogFiles, public testing::WithParamInterface<ModeCase> {};

TEST_P(LogMode, NewLogsAreForTheOwnerAndTheGroup)
{
    const QByteArray file = QFile::encodeName(path(QStringLiteral("log.csv")));
    if (GetParam().existing) {
        writeFile(QStringLiteral("log.csv"), {});
        ASSERT_EQ(::chmod(file.constData(), GetParam().existing), 0);
    }
    const mode_t saved = ::umask(GetParam().umask);
    {
        LogWriter log(QFile::decodeName(file));
        log.write(makeReading(kSomeTime, 1));
    }
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat(file.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, GetParam().expected) << std::oct << (st.st_mode & 07777);
}

INSTANTIATE_TEST_SUITE_P(Table, LogMode,
                         testing::Values(ModeCase {"UsualUmask", 022, 0, 0640},
                                         ModeCase {"NoUmask", 0, 0, 0640},
                                         ModeCase {"StrictUmask", 077, 0, 0600},
                                         ModeCase {"ExistingFileKeepsItsMode", 022, 0644, 0644}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RotationCase {
    const char* name;
    enum Way {
        Rename,
        Delete,
        CopyTruncate,        // logrotate's copytruncate: copied, then cut to nothing
        CopyTruncateRace,    // a row landed in the emptied file before the next check
        CopyTruncateShared,  // another program logging to the file wrote there first
    } way;
};
void PrintTo(const RotationCase& c, std::ostream* os)
{
    *os << c.name;
}


class LogRotation : public LogFiles, public testing::WithParamInterface<RotationCase> {};

TEST_P(LogRotation, NextReadingStartsANewFileWithAHeader)
{
    const QString file = path(QStringLiteral("log.csv"));
    const QString old = path(QStringLiteral("log.csv.1"));
    LogWriter log(file);
    QSignalSpy failed(&log, &LogWriter::failed);
    for (int i = 0; i < 3; ++i)
        log.write(makeReading(kSomeTime + i, i));
    const auto copyAndTruncate = [&] {
        ASSERT_TRUE(QFile::copy(file, old));
        ASSERT_TRUE(QFile::resize(file, 0));
    };
    size_t othersRows = 0;
    switch (GetParam().way) {
    case RotationCase::Rename:
        ASSERT_TRUE(QFile::rename(file, old));
        break;
    case RotationCase::Delete:
        ASSERT_TRUE(QFile::remove(file));
        break;
    case RotationCase::CopyTruncate:
        copyAndTruncate();
        break;
    case RotationCase::CopyTruncateRace: {
        copyAndTruncate();
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(csvRow(makeReading(kSomeTime + 2, 2)));
        othersRows = 1;
        break;
    }
    case RotationCase::CopyTruncateShared: {
        copyAndTruncate();
        LogWriter other(file);
        other.write(makeReading(kSomeTime + 2, 2));
        othersRows = 1;
        break;
    }
    }
    for (int i = 3; i < 5; ++i)
        log.write(makeReading(kSomeTime + i, i));
    EXPECT_EQ(failed.size(), 0);

    const QByteArray text = readAll(file);
    const Rows now = rowsOf(text);
    EXPECT_EQ(now.headers, 1) << text.constData();
    EXPECT_EQ(now.bad, 0) << text.constData();
    ASSERT_EQ(now.points.size(), 2u + othersRows) << text.constData();
    EXPECT_EQ(now.points[othersRows].timeUtcMs, kSomeTime + 3);
    if (othersRows == 0) {
        EXPECT_TRUE(text.startsWith(QByteArray(kCsvHeader) + '\n')) << text.constData();
    }
    if (GetParam().way != RotationCase::Delete) {
        const Rows before = rowsOf(readAll(old));
        EXPECT_EQ(before.headers, 1);
        EXPECT_EQ(before.points.size(), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, LogRotation,
                         testing::Values(RotationCase {"Renamed", RotationCase::Rename},
                                         RotationCase {"Deleted", RotationCase::Delete},
                                         RotationCase {"CopiedAndTruncated", RotationCase::CopyTruncate},
                                         RotationCase {"TruncatedUnderARow", RotationCase::CopyTruncateRace},
                                         RotationCase {"TruncatedAndStartedByAnotherProgram",
                                                       RotationCase::CopyTruncateShared}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rows of a second run are appended after what the file holds.
struct AppendCase {
    const char* name;
    const char* existing;
    const char* between; // what the writer puts between that and its row
};
void PrintTo(const AppendCase& c, std::ostream* os)
{
    *os << c.name;
}


class LogAppend : public LogFiles, public testing::WithParamInterface<AppendCase> {};

TEST_P(LogAppend, TheFirstRowStartsALineOfItsOwn)
{
    const QString file = path(QStringLiteral("log.csv"));
    writeFile(QStringLiteral("log.csv"), GetParam().existing);
    const Reading r = makeReading(kSomeTime, 382979);
    {
        LogWriter log(file);
        log.write(r);
        log.write(r);
    }
    EXPECT_EQ(readAll(file), QByteArray(GetParam().existing) + GetParam().between + csvRow(r) + csvRow(r));
}

#define ZV_ROW "2026-12-13T02:23:45.678+01:00,38.2979,200000100000001,ok,38.2979"
INSTANTIATE_TEST_SUITE_P(
    Table, LogAppend,
    testing::Values(AppendCase {"Empty", "", "time,temperature_c,frame,state,raw_c\n"},
                    AppendCase {"LastLineEnded", "time,temperature_c,frame,state,raw_c\n" ZV_ROW "\n", ""},
                    AppendCase {"LastLineUnended", "time,temperature_c,frame,state,raw_c\n" ZV_ROW, "\n"},
                    AppendCase {"LastLineEndedWithCrOnly", "time,temperature_c,frame,state,raw_c\r\n" ZV_ROW "\r",
                                "\n"},
                    AppendCase {"OnlyAnUnendedHeader", "time,temperature_c,frame,state,raw_c", "\n"},
                    AppendCase {"OnlyAnUnendedWord", "notes", "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogFiles, TwoWritersOnOneFileKeepWholeLinesAndOneHeader)
{
    const QString file = path(QStringLiteral("shared.csv"));
    LogWriter a(file);
    LogWriter b(file);
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    for (int i = 0; i < 200; ++i)
        (i % 2 ? b : a).write(makeReading(kSomeTime + i, i));
    const Rows rows = rowsOf(readAll(file));
    EXPECT_EQ(rows.bad, 0);
    EXPECT_EQ(rows.points.size(), 200u);
    // Both found the file empty when they opened it; the second to write did not.
    EXPECT_EQ(rows.headers, 1);
}

TEST_F(LogFiles, MissingFolderReportsOnceKeepsTheReadingsAndRecoversOnce)
{
    const QString folder = path(QStringLiteral("later"));
    const QString file = folder + QStringLiteral("/log.csv");
    LogWriter log(file);
    QSignalSpy failed(&log, &LogWriter::failed);
    QSignalSpy recovered(&log, &LogWriter::recovered);
    EXPECT_FALSE(log.open());
    for (int i = 0; i < 5; ++i)
        log.write(makeReading(kSomeTime + i, i));
    ASSERT_EQ(failed.size(), 1);
    const QString message = failed.first().first().toString();
    EXPECT_TRUE(message.contains(file)) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("No such file or directory"))) << message.toStdString();
    EXPECT_TRUE(log.isFailing());
    EXPECT_EQ(log.backlogSize(), 5);
    EXPECT_EQ(recovered.size(), 0);

    ASSERT_TRUE(QDir().mkpath(folder));
    log.write(makeReading(kSomeTime + 5, 5));
    log.write(makeReading(kSomeTime + 6, 6));
    EXPECT_EQ(failed.size(), 1);
    ASSERT_EQ(recovered.size(), 1);
    EXPECT_TRUE(recovered.first().first().toString().contains(QStringLiteral("added now: 5.")))
        << recovered.first().first().toString().toStdString();
    const Rows rows = rowsOf(readAll(file));
    EXPECT_EQ(rows.headers, 1);
    ASSERT_EQ(rows.points.size(), 7u);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(rows.points[size_t(i)].timeUtcMs, kSomeTime + i) << "in order, none lost";
}

TEST_F(LogFiles, FullDeviceReportsOnceAndKeepsAtMostTheBound)
{
    LogWriter log(QStringLiteral("/dev/full"));
    QSignalSpy failed(&log, &LogWriter::failed);
    ASSERT_TRUE(log.open()); // opening works; writing does not
    const qsizetype n = LogWriter::kMaxBacklog + 10;
    for (qsizetype i = 0; i < n; ++i)
        log.write(makeReading(kSomeTime + i, i));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.first().first().toString().contains(QStringLiteral("No space left on device")))
        << failed.first().first().toString().toStdString();
    EXPECT_EQ(log.backlogSize(), LogWriter::kMaxBacklog);
}

// A real file system that fills up: a tmpfs of a few pages. Needs the right
// to mount, which a test run as root has.
class FullFileSystem : public LogFiles {
protected:
    void SetUp() override
    {
        mountPoint = path(QStringLiteral("small"));
        ASSERT_TRUE(QDir().mkpath(mountPoint));
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=16k"), QStringLiteral("tmpfs"), mountPoint});
        mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
        if (!mounted)
            GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): "
                         << mount.readAllStandardError().toStdString();
    }
    void TearDown() override
    {
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {mountPoint});
    }
    QString mountPoint;
    bool mounted = false;
};

TEST_F(FullFileSystem, ReportsOnceKeepsOnlyWholeLinesAndRecoversWhenThereIsRoom)
{
    // A filler takes a page, to be freed later.
    {
        QFile filler(mountPoint + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(4096, 'f'));
    }
    const QString file = mountPoint + QStringLiteral("/log.csv");
    LogWriter log(file);
    QSignalSpy failed(&log, &LogWriter::failed);
    QSignalSpy recovered(&log, &LogWriter::recovered);
    int i = 0;
    for (; i < 2000 && failed.isEmpty(); ++i)
        log.write(makeReading(kSomeTime + i, i));
    ASSERT_EQ(failed.size(), 1) << "the file system never filled";
    for (int more = 0; more < 50; ++more, ++i)
        log.write(makeReading(kSomeTime + i, i));
    EXPECT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.first().first().toString().contains(QStringLiteral("No space left on device")))
        << failed.first().first().toString().toStdString();
    const Rows whileFull = rowsOf(readAll(file));
    EXPECT_EQ(whileFull.bad, 0) << "a line was cut short";

    ASSERT_TRUE(QFile::remove(mountPoint + QStringLiteral("/filler")));
    log.write(makeReading(kSomeTime + i, i));
    ++i;
    EXPECT_EQ(recovered.size(), 1);
    const Rows after = rowsOf(readAll(file));
    EXPECT_EQ(after.bad, 0);
    ASSERT_EQ(after.points.size(), size_t(i)) << "every reading is in the file, late or not";
    for (int k = 0; k < i; ++k)
        EXPECT_EQ(after.points[size_t(k)].timeUtcMs, kSomeTime + k);
}

} // namespace
