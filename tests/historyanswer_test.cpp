// /history: the queries it takes and refuses, the JSON a chart gets of a
// week of readings (bounded whatever is asked, with its gaps), the CSV of
// every reading made a piece at a time while the history changes, the same
// through the real server over loopback to fast, slow and pipelining clients,
// and a log loaded into the history within its bound and without doubles.
#include "history.h"
#include "historyanswer.h"
#include "httpserver.h"
#include "qt_printers.h"
#include "readingtext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

using namespace zelvitor;

namespace {

// Spans in milliseconds, as every time in the history is: kHour is 3,600,000, kDay 86,400,000 and
// kWeek 604,800,000.
constexpr qint64 kHour = 3600 * 1000;
constexpr qint64 kDay = 24 * kHour;
constexpr qint64 kWeek = 7 * kDay;
// 2026-12-13T12:00:00Z
constexpr qint64 kNow = 1797163200000;

// A week at one reading a second, the last a second before `now`.
void fillWeek(HistoryModel& model, qint64 now)
{
    // Readings go one second apart from now - kWeek, so the table's spans can count them exactly.
    // The value steps by 37 ten-thousandths and starts over every 997 readings, so it varies
    // without following the time: reading 1000 has 1000 % 997 = 3, or 200000 + 111 = 200111
    // ten-thousandths.
    for (qint64 i = 0; i < HistoryModel::kMaxPoints; ++i)
        model.add({now - kWeek + i * 1000, Currency::fromTenThousandths(200000 + (i % 997) * 37)});
}

const HistoryModel& week()
{
    // Built once, on the first call, and shared by every test that asks. Being const, no test can
    // change it, so each query case is answered from the same week.
    static const HistoryModel model = [] {
        HistoryModel m;
        fillWeek(m, kNow);
        return m;
    }();
    return model;
}

// Only method, target and path are set; the query reaches the answer through the target alone. For
// example, "span=1h" gives the target "/history?span=1h", and an empty query gives "/history" with
// no '?'.
HttpRequest historyRequest(const QByteArray& query, const QByteArray& method = "GET")
{
    HttpRequest r;
    r.method = method;
    r.target = "/history" + (query.isEmpty() ? QByteArray() : '?' + query);
    r.path = "/history";
    return r;
}

// Returns the value of the first field whose name matches exactly, or an empty array when there is
// none, so a check on a missing field fails on its value.
QByteArray fieldOf(const HttpResponse& response, const QByteArray& name)
{
    for (const auto& [n, v] : response.fields)
        if (n == name)
            return v;
    return {};
}

QByteArray n(qint64 v)
{
    return QByteArray::number(v);
}

// ---- queries ----

struct QueryCase {
    const char* name;
    QByteArray query;
    int status;
    // Used only for a 400: the error text must begin with this name.
    const char* names = nullptr; // for a 400: the parameter its text names
    // Left empty to skip the check, as the points cases do.
    std::optional<qint64> from;  // the span answered
    std::optional<qint64> to;
    std::optional<qint64> count;
    // The column count the answer thinned on. The row and byte bounds in the test are worked out
    // from it.
    int points = HistoryQuery::kDefaultPoints; // the columns it was thinned on
    friend void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }
};

// A query answered 400, with a text that begins with the parameter's name.
QueryCase refused(const char* name, const QByteArray& query, const char* parameter)
{
    // from, to and count stay empty because a refused query has no span to check.
    QueryCase c {name, query, 400, parameter, {}, {}, {}};
    return c;
}

class HistoryQueries : public testing::TestWithParam<QueryCase> {};

TEST_P(HistoryQueries, AnswerWithinTheirBoundsOrSayWhatIsWrong)
{
    const QueryCase& c = GetParam();
    // Every case is answered at the same fixed kNow with default judging, so the expected spans
    // can be counted back from kNow.
    const HistoryAnswer answer = answerHistory(historyRequest(c.query), week(), LiveJudging {}, kNow);
    const HttpResponse& r = answer.response;
    ASSERT_EQ(r.status, c.status) << r.body.constData();
    // Only a CSV GET carries a HistoryCsv; a JSON or error answer has none.
    EXPECT_FALSE(answer.csv);
    if (c.status != 200) {
        EXPECT_EQ(fieldOf(r, "Content-Type"), "text/plain; charset=utf-8");
        // An error is one line of plain text that ends in a newline.
        EXPECT_EQ(r.body.count('\n'), 1) << r.body.constData();
        EXPECT_TRUE(r.body.startsWith(c.names)) << r.body.constData();
        return;
    }
    EXPECT_EQ(fieldOf(r, "Content-Type"), "application/json");
    EXPECT_EQ(fieldOf(r, "Cache-Control"), "no-store");
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(r.body, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    if (c.from) {
        EXPECT_EQ(o[u"from"].toInteger(), *c.from);
    }
    if (c.to) {
        EXPECT_EQ(o[u"to"].toInteger(), *c.to);
    }
    if (c.count) {
        EXPECT_EQ(o[u"count"].toInteger(), *c.count);
    }
    // Bounded whatever the span: the rows, and so the bytes.
    const QJsonArray points = o[u"points"].toArray();
    // At most two rows per column plus two, and at most 32 bytes per row plus 1024 for the rest of
    // the object. For points=10 that is at most 22 rows and 1728 bytes, whatever span was asked.
    EXPECT_LE(points.size(), 2 * c.points + 2);
    EXPECT_LE(r.body.size(), (2 * c.points + 2) * 32 + 1024);
    // When there are more readings than two per column, thinning must still leave at least one row
    // per column.
    if (o[u"count"].toInteger() > 2 * c.points) {
        EXPECT_GE(points.size(), c.points) << "thinned on too few columns";
    }
    // Times must rise strictly, so a row given twice fails here as well as a row out of order.
    qint64 before = std::numeric_limits<qint64>::min();
    for (const QJsonValue& p : points) {
        const qint64 t = p[0].toInteger();
        EXPECT_LT(before, t) << "not in time order";
        before = t;
    }
}

// Counts follow from the week's one reading a second, the last at kNow - 1000, with both ends of a
// span taken inclusive. span=1h runs from kNow - kHour to kNow and holds 3600 readings, because
// kNow itself has none. A closed hour with readings at both ends holds 3601. Ends beyond the
// history are clamped to its first reading or to kNow. Points outside the range are thinned on 10
// columns below it and 5000 above.
INSTANTIATE_TEST_SUITE_P(
    Table, HistoryQueries,
    testing::Values(
        QueryCase {"Default", "", 200, nullptr, kNow - kDay, kNow, 86400},
        QueryCase {"Span1h", "span=1h", 200, nullptr, kNow - kHour, kNow, 3600},
        QueryCase {"Span24h", "span=24h", 200, nullptr, kNow - kDay, kNow, 86400},
        QueryCase {"Span7d", "span=7d", 200, nullptr, kNow - kWeek, kNow, HistoryModel::kMaxPoints},
        QueryCase {"FromToMs", "from=" + n(kNow - 2 * kHour) + "&to=" + n(kNow - kHour), 200, nullptr,
                   kNow - 2 * kHour, kNow - kHour, 3601},
        // The offset as the log writes it, and as a browser encodes it.
        QueryCase {"FromToIso", "from=2026-12-13T10:00:00%2B01:00&to=2026-12-13T11:00:00+01:00", 200, nullptr,
                   kNow - 3 * kHour, kNow - 2 * kHour, 3601},
        QueryCase {"IsoWithABlankBetweenDateAndTime", "from=2026-12-13+09:00:00Z&to=2026-12-13%2010:00:00.000Z", 200,
                   nullptr, kNow - 3 * kHour, kNow - 2 * kHour, 3601},
        QueryCase {"FromAloneEndsNow", "from=" + n(kNow - kHour), 200, nullptr, kNow - kHour, kNow, 3600},
        QueryCase {"ToAloneStartsADayBefore", "to=" + n(kNow - kHour), 200, nullptr, kNow - kHour - kDay,
                   kNow - kHour, 86401},
        QueryCase {"FromFarInThePast", "from=-99999999999999999999999999&to=" + n(kNow), 200, nullptr, kNow - kWeek,
                   kNow, HistoryModel::kMaxPoints},
        QueryCase {"ToFarInTheFuture", "from=" + n(kNow - kHour) + "&to=99999999999999999999999999", 200, nullptr,
                   kNow - kHour, kNow, 3600},
        QueryCase {"NegativeBeforeTheHistory", "from=-5&to=1000", 200, nullptr, kNow - kWeek, kNow - kWeek, 0},
        QueryCase {"AfterTheHistory", "from=" + n(kNow + kDay) + "&to=" + n(kNow + 2 * kDay), 200, nullptr, kNow,
                   kNow, 0},
        refused("FromLaterThanTo", "from=2000&to=1000", "from"),
        refused("FromLaterThanNow", "from=" + n(kNow + kHour), "from"),
        refused("FromNoNumber", "from=yesterday", "from"),
        refused("ToHalfANumber", "to=12abc", "to"),
        refused("FromEmpty", "from=", "from"),
        refused("IsoDateWithoutTime", "from=2026-12-13", "from"),
        refused("IsoBadOffset", "to=2026-12-13T11:00:00+25:00", "to"),
        refused("SpanUnknown", "span=2h", "span"),
        refused("SpanWithFrom", "span=1h&from=0", "span"),
        QueryCase {"PointsZero", "span=7d&points=0", 200, nullptr, {}, {}, HistoryModel::kMaxPoints, 10},
        QueryCase {"PointsNegative", "span=7d&points=-3", 200, nullptr, {}, {}, HistoryModel::kMaxPoints, 10},
        QueryCase {"PointsTenToTheTwelfth", "span=7d&points=1000000000000", 200, nullptr, {}, {},
                   HistoryModel::kMaxPoints, 5000},
        refused("PointsNoNumber", "points=many", "points"),
        refused("PointsFraction", "points=10.5", "points"),
        refused("SpanTwice", "span=1h&span=7d", "span"),
        refused("FromTwice", "from=1&from=2", "from"),
        refused("PointsTwice", "points=10&points=10", "points"),
        refused("FormatUnknown", "format=xml", "format"),
        QueryCase {"FormatJson", "format=json&span=1h", 200, nullptr, kNow - kHour, kNow, 3600},
        QueryCase {"UnknownNamePassedOver", "span=1h&_=1797163200000&&", 200, nullptr, kNow - kHour, kNow, 3600},
        QueryCase {"PercentEncodedName", "sp%61n=1h", 200, nullptr, kNow - kHour, kNow, 3600}),
    [](const auto& info) { return std::string(info.param.name); });

// A week of readings at the default points must stay under 100 KB.
TEST(HistoryQueries, AWeekWithTheDefaultPointsIsUnder100KB)
{
    const QByteArray json = answerHistory(historyRequest("span=7d"), week(), LiveJudging {}, kNow).response.body;
    EXPECT_LT(json.size(), 100 * 1024);
}

// ---- the JSON object ----

LogPoint at(qint64 seconds, double celsius)
{
    // A reading `seconds` after the start of the day that ends at kNow, so it falls inside
    // span=24h.
    return {kNow - kDay + seconds * 1000, Currency::fromDouble(celsius)};
}

// A non-200 answer is reported as a failure, but its body is still parsed, so the test goes on.
QJsonObject jsonOf(const HistoryModel& model, const QByteArray& query, const LiveJudging& judging = {})
{
    const HttpResponse r = answerHistory(historyRequest(query), model, judging, kNow).response;
    EXPECT_EQ(r.status, 200) << r.body.constData();
    return QJsonDocument::fromJson(r.body).object();
}

TEST(HistoryJson, GapsAreNullRowsMidwayBetweenTheirNeighbours)
{
    HistoryModel model;
    // Readings more than 60,000 ms apart get a null row between them.
    model.setGapAfter(60000);
    for (qint64 s = 0; s < 10; ++s)
        model.add(at(s, 20));
    for (qint64 s = 300; s < 310; ++s) // five minutes quiet before
        model.add(at(s, 21));
    // A break puts a null row at its own time, 309.5 s, instead of midway between readings.
    model.addBreak(at(309, 0).timeUtcMs + 500); // the port closed
    for (qint64 s = 310; s < 320; ++s)
        model.add(at(s, 22));

    const QJsonObject o = jsonOf(model, "span=24h");
    EXPECT_EQ(o[u"gapAfterMs"].toInteger(), 60000);
    // count counts readings only. The 32 rows are the 30 readings plus the two null rows.
    EXPECT_EQ(o[u"count"].toInteger(), 30);
    const QJsonArray points = o[u"points"].toArray();
    ASSERT_EQ(points.size(), 32);
    std::vector<qint64> nulls;
    for (const QJsonValue& p : points)
        if (p[1].isNull())
            nulls.push_back(p[0].toInteger());
    // The gap null lies midway between 9 s and 300 s: (9,000 + 300,000) / 2 = 154,500 ms after the
    // day's start.
    const std::vector<qint64> expected {(at(9, 0).timeUtcMs + at(300, 0).timeUtcMs) / 2,
                                        at(309, 0).timeUtcMs + 500};
    EXPECT_EQ(nulls, expected);
    // Rows 0 to 9 are the first ten readings, so row 10 is the gap's null. Rows 11 to 20 hold the
    // readings from 300 s, and row 21 is the break.
    EXPECT_TRUE(points[10][1].isNull());
    EXPECT_EQ(points[11][0].toInteger(), at(300, 0).timeUtcMs);
    EXPECT_TRUE(points[21][1].isNull());
}

TEST(HistoryJson, AHistoryFullOfGapsStaysWithinTheRows)
{
    // Every reading two minutes after the one before: each starts a line.
    HistoryModel model;
    // 5000 readings 120,000 ms apart span 600,000,000 ms, which fits inside the week of
    // 604,800,000.
    for (qint64 s = 0; s < 5000; ++s)
        model.add({kNow - kWeek + s * 120000, Currency::fromTenThousandths(200000 + (s % 13) * 1000)});
    for (int points : {10, 100, 1000}) {
        const QJsonArray rows = jsonOf(model, "span=7d&points=" + n(points))[u"points"].toArray();
        EXPECT_LE(rows.size(), 2 * points + 2) << points;
        // Thinning may merge lines, but at least half the columns must keep a row.
        EXPECT_GE(rows.size(), points / 2) << points;
        // A null row only between two points.
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (rows[i][1].isNull()) {
                // A null row is never first or last, and never next to another null row.
                ASSERT_TRUE(i > 0 && i + 1 < rows.size()) << i;
                EXPECT_FALSE(rows[i - 1][1].isNull());
                EXPECT_FALSE(rows[i + 1][1].isNull());
            }
    }
}

TEST(HistoryJson, TellsTheSummaryInCelsiusAndInTheUnitPeopleRead)
{
    HistoryModel model;
    model.add(at(0, 20.0));
    model.add(at(1, 25.5));
    model.add(at(2, 21.2345));
    LiveJudging judging;
    // The text fields use Fahrenheit and a comma as the decimal sign, while the celsius fields
    // stay in Celsius.
    judging.unit = TemperatureUnit::Fahrenheit;
    judging.decimalSign = QStringLiteral(",");
    judging.thresholds.warning = parseAlertRange(u"~:77").range;   // 25 °C
    judging.thresholds.critical = parseAlertRange(u"@32:50").range; // 0 to 10 °C
    const QJsonObject o = jsonOf(model, "span=24h", judging);

    EXPECT_EQ(o[u"unit"].toString(), QStringLiteral("fahrenheit"));
    EXPECT_EQ(o[u"count"].toInteger(), 3);
    EXPECT_EQ(o[u"latest"][u"t"].toInteger(), at(2, 0).timeUtcMs);
    EXPECT_EQ(o[u"latest"][u"celsius"].toDouble(), 21.2345);
    // 21.2345 °C × 1.8 + 32 = 70.2221 °F, written with two decimals as "70,22".
    EXPECT_EQ(o[u"latest"][u"text"].toString(), QStringLiteral("70,22 °F"));
    EXPECT_EQ(o[u"min"][u"celsius"].toDouble(), 20);
    // As the display writes a whole number: the decimal sign stays.
    EXPECT_EQ(o[u"min"][u"text"].toString(), QStringLiteral("68, °F"));
    // 25.5 °C is 77.9 °F.
    EXPECT_EQ(o[u"max"][u"text"].toString(), QStringLiteral("77,9 °F"));
    // (20 + 25.5 + 21.2345) / 3 = 22.24483…, kept to four decimals as 22.2448. That is 72.04064
    // °F, written "72,04".
    EXPECT_EQ(o[u"mean"][u"celsius"].toDouble(), 22.2448);
    EXPECT_EQ(o[u"mean"][u"text"].toString(), QStringLiteral("72,04 °F"));
    const QJsonObject warning = o[u"thresholds"][u"warning"].toObject();
    EXPECT_TRUE(warning[u"lowerCelsius"].isNull());
    EXPECT_EQ(warning[u"upperCelsius"].toDouble(), 25);
    // inside reflects how the range was written, not where the reading lies. The latest reading,
    // 21.2345 °C, lies outside 0 to 10, yet the critical range reports inside as true.
    EXPECT_FALSE(warning[u"inside"].toBool());
    const QJsonObject critical = o[u"thresholds"][u"critical"].toObject();
    EXPECT_EQ(critical[u"lowerCelsius"].toDouble(), 0);
    EXPECT_EQ(critical[u"upperCelsius"].toDouble(), 10);
    EXPECT_TRUE(critical[u"inside"].toBool());
    // Numbers as short as they are exact.
    const QByteArray body = answerHistory(historyRequest("span=24h"), model, judging, kNow).response.body;
    // Values are written with only the decimals they need, so 25.5 appears with no trailing zeros.
    EXPECT_TRUE(body.contains("[" + n(at(1, 0).timeUtcMs) + ",25.5]")) << body.constData();
    EXPECT_TRUE(body.contains("[" + n(at(2, 0).timeUtcMs) + ",21.2345]")) << body.constData();
}

TEST(HistoryJson, AnEmptyHistoryHasNullsAndNoPoints)
{
    // With no readings, from and to both fall on kNow, every summary is null, and the unit is the
    // default, celsius.
    const QJsonObject o = jsonOf(HistoryModel(), "span=7d");
    EXPECT_EQ(o[u"from"].toInteger(), kNow);
    EXPECT_EQ(o[u"to"].toInteger(), kNow);
    EXPECT_EQ(o[u"count"].toInteger(), 0);
    for (const char* name : {"latest", "min", "max", "mean", "thresholds"})
        EXPECT_TRUE(o[QLatin1String(name)].isNull()) << name;
    EXPECT_EQ(o[u"points"].toArray().size(), 0);
    EXPECT_EQ(o[u"unit"].toString(), QStringLiteral("celsius"));
}

// ---- the CSV ----

QByteArray expectedCsv(const std::vector<LogPoint>& points)
{
    // Each csvRow ends its own line, so the rows are joined with nothing between them.
    QByteArray csv = QByteArray(kCsvHeader) + '\n';
    for (const LogPoint& p : points)
        csv += csvRow(p.timeUtcMs, p.value);
    return csv;
}

TEST(HistoryCsvPieces, AreTheLogsRowsOfTheSpanEachOnce)
{
    HistoryModel model;
    std::vector<LogPoint> inSpan;
    // Pairs of readings at the same moment, so that pieces end between them.
    for (qint64 i = 0; i < 400; ++i) {
        // i / 2 gives pairs of readings the same time: readings 0 and 1 both fall at kNow - kHour.
        const LogPoint p {kNow - kHour + (i / 2) * 1000, Currency::fromTenThousandths(-50000 + i * 333)};
        model.add(p);
        // Readings 20 to 379 fall at seconds 10 to 189. Their neighbours 19 and 380 fall at
        // seconds 9 and 190, so the span from/to takes exactly these 360 readings.
        if (i >= 20 && i < 380)
            inSpan.push_back(p);
    }
    const qint64 from = inSpan.front().timeUtcMs;
    const qint64 to = inSpan.back().timeUtcMs;
    // From one row per piece with maxBytes 1, up to the whole span in one piece with 1 MiB.
    for (qsizetype maxBytes : {1, 50, 100, 4096, 1 << 20}) {
        HistoryCsv csv(from, to);
        QByteArray all;
        int pieces = 0;
        for (QByteArray piece; !(piece = csv.next(model, maxBytes)).isEmpty(); ++pieces) {
            EXPECT_TRUE(piece.endsWith('\n')) << "a piece ends within a row";
            // A row is never split, so a piece may pass maxBytes by up to the length of one row.
            EXPECT_LE(piece.size(), maxBytes + 128);
            all += piece;
        }
        EXPECT_TRUE(csv.atEnd());
        EXPECT_EQ(all, expectedCsv(inSpan)) << maxBytes;
        // With maxBytes 1 each piece carries one row, the header riding with the first, so 360
        // pieces come.
        if (maxBytes == 1) { // the header comes with the first row
            EXPECT_EQ(pieces, qsizetype(inSpan.size()));
        }
    }
    // An empty span: the header alone.
    HistoryCsv none(0, 0, true);
    EXPECT_EQ(none.next(model, 100), QByteArray(kCsvHeader) + '\n');
    EXPECT_TRUE(none.next(model, 100).isEmpty());
}

TEST(HistoryCsvPieces, GoByTimeWhileTheHistoryTakesReadingsAndDropsItsOldest)
{
    // The history keeps 500 readings, so each new one beyond that drops the oldest.
    HistoryModel model(500);
    const auto reading = [](qint64 i) { return LogPoint {kNow - kDay + i * 1000, Currency::fromTenThousandths(i)}; };
    for (qint64 i = 0; i < 500; ++i)
        model.add(reading(i));
    HistoryCsv csv(kNow - kDay, kNow);
    // A hundred pieces at one row each give the header and readings 0 to 99, the last at 99 s.
    QByteArray all = csv.next(model, 1); // the header and the first row
    for (int i = 1; i < 100; ++i)
        all += csv.next(model, 1);
    // One comes late, before the rows given: it is not given. Then 300 new
    // readings drop the 300 oldest, 200 of them not yet given.
    model.add({reading(50).timeUtcMs + 1, Currency()});
    // Readings 500 to 799 drop 0 to 299. Readings 100 to 299 are lost unseen, and the CSV
    // continues at 300.
    for (qint64 i = 500; i < 800; ++i)
        model.add(reading(i));
    for (QByteArray piece; !(piece = csv.next(model, 1000)).isEmpty();)
        all += piece;
    std::vector<LogPoint> expected;
    for (qint64 i = 0; i < 100; ++i)
        expected.push_back(reading(i));
    for (qint64 i = 300; i < 800; ++i)
        expected.push_back(reading(i));
    EXPECT_EQ(all, expectedCsv(expected));
}

TEST(HistoryCsvPieces, ComeAsAStreamedAttachmentAndNotForHead)
{
    // The GET answer's head says streamed with an empty body; its rows come from the HistoryCsv it
    // carries.
    const HistoryAnswer get = answerHistory(historyRequest("format=csv&span=1h"), week(), LiveJudging {}, kNow);
    EXPECT_EQ(get.response.status, 200);
    EXPECT_TRUE(get.response.streamed);
    EXPECT_TRUE(get.response.body.isEmpty());
    EXPECT_EQ(fieldOf(get.response, "Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(fieldOf(get.response, "Content-Disposition"), "attachment; filename=zelvitor-history.csv");
    EXPECT_EQ(fieldOf(get.response, "Cache-Control"), "no-store");
    ASSERT_TRUE(get.csv);
    // HEAD gets the same streamed head but no HistoryCsv, so nothing follows the head.
    HistoryAnswer head = answerHistory(historyRequest("format=csv&span=1h", "HEAD"), week(), LiveJudging {}, kNow);
    EXPECT_TRUE(head.response.streamed);
    EXPECT_FALSE(head.csv);
    // Not thinned: every reading of the span.
    HistoryCsv csv = *get.csv;
    // Starting at -1 discounts the header line. The 3600 rows are every reading of span=1h.
    qsizetype rows = -1;
    for (QByteArray piece; !(piece = csv.next(week(), 1 << 16)).isEmpty();)
        rows += piece.count('\n');
    EXPECT_EQ(rows, 3600);
}

// ---- through the server ----

// Runs the event loop until `done`, or false when the time is up: as
// QTest::qWaitFor, without its pause between looks, which would hold a
// client that takes megabytes to a crawl.
bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer time;
    time.start();
    // The timer's tick wakes processEvents at least every 50 ms, so the timeout is checked even
    // when no bytes arrive.
    QTimer tick; // wakes the loop to look at the time
    tick.start(50);
    while (!done()) {
        if (time.hasExpired(timeoutMs))
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The body of a chunked answer that starts at `at`, and where the next
// answer starts; nothing while it is not whole.
std::optional<QByteArray> dechunk(const QByteArray& bytes, qsizetype at, qsizetype* next = nullptr)
{
    QByteArray body;
    while (true) {
        // Each chunk is a hex size line, then the data, then CRLF. "1a\r\n" announces 26 bytes. A
        // size line of 0 is the last chunk.
        const qsizetype lineEnd = bytes.indexOf("\r\n", at);
        if (lineEnd < 0)
            return std::nullopt;
        bool ok = false;
        const qsizetype size = bytes.mid(at, lineEnd - at).toLongLong(&ok, 16);
        // A size line not yet whole, or data not all here, returns nothing, so the caller reads on
        // and tries again.
        if (!ok || bytes.size() < lineEnd + 2 + size + 2)
            return std::nullopt;
        if (bytes.mid(lineEnd + 2 + size, 2) != "\r\n") {
            ADD_FAILURE() << "a chunk does not end with CRLF at " << lineEnd + 2 + size;
            return std::nullopt;
        }
        body += bytes.mid(lineEnd + 2, size);
        // Moves past the data and its CRLF. After the zero chunk this is where the next answer
        // starts.
        at = lineEnd + 2 + size + 2;
        if (size == 0) {
            if (next)
                *next = at;
            return body;
        }
    }
}

class HistoryServer : public testing::Test {
protected:
    void start(const HttpServer::Limits& limits = {})
    {
        // Port 0 lets the system choose a port, which is read back from the server's url.
        server = std::make_unique<HttpServer>(session, limits);
        server->setHistory(&model);
        ASSERT_TRUE(server->listen({QHostAddress(QHostAddress::LocalHost), 0})) << server->errorString().toStdString();
        port = quint16(server->url().port());
    }
    // Sends `request` and reads until the server closes, noting the most
    // the server held for its clients meanwhile; `pause` between reads.
    QByteArray exchange(const QByteArray& request, int pauseMs = 0, qint64 readAtMost = 1 << 20)
    {
        QTcpSocket client;
        // A small read buffer limits what the client socket takes in. A slow reader then leaves
        // the rest with the server, and backlogBytes shows how much piles up there.
        client.setReadBufferSize(readAtMost);
        client.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(client.waitForConnected(5000));
        client.write(request);
        QByteArray answer;
        const bool ended = runUntil([&] {
            // The backlog is sampled on every turn of the loop, so mostHeld is its highest sampled
            // value.
            mostHeld = std::max(mostHeld, server->backlogBytes());
            answer += client.read(readAtMost);
            if (pauseMs > 0)
                QTest::qWait(pauseMs);
            // Done only when the server has closed and every byte is read.
            return client.state() == QAbstractSocket::UnconnectedState && client.bytesAvailable() == 0;
        }, 60000);
        EXPECT_TRUE(ended) << "the answer did not end; " << answer.size() << " bytes";
        return answer + client.readAll();
    }

    QByteArray weekCsv() const
    {
        QByteArray csv = QByteArray(kCsvHeader) + '\n';
        // The whole model as CSV, the expected body when a span covers every reading.
        for (qsizetype i = 0; i < model.size(); ++i)
            csv += csvRow(model.at(i).timeUtcMs, model.at(i).value);
        return csv;
    }

    ReadingSession session;
    HistoryModel model;
    std::unique_ptr<HttpServer> server;
    quint16 port = 0;
    qint64 mostHeld = 0;
};

TEST_F(HistoryServer, TheCsvOfAWeekArrivesWholeInChunksWithoutPilingUp)
{
    // from alone ends the span at the answer's now. The week is therefore laid out up to the real
    // clock, so every reading falls inside it.
    fillWeek(model, QDateTime::currentMSecsSinceEpoch());
    start();
    QElapsedTimer timer;
    timer.start();
    const QByteArray answer = exchange("GET /history?format=csv&from=" + n(model.firstTime())
                                       + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const qsizetype bodyAt = answer.indexOf("\r\n\r\n") + 4;
    const QByteArray head = answer.left(bodyAt);
    EXPECT_TRUE(head.startsWith("HTTP/1.1 200 OK\r\n")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nTransfer-Encoding: chunked\r\n")) << head.constData();
    EXPECT_FALSE(head.contains("Content-Length")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nContent-Disposition: attachment; filename=zelvitor-history.csv\r\n"));
    qsizetype end = 0;
    const std::optional<QByteArray> body = dechunk(answer, bodyAt, &end);
    ASSERT_TRUE(body) << "the last chunk never came; " << answer.size() << " bytes";
    // Nothing may follow the last chunk.
    EXPECT_EQ(end, answer.size());
    // kMaxPoints readings plus the header.
    EXPECT_EQ(body->count('\n'), HistoryModel::kMaxPoints + 1);
    EXPECT_LT(timer.elapsed(), 20000) << "ms for the week";
    EXPECT_TRUE(*body == weekCsv()) << body->size() << " bytes";
    // The server must not make the CSV more than 64 KiB ahead of its pause mark.
    EXPECT_LE(mostHeld, HttpServer::Limits {}.pauseAtBytes + 64 * 1024) << "the answer was made ahead of the client";
}

TEST_F(HistoryServer, ASlowClientWithSmallLimitsGetsItAllAndIsNotDropped)
{
    // The last reading falls 3,600,000 - 10,000 - 4,999 × 500 = 1,090,500 ms before now. The first
    // falls 10 s inside the hour, so span=1h takes every reading even after the clock moves on.
    for (qint64 i = 0; i < 5000; ++i)
        model.add({QDateTime::currentMSecsSinceEpoch() - kHour + 10000 + i * 500, Currency::fromTenThousandths(i * 7)});
    HttpServer::Limits limits;
    limits.pauseAtBytes = 2048;
    limits.maxBacklogBytes = 8192;
    limits.sendBufferBytes = 4096;
    start(limits);
    // HTTP/1.0: no chunks; the end of the connection ends the answer.
    const QByteArray answer =
        exchange("GET /history?format=csv&span=1h HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 2, 4096);
    const qsizetype bodyAt = answer.indexOf("\r\n\r\n") + 4;
    // The status line says HTTP/1.1 even for a 1.0 request.
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.left(bodyAt).constData();
    EXPECT_TRUE(answer.left(bodyAt).contains("\r\nConnection: close\r\n"));
    EXPECT_FALSE(answer.left(bodyAt).contains("Transfer-Encoding"));
    EXPECT_TRUE(answer.mid(bodyAt) == weekCsv()) << answer.size() - bodyAt << " bytes: " << answer.left(2000).constData();
    // With small limits the server holds at most maxBacklogBytes yet still sends everything, not
    // dropping the client.
    EXPECT_LE(mostHeld, limits.maxBacklogBytes);
}

TEST_F(HistoryServer, TheHistoryMayChangeWhileTheCsvStreams)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    fillWeek(model, now);
    start();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("GET /history?span=7d&format=csv HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    qint64 added = 0;
    std::optional<QByteArray> body;
    // The body's start is found first, then the chunks are read from there.
    const qsizetype bodyAt = [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return (answer += client.readAll()).contains("\r\n\r\n"); }, 10000));
        return answer.indexOf("\r\n\r\n") + 4;
    }();
    ASSERT_TRUE(runUntil([&] {
        answer += client.readAll();
        // A new reading now and then drops the oldest, given or not.
        model.add({now + added, Currency()});
        ++added;
        // The body is checked only once its final chunk has arrived.
        return answer.endsWith("\r\n0\r\n\r\n") && (body = dechunk(answer, bodyAt)).has_value();
    }, 60000)) << answer.size() << " bytes";
    const QList<QByteArray> rows = body->split('\n');
    EXPECT_EQ(rows.first(), kCsvHeader);
    // split leaves an empty piece after the last newline; with the header, that is why two rows
    // are taken away. Each reading added can drop one row unseen or add one, so the count stays
    // within kMaxPoints ± added.
    EXPECT_GE(rows.size() - 2, HistoryModel::kMaxPoints - added);
    EXPECT_LE(rows.size() - 2, HistoryModel::kMaxPoints + added);
    qint64 before = std::numeric_limits<qint64>::min();
    for (qsizetype i = 1; i + 1 < rows.size(); ++i) {
        // Each row once, in time order.
        const LogRow row = parseLogRow(rows[i]);
        ASSERT_EQ(row.kind, LogRow::Reading) << rows[i].constData();
        ASSERT_LT(before, row.point.timeUtcMs) << "row " << i;
        before = row.point.timeUtcMs;
    }
    // The request has no Connection: close, so the connection must stay open after the CSV.
    EXPECT_EQ(client.state(), QAbstractSocket::ConnectedState) << "a kept-alive connection ended";
}

TEST_F(HistoryServer, PipelinedRequestsWaitForTheCsvAndHeadHasNoBody)
{
    // 3000 readings one second apart, the last 591,000 ms before now, so span=1h takes all of
    // them.
    for (qint64 i = 0; i < 3000; ++i)
        model.add({QDateTime::currentMSecsSinceEpoch() - kHour + 10000 + i * 1000, Currency::fromTenThousandths(i)});
    start();
    const QByteArray host = " HTTP/1.1\r\nHost: localhost\r\n";
    // A span of fixed ends, so that HEAD and GET answer the same readings
    // whatever the clock did between them.
    const QByteArray span = "from=" + QByteArray::number(model.firstTime()) + "&to=" + QByteArray::number(model.lastTime());
    // Five requests sent at once. Only the last asks to close, which ends the exchange, and its
    // span of 1d is refused.
    const QByteArray answers = exchange("GET /history?format=csv&span=1h" + host + "\r\n"
                                        + "HEAD /history?format=csv" + host + "\r\n"
                                        + "HEAD /history?" + span + host + "\r\n"
                                        + "GET /history?" + span + host + "\r\n"
                                        + "GET /history?span=1d" + host + "Connection: close\r\n\r\n");
    EXPECT_EQ(answers.count("HTTP/1.1 "), 5) << answers.left(4000).constData();
    qsizetype next = 0;
    // The first answer is the chunked CSV. next gives where the second answer starts.
    const std::optional<QByteArray> csv = dechunk(answers, answers.indexOf("\r\n\r\n") + 4, &next);
    ASSERT_TRUE(csv);
    EXPECT_TRUE(*csv == weekCsv());
    // HEAD of the CSV: its head alone, then the next answer.
    const QByteArray rest = answers.mid(next);
    ASSERT_TRUE(rest.startsWith("HTTP/1.1 200 OK\r\n")) << rest.left(300).constData();
    // HEAD of the CSV says chunked but has no body, so the third answer starts straight after its
    // head.
    EXPECT_TRUE(rest.left(rest.indexOf("\r\n\r\n")).contains("Transfer-Encoding: chunked"));
    const qsizetype headJson = rest.indexOf("\r\n\r\n") + 4;
    EXPECT_TRUE(rest.mid(headJson).startsWith("HTTP/1.1 200 OK\r\n"));
    const qsizetype getJson = rest.indexOf("\r\n\r\n", headJson) + 4;
    // HEAD of the JSON tells the length GET gives, and no body.
    const QByteArray headFields = rest.mid(headJson, getJson - headJson);
    const QByteArray getFields = rest.mid(getJson, rest.indexOf("\r\n\r\n", getJson) + 4 - getJson);
    const auto length = [](const QByteArray& fields) {
        // 16 is the length of "Content-Length: ".
        const qsizetype at = fields.indexOf("Content-Length: ") + 16;
        return fields.mid(at, fields.indexOf("\r\n", at) - at).toLongLong();
    };
    EXPECT_GT(length(getFields), 0);
    EXPECT_EQ(length(headFields), length(getFields));
    const QByteArray json = rest.mid(getJson + getFields.size(), length(getFields));
    EXPECT_EQ(QJsonDocument::fromJson(json).object()[u"count"].toInteger(), 3000) << json.left(200).constData();
    // After the JSON body of the fourth answer comes the fifth, refused with a 400.
    EXPECT_TRUE(rest.mid(getJson + getFields.size() + json.size()).startsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_TRUE(answers.endsWith("span takes 1h, 24h or 7d, not \"1d\".\n")) << answers.right(200).constData();
}

TEST_F(HistoryServer, WithoutAHistoryIs404AndTheHostIsStillChecked)
{
    start();
    const QByteArray foreign = exchange("GET /history HTTP/1.1\r\nHost: rebound.example\r\nConnection: close\r\n\r\n");
    // A Host other than the server's own is refused with a 421 before the path is looked at.
    EXPECT_TRUE(foreign.startsWith("HTTP/1.1 421 ")) << foreign.constData();
    // With a history set, POST is refused with a 405.
    const QByteArray post = exchange("POST /history HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(post.startsWith("HTTP/1.1 405 ")) << post.constData();
    // With no history set, /history is answered 404 with one line of text.
    server->setHistory(nullptr);
    const QByteArray none = exchange("GET /history HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(none.startsWith("HTTP/1.1 404 Not Found\r\n")) << none.constData();
    EXPECT_TRUE(none.endsWith("No history of the readings is kept here.\n")) << none.constData();
}

// ---- a log loaded into the history ----

class HistoryLoad : public testing::Test {
protected:
    // A log of `rows` readings a second apart from `first`.
    QString writeLog(qint64 rows, qint64 first = kNow - kDay)
    {
        // Every row's value is its index in ten-thousandths, so a loaded reading shows which row
        // it came from.
        const QString path = dir.filePath(QStringLiteral("log.csv"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray text = QByteArray(kCsvHeader) + '\n';
        for (qint64 i = 0; i < rows; ++i)
            text += csvRow(first + i * 1000, Currency::fromTenThousandths(i));
        f.write(text);
        return path;
    }
    QStringList load(ReadingHistory& history, const QString& path, std::optional<qint64> before,
                     const std::function<void()>& meanwhile = {})
    {
        QStringList said;
        // Every message the history reports during the load is collected.
        QObject::connect(&history, &ReadingHistory::reported,
                         [&said](const QString&, const QString& message) { said << message; });
        // The load is finished only when isLoading turns false. meanwhile runs while it may still
        // be loading.
        history.loadLog(path, before);
        if (meanwhile)
            meanwhile();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !history.isLoading(); }, 10000));
        return said;
    }

    QTemporaryDir dir;
};

TEST_F(HistoryLoad, ALogLargerThanTheBoundKeepsItsNewestRows)
{
    // With a bound of 100, loading 1000 rows keeps rows 900 to 999, and one message says how many
    // were kept.
    ReadingHistory history(100);
    const QStringList said = load(history, writeLog(1000), std::nullopt);
    const HistoryModel& m = history.model();
    ASSERT_EQ(m.size(), 100);
    EXPECT_EQ(m.at(0).value, Currency::fromTenThousandths(900));
    EXPECT_EQ(m.at(99).value, Currency::fromTenThousandths(999));
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said.first().contains(QStringLiteral("keeps at most 100: 900"))) << said.first().toStdString();
}

TEST_F(HistoryLoad, RowsFromTheLoadsStartOnAreTheSessionsAndComeOnce)
{
    // The log got rows 0 to 99; 90 on were written after the load started
    // (the session gives those), and the session gave 85 on meanwhile, which
    // the reader may have found written too.
    ReadingHistory history(50);
    // The time of row 90: the session is taken to give every reading from then on.
    const qint64 start = kNow - kDay + 90 * 1000;
    const auto reading = [](qint64 i) {
        Reading r;
        r.timeUtcMs = kNow - kDay + i * 1000;
        r.value = Currency::fromTenThousandths(i);
        return r;
    };
    // Another log loads first: this one waits meanwhile.
    const QString other = dir.filePath(QStringLiteral("other.csv"));
    // An empty log loads first, so the load under test waits in line while meanwhile adds
    // readings.
    QFile(other).open(QIODevice::WriteOnly);
    history.loadLog(other);
    load(history, writeLog(100), start, [&] {
        for (qint64 i = 85; i < 100; ++i)
            history.add(reading(i));
    });
    const HistoryModel& m = history.model();
    ASSERT_EQ(m.size(), 50);
    // The log gives rows before the start. The session gives 85 to 99, and 85 to 89 may also be
    // read from the log, yet each must come only once. The bound of 50 then keeps 50 to 99.
    for (qsizetype i = 0; i < m.size(); ++i)
        EXPECT_EQ(m.at(i).value, Currency::fromTenThousandths(50 + i)) << "reading " << i;
}

} // namespace
