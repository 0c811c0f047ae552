// The log: its line formats, the writer on real files (rotation, a missing
// folder, a full device and a full small file system) and the reader.
#include "log.h"
#include "log_printers.h"
#include "qt_printers.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <unistd.h>

using namespace zelvitor;

namespace {

constexpr qint64 kSomeTime = 1797125025678; // 2026-12-13T01:23:45.678 UTC

Reading makeReading(qint64 timeUtcMs, qint64 tenThousandths, const QString& take = QStringLiteral("200000100000001"))
{
    Reading r;
    r.timeUtcMs = timeUtcMs;
    r.value = Currency::fromTenThousandths(tenThousandths);
    r.display = formatDigits(r.value, u"###.## \u00B0C", u".");
    r.take = take;
    return r;
}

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

struct RotationCase {
    const char* name;
    bool rename; // else delete
};
void PrintTo(const RotationCase& c, std::ostream* os)
{
    *os << c.name;
}


class LogRotation : public LogFiles, public testing::WithParamInterface<RotationCase> {};

TEST_P(LogRotation, NextReadingStartsANewFileWithAHeader)
{
    const QString file = path(QStringLiteral("log.csv"));
    LogWriter log(file);
    QSignalSpy failed(&log, &LogWriter::failed);
    for (int i = 0; i < 3; ++i)
        log.write(makeReading(kSomeTime + i, i));
    if (GetParam().rename)
        ASSERT_TRUE(QFile::rename(file, path(QStringLiteral("log.csv.1"))));
    else
        ASSERT_TRUE(QFile::remove(file));
    for (int i = 3; i < 5; ++i)
        log.write(makeReading(kSomeTime + i, i));
    EXPECT_EQ(failed.size(), 0);

    const Rows now = rowsOf(readAll(file));
    EXPECT_EQ(now.headers, 1);
    ASSERT_EQ(now.points.size(), 2u);
    EXPECT_EQ(now.points[0].timeUtcMs, kSomeTime + 3);
    if (GetParam().rename) {
        const Rows old = rowsOf(readAll(path(QStringLiteral("log.csv.1"))));
        EXPECT_EQ(old.headers, 1);
        EXPECT_EQ(old.points.size(), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, LogRotation,
                         testing::Values(RotationCase {"Renamed", true}, RotationCase {"Deleted", false}),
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
