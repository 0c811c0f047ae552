#include "readingstate.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zelvitor {

namespace {

constexpr const char* kStateNames[] = {"ok", "warning", "critical", "unknown"};

std::int64_t units(Currency c)
{
    return c.tenThousandths();
}

// a + b and a - b, held at the ends of the range instead of overflowing.
std::int64_t plus(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

std::int64_t minus(std::int64_t a, std::int64_t b)
{
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return difference;
}

int rank(ReadingState s)
{
    return s == ReadingState::Unknown ? 0 : int(s);
}

} // namespace

const char* stateName(ReadingState state)
{
    return kStateNames[int(state)];
}

std::optional<ReadingState> stateFromName(QStringView name)
{
    for (int i = 0; i < 4; ++i)
        if (name == QLatin1String(kStateNames[i]))
            return ReadingState(i);
    return std::nullopt;
}

bool AlertRange::alerts(Currency value, Currency margin) const
{
    const std::int64_t v = units(value);
    const std::int64_t m = units(margin);
    if (inside) {
        // The alerting range grows by the margin.
        return (!start || v >= minus(units(*start), m)) && (!end || v <= plus(units(*end), m));
    }
    return (start && v < plus(units(*start), m)) || (end && v > minus(units(*end), m));
}

int AlertRange::sideOf(Currency value) const
{
    if (inside)
        return 0;
    const std::int64_t v = units(value);
    if (end && v > units(*end))
        return 1;
    if (start && v < units(*start))
        return -1;
    if (!start)
        return 1;
    if (!end)
        return -1;
    // Within, held there by the hysteresis: the nearer end.
    return v - units(*start) > units(*end) - v ? 1 : -1;
}

RangeParse parseAlertRange(QStringView text)
{
    RangeParse result;
    const auto fail = [&](RangeProblem problem) {
        result.problem = problem;
        return result;
    };
    AlertRange range;
    range.text = text.toString();
    QStringView rest = text;
    if (rest.startsWith(u'@')) {
        range.inside = true;
        rest = rest.mid(1);
    }
    if (rest.isEmpty())
        return fail(RangeProblem::Empty);
    const qsizetype colon = rest.indexOf(u':');
    if (colon < 0) {
        // "10" is "0:10".
        range.start = Currency();
        range.end = parseExactNumber(rest);
        if (!range.end)
            return fail(RangeProblem::BadEnd);
    } else {
        if (rest.indexOf(u':', colon + 1) >= 0)
            return fail(RangeProblem::TooManyColons);
        const QStringView startText = rest.first(colon);
        const QStringView endText = rest.mid(colon + 1);
        if (startText != u"~") {
            range.start = parseExactNumber(startText.isEmpty() ? u"0" : startText);
            if (!range.start)
                return fail(RangeProblem::BadStart);
        }
        if (!endText.isEmpty()) {
            range.end = parseExactNumber(endText);
            if (!range.end)
                return fail(RangeProblem::BadEnd);
        }
    }
    if (range.start && range.end && units(*range.start) > units(*range.end))
        return fail(RangeProblem::StartAfterEnd);
    result.range = range;
    return result;
}

bool StateReason::sameJudgement(const StateReason& other) const
{
    return state == other.state && cause == other.cause && range == other.range && side == other.side;
}

std::optional<PlausibleRange> parsePlausibleRange(QStringView text)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0 || text.indexOf(u':', colon + 1) >= 0)
        return std::nullopt;
    const std::optional<Currency> min = parseExactNumber(text.left(colon));
    const std::optional<Currency> max = parseExactNumber(text.mid(colon + 1));
    if (!min || !max || min->tenThousandths() > max->tenThousandths())
        return std::nullopt;
    return PlausibleRange {*min, *max};
}

StateJudge::StateJudge(Thresholds thresholds)
    : thresholds_(std::move(thresholds))
{
}

const std::optional<AlertRange>& StateJudge::rangeOf(ReadingState level) const
{
    return level == ReadingState::Critical ? thresholds_.critical : thresholds_.warning;
}

ReadingState StateJudge::levelOf(Currency value, Currency margin) const
{
    if (thresholds_.critical && thresholds_.critical->alerts(value, margin))
        return ReadingState::Critical;
    if (thresholds_.warning && thresholds_.warning->alerts(value, margin))
        return ReadingState::Warning;
    return ReadingState::Ok;
}

bool StateJudge::judge(Currency value, qint64 utcMs)
{
    // After a spell without readings, judging starts afresh from ok.
    const ReadingState current = reason_.state == ReadingState::Unknown ? ReadingState::Ok : reason_.state;
    const ReadingState level = levelOf(value, {});
    for (ReadingState worse : {ReadingState::Warning, ReadingState::Critical}) {
        std::optional<qint64>& since = worseSince_[std::size_t(worse)];
        if (rank(level) >= rank(worse))
            since = since.value_or(utcMs);
        else
            since.reset();
    }
    ReadingState next = current;
    bool worsened = false;
    for (ReadingState worse : {ReadingState::Critical, ReadingState::Warning}) {
        const std::optional<qint64>& since = worseSince_[std::size_t(worse)];
        if (rank(worse) > rank(current) && since && utcMs - *since >= thresholds_.holdMs) {
            next = worse;
            worsened = true;
            break;
        }
    }
    if (!worsened && rank(level) < rank(current)) {
        // Better only as far as the reading is the hysteresis back within.
        const ReadingState withMargin = levelOf(value, thresholds_.hysteresis);
        next = ReadingState(std::max(rank(level), std::min(rank(current), rank(withMargin))));
    }
    StateReason reason;
    reason.state = next;
    reason.value = value;
    if (next == ReadingState::Ok) {
        reason.cause = StateReason::Cause::Within;
    } else {
        const AlertRange& range = *rangeOf(next);
        reason.cause = StateReason::Cause::Past;
        reason.range = range.text;
        reason.side = range.sideOf(value);
    }
    reason.sinceUtcMs = next == reason_.state ? reason_.sinceUtcMs : utcMs;
    return become(reason);
}

bool StateJudge::noCurrentReading(StateReason::Cause cause, qint64 utcMs)
{
    worseSince_ = {};
    StateReason reason;
    reason.state = ReadingState::Unknown;
    reason.cause = cause;
    reason.sinceUtcMs = reason_.state == ReadingState::Unknown ? reason_.sinceUtcMs : utcMs;
    return become(reason);
}

bool StateJudge::become(StateReason reason)
{
    const bool changed = !reason.sameJudgement(reason_);
    reason_ = std::move(reason);
    return changed;
}

} // namespace zelvitor
