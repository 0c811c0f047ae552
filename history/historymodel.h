#pragma once

#include "logreader.h"

#include <deque>
#include <utility>
#include <vector>

namespace zelvitor {

// The readings the history holds, in time order, and what a chart of them
// needs: the summary of a span and the points worth drawing for it.
// At most maxPoints are held; a new reading beyond them drops the oldest.
// Plain class: no widgets, no clock.
class HistoryModel {
public:
    // A week at one reading a second (16 bytes each: about 10 MB).
    static constexpr qsizetype kMaxPoints = 7 * 24 * 60 * 60;

    explicit HistoryModel(qsizetype maxPoints = kMaxPoints);

    qsizetype maxPoints() const { return maxPoints_; }
    qsizetype size() const { return qsizetype(points_.size()); }
    bool isEmpty() const { return points_.empty(); }
    const LogPoint& at(qsizetype i) const { return points_[size_t(i)]; }
    qint64 firstTime() const { return points_.front().timeUtcMs; }
    qint64 lastTime() const { return points_.back().timeUtcMs; }
    // Readings dropped for the bound so far.
    qint64 dropped() const { return dropped_; }

    // A reading; one older than the newest is put in its place.
    void add(const LogPoint& point);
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

    // What to draw of the readings from `from` to `to` on `columns` columns:
    // all of them when there are few, otherwise the lowest and the highest of
    // each column's time slice, in time order; with the reading before and
    // the one after the span, so that the line runs to its edges. At most
    // 2 * columns + 2 points, whatever the number held.
    std::vector<LogPoint> thinned(qint64 from, qint64 to, int columns) const;

private:
    void trim();

    qsizetype maxPoints_;
    std::deque<LogPoint> points_;
    qint64 dropped_ = 0;
};

} // namespace zelvitor
