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

void HistoryModel::clear()
{
    points_.clear();
}

void HistoryModel::trim()
{
    if (size() <= maxPoints_)
        return;
    const qsizetype drop = size() - maxPoints_;
    points_.erase(points_.begin(), points_.begin() + drop);
    dropped_ += drop;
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

std::vector<LogPoint> HistoryModel::thinned(qint64 from, qint64 to, int columns) const
{
    std::vector<LogPoint> out;
    const auto [first, last] = indices(from, to);
    columns = std::max(columns, 1);
    if (first > 0)
        out.push_back(at(first - 1));
    if (last - first <= 2 * qsizetype(columns)) {
        out.insert(out.end(), points_.begin() + first, points_.begin() + last);
    } else {
        // Column c holds the times [from + c * width, from + (c + 1) * width).
        const double width = double(to - from + 1) / columns;
        auto it = points_.begin() + first;
        const auto end = points_.begin() + last;
        while (it != end) {
            const int column = std::min(columns - 1, int(double(it->timeUtcMs - from) / width));
            // Rounded up, so that the next column starts further on.
            const qint64 columnEnd = from + qint64(std::ceil(double(column + 1) * width));
            auto low = it;
            auto high = it;
            for (++it; it != end && (it->timeUtcMs < columnEnd || column == columns - 1); ++it) {
                if (it->value.tenThousandths() < low->value.tenThousandths())
                    low = it;
                if (it->value.tenThousandths() > high->value.tenThousandths())
                    high = it;
            }
            if (low == high) {
                out.push_back(*low);
            } else {
                out.push_back(*std::min(low, high));
                out.push_back(*std::max(low, high));
            }
        }
    }
    if (last < size())
        out.push_back(at(last));
    return out;
}

} // namespace zelvitor
