#pragma once

#include "historymodel.h"
#include "httprequest.h"
#include "httpresponse.h"
#include "livestate.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace zelvitor {

// What /history was asked for.
struct HistoryQuery {
    static constexpr qint64 kDefaultSpanMs = 24 * 60 * 60 * 1000;
    static constexpr int kDefaultPoints = 1000;
    static constexpr int kFewestPoints = 10;
    static constexpr int kMostPoints = 5000;

    // The span as asked, both ends included, in milliseconds since the
    // epoch, UTC: `span` ending now, or `from` and `to`.
    qint64 fromUtcMs = 0;
    qint64 toUtcMs = 0;
    // Columns of the thinning, within [kFewestPoints, kMostPoints].
    int points = kDefaultPoints;
    // Every reading of the span as the log's CSV, instead of the JSON object.
    bool csv = false;
};

// The query of /history (what follows "?" in the target, percent-encoded) at
// `nowUtcMs`: span=1h|24h|7d, or from and to (milliseconds since the epoch,
// or ISO 8601 as the log writes it), points=N, format=json|csv; other names
// are passed over. Nothing, with a one-line `error` that names the parameter
// and what it takes, when one is unreadable, given twice, or from is later
// than to. A "+" stands for itself, so that a time offset may be written as
// it is; a blank (or "+") between the date and the time is taken too.
std::optional<HistoryQuery> parseHistoryQuery(QByteArrayView query, qint64 nowUtcMs, QByteArray* error);

// The span answered: the one asked for, within what the history holds (from
// its first reading to its last or now, whichever is later), so that the
// work and the numbers stay bounded whatever is asked. `empty` when the two
// do not meet: from and to are then the same time, at the edge nearest the
// span asked for.
struct HistorySpan {
    qint64 fromUtcMs = 0;
    qint64 toUtcMs = 0;
    bool empty = true;
};
HistorySpan answeredSpan(const HistoryModel& model, const HistoryQuery& query, qint64 nowUtcMs);

// The JSON object of /history for the span: its ends, the unit people read,
// the gap length, the count, latest, min, max and mean (Celsius, and the
// text in the unit people read with the session's decimal sign, as the
// display writes it), the thresholds in Celsius, and the thinned points
// [ms, celsius] with a [ms, null] row in each gap; at most 2 * points + 2
// rows, whatever the history holds.
QByteArray historyJson(const HistoryModel& model, const HistorySpan& span, int points, const LiveJudging& judging);

// Every reading of a span as the log's CSV (kCsvHeader, then csvRow() of
// each), made a piece at a time. It goes by time, not by place in the
// history, so the history may take readings and drop its oldest between
// pieces: each reading still in the span comes once, in time order.
class HistoryCsv {
public:
    HistoryCsv(qint64 fromUtcMs, qint64 toUtcMs, bool empty = false);

    // The header (first), then the rows that follow, whole, up to about
    // `maxBytes` (one row at least); empty once all have been given.
    QByteArray next(const HistoryModel& model, qsizetype maxBytes);
    bool atEnd() const { return headerGiven_ && done_; }

private:
    qint64 to_;
    qint64 nextFrom_;     // the time of the last row given, or the start
    qsizetype givenAtNextFrom_ = 0; // rows given with that time
    bool headerGiven_ = false;
    bool done_;
};

// The answer to GET or HEAD /history at `nowUtcMs` (the request may be
// answered: see refusal()). For a CSV GET, `csv` gives the body, which the
// server sends after the head as the client takes it (the head says
// `streamed`; the server chooses whether it is `chunked`).
struct HistoryAnswer {
    HttpResponse response;
    std::optional<HistoryCsv> csv;
};
HistoryAnswer answerHistory(const HttpRequest& request, const HistoryModel& model, const LiveJudging& judging,
                            qint64 nowUtcMs);

} // namespace zelvitor
