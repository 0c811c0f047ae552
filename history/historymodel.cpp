#include "historymodel.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zelvitor {

namespace {

bool earlier(const LogPoint& a, const LogPoint& b)
{
    return a.timeUtcMs < b.timeUtcMs;
}

} // namespace

HistoryModel::HistoryModel(qsizetype maxPoints)
    : maxPoints_(std::max<qsizetype>(maxPoints, 1))
{
}

void HistoryModel::add(const LogPoint& point)
{
    if (points_.empty() || points_.back().timeUtcMs <= point.timeUtcMs)
        points_.push_back(point);
    else // the clock went back, or two sources: keep the time order
        points_.insert(std::upper_bound(points_.begin(), points_.end(), point, earlier), point);
    trim();
}

void HistoryModel::merge(const std::vector<LogPoint>& points)
{
    if (points.empty())
        return;
    // Usually an earlier log, before the readings held: no need to interleave.
    if (points_.empty() || points.back().timeUtcMs <= points_.front().timeUtcMs) {
        points_.insert(points_.begin(), points.begin(), points.end());
        trim();
        return;
    }
    std::deque<LogPoint> joined;
    std::merge(points.begin(), points.end(), points_.begin(), points_.end(), std::back_inserter(joined), earlier);
    points_.swap(joined);
    trim();
}

void HistoryModel::addBreak(qint64 timeUtcMs)
{
    if (points_.empty() || timeUtcMs < points_.back().timeUtcMs)
        return;
    if (!breaks_.empty() && breaks_.back() >= points_.back().timeUtcMs)
        return; // no reading since the last one
    breaks_.push_back(timeUtcMs);
}

void HistoryModel::clear()
{
    points_.clear();
    breaks_.clear();
}

void HistoryModel::trim()
{
    if (size() <= maxPoints_)
        return;
    const qsizetype drop = size() - maxPoints_;
    points_.erase(points_.begin(), points_.begin() + drop);
    dropped_ += drop;
    while (!breaks_.empty() && breaks_.front() < points_.front().timeUtcMs)
        breaks_.pop_front();
}

std::pair<qsizetype, qsizetype> HistoryModel::indices(qint64 from, qint64 to) const
{
    const auto first = std::lower_bound(points_.begin(), points_.end(), LogPoint {from, {}}, earlier);
    const auto last = std::upper_bound(first, points_.end(), LogPoint {to, {}}, earlier);
    return {qsizetype(first - points_.begin()), qsizetype(last - points_.begin())};
}

HistoryModel::Summary HistoryModel::summary(qint64 from, qint64 to) const
{
    Summary s;
    const auto [first, last] = indices(from, to);
    if (first >= last)
        return s;
    s.count = last - first;
    s.latest = at(last - 1);
    s.min = s.max = at(first).value;
    double sum = 0;
    for (auto it = points_.begin() + first, end = points_.begin() + last; it != end; ++it) {
        const std::int64_t v = it->value.tenThousandths();
        if (v < s.min.tenThousandths())
            s.min = it->value;
        if (v > s.max.tenThousandths())
            s.max = it->value;
        sum += double(v);
    }
    s.mean = sum / double(s.count) / double(Currency::kScale);
    return s;
}

bool HistoryModel::hasGapBefore(qsizetype i) const
{
    if (i <= 0 || i >= size())
        return false;
    const qint64 before = at(i - 1).timeUtcMs;
    const qint64 after = at(i).timeUtcMs;
    if (after - before > gapAfterMs_)
        return true;
    const auto b = std::lower_bound(breaks_.begin(), breaks_.end(), before);
    return b != breaks_.end() && *b < after;
}

std::vector<ChartPoint> HistoryModel::thinned(qint64 from, qint64 to, int columns) const
{
    std::vector<ChartPoint> out;
    const auto [first, last] = indices(from, to);
    columns = std::max(columns, 1);
    // Whether reading i is not joined to reading i - 1, for i rising: the
    // breaks are walked once.
    auto nextBreak = breaks_.begin();
    auto gapBefore = [&](qsizetype i) {
        if (i <= 0)
            return false;
        const qint64 before = at(i - 1).timeUtcMs;
        const qint64 after = at(i).timeUtcMs;
        while (nextBreak != breaks_.end() && *nextBreak < before)
            ++nextBreak;
        return after - before > gapAfterMs_ || (nextBreak != breaks_.end() && *nextBreak < after);
    };
    auto put = [&](qsizetype i, bool gap) { out.push_back({at(i).timeUtcMs, at(i).value, gap}); };
    if (first > 0)
        put(first - 1, false);
    if (last - first <= 2 * qsizetype(columns)) {
        for (qsizetype i = first; i < last; ++i)
            put(i, gapBefore(i));
    } else {
        // Column c holds the times [from + c * width, from + (c + 1) * width).
        const double width = double(to - from + 1) / columns;
        qsizetype i = first;
        while (i < last) {
            const int column = std::min(columns - 1, int(double(at(i).timeUtcMs - from) / width));
            // Rounded up, so that the next column starts further on.
            const qint64 columnEnd = from + qint64(std::ceil(double(column + 1) * width));
            qsizetype low = i;
            qsizetype high = i;
            bool gap = gapBefore(i);
            for (++i; i < last && (at(i).timeUtcMs < columnEnd || column == columns - 1); ++i) {
                gap = gapBefore(i) || gap;
                if (at(i).value.tenThousandths() < at(low).value.tenThousandths())
                    low = i;
                if (at(i).value.tenThousandths() > at(high).value.tenThousandths())
                    high = i;
            }
            put(std::min(low, high), gap);
            if (low != high)
                put(std::max(low, high), false);
        }
    }
    if (last < size())
        put(last, gapBefore(last));
    return out;
}

} // namespace zelvitor
