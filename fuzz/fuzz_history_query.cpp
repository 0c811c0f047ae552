// The query of /history on any bytes, answered from a few hours of readings
// with gaps. Checked: a query refused has one line that begins with the name
// of a parameter; one taken has from at most to and points within their
// bounds; the span answered lies within what the history holds (or is empty
// at its edge); the JSON is one object with at most 2 * points + 2 rows in
// time order, a null row only between two points, and the count of the
// readings in the span; the CSV has the header and a row for each of them.
#include "fuzz_support.h"
#include "historyanswer.h"
#include "readingtext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>

using namespace zelvitor;

namespace {

constexpr qint64 kNow = 1797163200000; // 2026-12-13T12:00:00Z

const HistoryModel& history()
{
    static const HistoryModel model = [] {
        HistoryModel m;
        for (qint64 i = 0; i < 3000; ++i) {
            // Every 500th reading comes after a quiet spell: a gap.
            const qint64 at = kNow - 3 * 3600000 + i * 2000 + (i / 500) * 300000;
            m.add({at, Currency::fromTenThousandths(200000 + (i * 7919) % 20000 - 10000)});
        }
        m.addBreak(m.at(1234).timeUtcMs + 1);
        return m;
    }();
    return model;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView query(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::string shown = fuzz::show(QString::fromLatin1(query));
    QByteArray error;
    const std::optional<HistoryQuery> q = parseHistoryQuery(query, kNow, &error);
    if (!q) {
        bool named = false;
        for (const char* name : {"span", "from", "to", "points", "format"})
            named = named || error.startsWith(name);
        if (!named || error.contains('\n') || error.contains('\r'))
            fuzz::fail("%s refused with %s", shown.c_str(), fuzz::show(QString::fromLatin1(error)).c_str());
        return 0;
    }
    if (q->fromUtcMs > q->toUtcMs || q->points < HistoryQuery::kFewestPoints
        || q->points > HistoryQuery::kMostPoints)
        fuzz::fail("%s taken as from %lld to %lld, %d points", shown.c_str(), (long long)q->fromUtcMs,
                   (long long)q->toUtcMs, q->points);

    const HistoryModel& model = history();
    const HistorySpan span = answeredSpan(model, *q, kNow);
    const qint64 latest = std::max(kNow, model.lastTime());
    if (span.fromUtcMs > span.toUtcMs || span.fromUtcMs < model.firstTime() || span.toUtcMs > latest
        || (span.empty && span.fromUtcMs != span.toUtcMs))
        fuzz::fail("%s answered from %lld to %lld", shown.c_str(), (long long)span.fromUtcMs,
                   (long long)span.toUtcMs);
    const qsizetype count = span.empty ? 0 : model.summary(span.fromUtcMs, span.toUtcMs).count;

    if (q->csv) {
        HistoryCsv csv(span.fromUtcMs, span.toUtcMs, span.empty);
        QByteArray all;
        for (QByteArray piece; !(piece = csv.next(model, 4096)).isEmpty();)
            all += piece;
        if (!all.startsWith(QByteArray(kCsvHeader) + '\n') || all.count('\n') != count + 1)
            fuzz::fail("%s: a CSV of %lld lines for %lld readings", shown.c_str(), (long long)all.count('\n'),
                       (long long)count);
        return 0;
    }
    const QByteArray json = historyJson(model, span, q->points, LiveJudging {});
    QJsonParseError parseError;
    const QJsonObject o = QJsonDocument::fromJson(json, &parseError).object();
    if (parseError.error != QJsonParseError::NoError)
        fuzz::fail("%s: no JSON: %s", shown.c_str(), json.left(300).constData());
    if (o[u"count"].toInteger() != count || o[u"from"].toInteger() != span.fromUtcMs
        || o[u"to"].toInteger() != span.toUtcMs)
        fuzz::fail("%s: count, from or to wrong in %s", shown.c_str(), json.left(300).constData());
    const QJsonArray rows = o[u"points"].toArray();
    if (rows.size() > 2 * q->points + 2)
        fuzz::fail("%s: %lld rows for %d points", shown.c_str(), (long long)rows.size(), q->points);
    qint64 before = std::numeric_limits<qint64>::min();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const qint64 t = rows[i][0].toInteger();
        if (t <= before)
            fuzz::fail("%s: row %lld out of time order", shown.c_str(), (long long)i);
        before = t;
        if (rows[i][1].isNull() && (i == 0 || i + 1 == rows.size() || rows[i - 1][1].isNull()))
            fuzz::fail("%s: a null row %lld not between two points", shown.c_str(), (long long)i);
    }
    return 0;
}
