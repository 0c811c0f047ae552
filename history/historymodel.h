#pragma once

#include "logreader.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace zelvitor {

// A point of a chart of the history.
struct ChartPoint {
    qint64 timeUtcMs = 0;
    Currency value;
    // No line comes to this point from the one before: there were no
    // readings between them (the port was closed, or the sensor quiet).
    bool gapBefore = false;

    friend bool operator==(const ChartPoint& a, const ChartPoint& b)
    {
        return a.timeUtcMs == b.timeUtcMs && a.value == b.value && a.gapBefore == b.gapBefore;
    }
};

// The readings the history holds, in time order, and what a chart of them
// needs: the summary of a span and the points worth drawing for it, with the
// gaps where there were no readings. At most maxPoints are held; a new
// reading beyond them drops the oldest. Plain class: no widgets, no clock.
class HistoryModel {
public:
    // A week at one reading a second (16 bytes each: about 10 MB).
    static constexpr qsizetype kMaxPoints = 7 * 24 * 60 * 60;
    // Two readings further apart than this have a gap between them, unless
    // setGapAfter() says otherwise.
    static constexpr qint64 kDefaultGapAfterMs = 60000;

    explicit HistoryModel(qsizetype maxPoints = kMaxPoints);

    qsizetype maxPoints() const { return maxPoints_; }
    qsizetype size() const { return qsizetype(points_.size()); }
    bool isEmpty() const { return points_.empty(); }
    const LogPoint& at(qsizetype i) const { return points_[size_t(i)]; }
    qint64 firstTime() const { return points_.front().timeUtcMs; }
    qint64 lastTime() const { return points_.back().timeUtcMs; }
    // Readings dropped for the bound so far.
    qint64 dropped() const { return dropped_; }

    // Two readings further apart than this are not joined on a chart (the
    // freshness limit of the readings: what is older is no longer current).
    void setGapAfter(qint64 ms) { gapAfterMs_ = std::max<qint64>(ms, 1); }
    qint64 gapAfterMs() const { return gapAfterMs_; }

    // A reading; one older than the newest is put in its place.
    void add(const LogPoint& point);
    // The readings held so far and those to come are not joined on a chart:
    // the port closed or was lost at `timeUtcMs`. Kept only while there are
    // readings before it, one after each reading at most.
    void addBreak(qint64 timeUtcMs);
    // Readings in time order (a log read again) joined with those held.
    void merge(const std::vector<LogPoint>& points);
    void clear();

    // The indices [first, last) of the readings from `from` to `to`, both included.
    std::pair<qsizetype, qsizetype> indices(qint64 from, qint64 to) const;

    struct Summary {
        qsizetype count = 0;
        LogPoint latest;
        Currency min;
        Currency max;
        double mean = 0;
    };
    // The readings from `from` to `to`; count 0 when there are none.
    Summary summary(qint64 from, qint64 to) const;

    // Whether no line joins reading `i` to reading `i - 1`.
    bool hasGapBefore(qsizetype i) const;

    // What to draw of the readings from `from` to `to` on `columns` columns:
    // all of them when there are few, otherwise the lowest and the highest of
    // each column's time slice, in time order; with the reading before and
    // the one after the span, so that the line runs to its edges. A column
    // with a gap in it has the gap before its first point. At most
    // 2 * columns + 2 points, whatever the number held; the work grows with
    // the readings in the span only.
    std::vector<ChartPoint> thinned(qint64 from, qint64 to, int columns) const;

private:
    void trim();

    qsizetype maxPoints_;
    qint64 gapAfterMs_ = kDefaultGapAfterMs;
    std::deque<LogPoint> points_;
    std::deque<qint64> breaks_; // in time order, each after a reading held
    qint64 dropped_ = 0;
};

} // namespace zelvitor
