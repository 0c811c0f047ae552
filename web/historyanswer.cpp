#include "historyanswer.h"

#include "conversions.h"
#include "logreader.h"
#include "readingtext.h"
#include "units.h"

#include <algorithm>

namespace zelvitor {

namespace {

// Times and counts past this are as far as it: far enough for any span, and
// no sum or difference of two of them overflows.
constexpr qint64 kFar = 1'000'000'000'000'000; // ms: some 31 700 years

// The text of a parameter's value as an answer quotes it: short, printable.
QByteArray quoted(const QByteArray& value)
{
    QByteArray text = value.left(40);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return '"' + text + (value.size() > 40 ? "…\"" : "\"");
}

// An optional "-" and digits, as far as kFar; nothing when it is no such number.
std::optional<qint64> wholeNumber(QByteArrayView text)
{
    const bool negative = text.startsWith('-');
    if (negative)
        text = text.sliced(1);
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = std::min(kFar, value * 10 + (c - '0'));
    }
    return negative ? -value : value;
}

// Milliseconds since the epoch, or an ISO 8601 time.
std::optional<qint64> timeValue(QByteArray text)
{
    if (std::optional<qint64> ms = wholeNumber(text))
        return ms;
    // "+" is not taken for a blank; but a blank that was one in a query
    // (between the date and the time, or before the offset) is put back.
    if (text.size() > 10 && text[10] == '+')
        text[10] = 'T';
    for (qsizetype i = 19; i < text.size(); ++i)
        if (text[i] == ' ')
            text[i] = '+';
    return parseIsoTime(text);
}

std::optional<qint64> spanMs(const QByteArray& text)
{
    if (text == "1h")
        return qint64(60) * 60 * 1000;
    if (text == "24h")
        return qint64(24) * 60 * 60 * 1000;
    if (text == "7d")
        return qint64(7) * 24 * 60 * 60 * 1000;
    return std::nullopt;
}

const char* unitName(TemperatureUnit unit)
{
    switch (unit) {
    case TemperatureUnit::Celsius: return "celsius";
    case TemperatureUnit::Fahrenheit: return "fahrenheit";
    case TemperatureUnit::Kelvin: return "kelvin";
    }
    return "celsius";
}

// {"celsius": 21.5, "text": "21.5 °C"}, after `first` fields; the text as
// the display writes a reading in the unit people read, with the session's
// decimal sign.
QByteArray valueJson(Currency celsius, const LiveJudging& judging, const QByteArray& first = {})
{
    const std::optional<Currency> shown = fromCelsius(celsius, judging.unit);
    return '{' + first + "\"celsius\": " + shortNumber(celsius) + ", \"text\": "
        + (shown ? jsonQuoted(degreesText(*shown, judging.unit, judging.decimalSign))
                 : QByteArray("null"))
        + '}';
}

// An end of a threshold, given in the unit people read, in Celsius.
QByteArray endCelsius(const std::optional<Currency>& end, TemperatureUnit unit)
{
    if (!end)
        return "null";
    const std::optional<Currency> celsius = toCelsius(*end, unit);
    return celsius ? shortNumber(*celsius) : QByteArray("null");
}

QByteArray rangeJson(const std::optional<AlertRange>& range, TemperatureUnit unit)
{
    if (!range)
        return "null";
    return "{\"lowerCelsius\": " + endCelsius(range->start, unit) + ", \"upperCelsius\": "
        + endCelsius(range->end, unit) + ", \"inside\": " + (range->inside ? "true" : "false") + '}';
}

// The rows the points make: each, and a null one before each after a gap.
qsizetype rowCount(const std::vector<ChartPoint>& points)
{
    qsizetype rows = qsizetype(points.size());
    for (size_t i = 1; i < points.size(); ++i)
        rows += points[i].gapBefore;
    return rows;
}

// The thinned points of the span as rows, at most 2 * columns + 2 of them
// with the null rows of the gaps. Each column gives two points at most and
// a gap before its first, so a history full of gaps is thinned again on
// fewer columns; on a quarter of them it fits in any case.
QByteArray pointsJson(const HistoryModel& model, const HistorySpan& span, int columns)
{
    if (span.empty)
        return "[]";
    const qsizetype most = 2 * qsizetype(columns) + 2;
    std::vector<ChartPoint> points = model.thinned(span.fromUtcMs, span.toUtcMs, columns);
    qsizetype rows = rowCount(points);
    if (rows > most) {
        points = model.thinned(span.fromUtcMs, span.toUtcMs, std::max<int>(1, int(columns * most / rows)));
        rows = rowCount(points);
    }
    if (rows > most)
        points = model.thinned(span.fromUtcMs, span.toUtcMs, std::max(1, (2 * columns - 1) / 4));

    QByteArray out;
    out.reserve(qsizetype(points.size()) * 28 + 2);
    out += '[';
    for (size_t i = 0; i < points.size(); ++i) {
        const ChartPoint& p = points[i];
        if (i > 0) {
            out += ',';
            if (p.gapBefore) {
                const qint64 before = points[i - 1].timeUtcMs;
                out += '[' + QByteArray::number(before + (p.timeUtcMs - before) / 2) + ",null],";
            }
        }
        out += '[' + QByteArray::number(p.timeUtcMs) + ',' + shortNumber(p.value) + ']';
    }
    out += ']';
    return out;
}

} // namespace

std::optional<HistoryQuery> parseHistoryQuery(QByteArrayView query, qint64 nowUtcMs, QByteArray* error)
{
    const auto fail = [&](const QByteArray& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    std::optional<QByteArray> span, from, to, points, format;
    const QByteArray text = query.toByteArray();
    for (const QByteArray& pair : text.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        const QByteArray name = QByteArray::fromPercentEncoding(equals < 0 ? pair : pair.left(equals));
        const QByteArray value = equals < 0 ? QByteArray("") : QByteArray::fromPercentEncoding(pair.mid(equals + 1));
        std::optional<QByteArray>* slot = name == "span" ? &span
            : name == "from"                            ? &from
            : name == "to"                              ? &to
            : name == "points"                          ? &points
            : name == "format"                          ? &format
                                                        : nullptr;
        if (!slot)
            continue; // not ours: a cache breaker, say
        if (*slot)
            return fail(name + " is given more than once; give it once.");
        *slot = value;
    }

    HistoryQuery q;
    if (span && (from || to))
        return fail("span goes with neither from nor to: give span, or from and to.");
    q.toUtcMs = nowUtcMs;
    q.fromUtcMs = nowUtcMs - HistoryQuery::kDefaultSpanMs;
    if (span) {
        const std::optional<qint64> ms = spanMs(*span);
        if (!ms)
            return fail("span takes 1h, 24h or 7d, not " + quoted(*span) + '.');
        q.fromUtcMs = nowUtcMs - *ms;
    }
    const QByteArray timeTakes = " takes milliseconds since 1970-01-01 UTC, or a time as the log writes it "
                                 "(2026-12-13T01:23:45+01:00), not ";
    if (to) {
        const std::optional<qint64> t = timeValue(*to);
        if (!t)
            return fail("to" + timeTakes + quoted(*to) + '.');
        q.toUtcMs = *t;
        q.fromUtcMs = *t - HistoryQuery::kDefaultSpanMs;
    }
    if (from) {
        const std::optional<qint64> t = timeValue(*from);
        if (!t)
            return fail("from" + timeTakes + quoted(*from) + '.');
        q.fromUtcMs = *t;
    }
    if (q.fromUtcMs > q.toUtcMs)
        return fail("from (" + QByteArray::number(q.fromUtcMs) + ") is later than to ("
                    + QByteArray::number(q.toUtcMs) + "); give from before to.");
    if (points) {
        const std::optional<qint64> n = wholeNumber(*points);
        if (!n)
            return fail("points takes a whole number (" + QByteArray::number(HistoryQuery::kFewestPoints) + " to "
                        + QByteArray::number(HistoryQuery::kMostPoints) + "), not " + quoted(*points) + '.');
        q.points = int(std::clamp<qint64>(*n, HistoryQuery::kFewestPoints, HistoryQuery::kMostPoints));
    }
    if (format) {
        if (*format == "csv")
            q.csv = true;
        else if (*format != "json")
            return fail("format takes json or csv, not " + quoted(*format) + '.');
    }
    return q;
}

HistorySpan answeredSpan(const HistoryModel& model, const HistoryQuery& query, qint64 nowUtcMs)
{
    const qint64 latest = model.isEmpty() ? nowUtcMs : std::max(nowUtcMs, model.lastTime());
    const qint64 earliest = model.isEmpty() ? latest : std::min(model.firstTime(), latest);
    HistorySpan span;
    span.fromUtcMs = std::clamp(query.fromUtcMs, earliest, latest);
    span.toUtcMs = std::clamp(query.toUtcMs, earliest, latest);
    span.empty = model.isEmpty() || query.toUtcMs < earliest || query.fromUtcMs > latest;
    if (span.empty)
        span.fromUtcMs = span.toUtcMs;
    return span;
}

QByteArray historyJson(const HistoryModel& model, const HistorySpan& span, int points, const LiveJudging& judging)
{
    points = std::clamp(points, HistoryQuery::kFewestPoints, HistoryQuery::kMostPoints);
    HistoryModel::Summary s;
    if (!span.empty)
        s = model.summary(span.fromUtcMs, span.toUtcMs);
    QByteArray out;
    out.reserve(2 * points * 28 + 1024);
    out += "{\"from\": " + QByteArray::number(span.fromUtcMs) + ", \"to\": " + QByteArray::number(span.toUtcMs);
    out += ", \"unit\": \"" + QByteArray(unitName(judging.unit)) + '"';
    out += ", \"gapAfterMs\": " + QByteArray::number(model.gapAfterMs());
    out += ", \"count\": " + QByteArray::number(s.count);
    if (s.count > 0) {
        out += ", \"latest\": "
            + valueJson(s.latest.value, judging, "\"t\": " + QByteArray::number(s.latest.timeUtcMs) + ", ");
        out += ", \"min\": " + valueJson(s.min, judging);
        out += ", \"max\": " + valueJson(s.max, judging);
        // Between the least and the most, so it fits whatever they are.
        out += ", \"mean\": " + valueJson(Currency::fromDouble(s.mean), judging);
    } else {
        out += ", \"latest\": null, \"min\": null, \"max\": null, \"mean\": null";
    }
    const Thresholds& t = judging.thresholds;
    out += ", \"thresholds\": ";
    if (t.any())
        out += "{\"warning\": " + rangeJson(t.warning, judging.unit) + ", \"critical\": "
            + rangeJson(t.critical, judging.unit) + '}';
    else
        out += "null";
    out += ", \"points\": " + pointsJson(model, span, points) + '}';
    return out;
}

HistoryCsv::HistoryCsv(qint64 fromUtcMs, qint64 toUtcMs, bool empty)
    : to_(toUtcMs)
    , nextFrom_(fromUtcMs)
    , done_(empty || fromUtcMs > toUtcMs)
{
}

QByteArray HistoryCsv::next(const HistoryModel& model, qsizetype maxBytes)
{
    QByteArray out;
    if (!headerGiven_) {
        out = QByteArray(kCsvHeader) + '\n';
        headerGiven_ = true;
    }
    if (done_)
        return out;
    out.reserve(maxBytes + 64);
    auto [i, last] = model.indices(nextFrom_, to_);
    // The rows at the time of the last one given that were given with it.
    for (qsizetype given = 0; given < givenAtNextFrom_ && i < last && model.at(i).timeUtcMs == nextFrom_; ++given)
        ++i;
    bool any = false;
    for (; i < last && (!any || out.size() < maxBytes); ++i) {
        const LogPoint& p = model.at(i);
        out += csvRow(p.timeUtcMs, p.value);
        any = true;
        if (p.timeUtcMs == nextFrom_) {
            ++givenAtNextFrom_;
        } else {
            nextFrom_ = p.timeUtcMs;
            givenAtNextFrom_ = 1;
        }
    }
    if (i >= last)
        done_ = true;
    return out;
}

HistoryAnswer answerHistory(const HttpRequest& request, const HistoryModel& model, const LiveJudging& judging,
                            qint64 nowUtcMs)
{
    HistoryAnswer answer;
    const qsizetype mark = request.target.indexOf('?');
    const QByteArrayView query = mark < 0 ? QByteArrayView() : QByteArrayView(request.target).sliced(mark + 1);
    QByteArray error;
    const std::optional<HistoryQuery> q = parseHistoryQuery(query, nowUtcMs, &error);
    if (!q) {
        answer.response = plainResponse(400, error);
        return answer;
    }
    const HistorySpan span = answeredSpan(model, *q, nowUtcMs);
    if (q->csv) {
        answer.response = typedResponse("text/csv; charset=utf-8", {});
        answer.response.addField("Content-Disposition", "attachment; filename=zelvitor-history.csv");
        answer.response.streamed = true;
        if (request.method != "HEAD")
            answer.csv.emplace(span.fromUtcMs, span.toUtcMs, span.empty);
        return answer;
    }
    answer.response = typedResponse("application/json", historyJson(model, span, q->points, judging));
    return answer;
}

} // namespace zelvitor
