#pragma once

#include "conversions.h"

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace zelvitor {

// The judgement of a reading: within its thresholds, past the warning one,
// past the critical one, or no current reading to judge.
enum class ReadingState { Ok, Warning, Critical, Unknown };

// "ok", "warning", "critical", "unknown": the names machines read.
const char* stateName(ReadingState state);
std::optional<ReadingState> stateFromName(QStringView name);

// A threshold as monitoring plugins take it: "[@]start:end", where start "~"
// is minus infinity, an empty end plus infinity, and "10" means "0:10". A
// value outside the range alerts; with "@", a value inside it does (both
// ends included). Values are exact to four decimals.
struct AlertRange {
    std::optional<Currency> start; // none: minus infinity
    std::optional<Currency> end;   // none: plus infinity
    bool inside = false;           // "@"
    QString text;                  // as given

    // Whether `value` alerts. With a margin, the range that does not alert
    // is that much narrower at each finite end: a value must be that far
    // back within it to count as not alerting.
    bool alerts(Currency value, Currency margin = {}) const;
    // Which end a value that alerts went past: -1 the lower, 1 the upper,
    // 0 within an "@" range.
    int sideOf(Currency value) const;
};

// Why a range text is not one.
enum class RangeProblem { None, Empty, BadStart, BadEnd, StartAfterEnd, TooManyColons };

struct RangeParse {
    std::optional<AlertRange> range;
    RangeProblem problem = RangeProblem::None;
};
RangeParse parseAlertRange(QStringView text);

// The readings a sensor can give, both ends included, in degrees Celsius:
// "MIN:MAX" as --range takes it.
struct PlausibleRange {
    Currency min;
    Currency max;
    bool contains(Currency value) const
    {
        return value.tenThousandths() >= min.tenThousandths() && value.tenThousandths() <= max.tenThousandths();
    }
};
// Nothing when `text` is no "MIN:MAX" with MIN at most MAX.
std::optional<PlausibleRange> parsePlausibleRange(QStringView text);

struct Thresholds {
    std::optional<AlertRange> warning;
    std::optional<AlertRange> critical;
    // How far a reading must come back within a range before a state is left.
    Currency hysteresis;
    // How long a worse state must hold before it is entered, in milliseconds.
    qint64 holdMs = 0;

    bool any() const { return warning || critical; }
};

// Why the state is what it is: the data every output words or shows in its
// own way.
struct StateReason {
    enum class Cause {
        Within,     // the reading is within every threshold
        Past,       // the reading is past `range` (the warning or the critical one)
        NoReading,  // none came yet since the port opened
        Stale,      // the last reading is older than the freshness limit
        NotPolled,  // the port is not open or not read
    };
    ReadingState state = ReadingState::Unknown;
    Cause cause = Cause::NotPolled;
    std::optional<Currency> value; // the reading judged, in the thresholds' unit
    QString range;                 // the text of the range that was passed
    int side = 0;                  // which end of it: -1 lower, 1 upper, 0 inside an "@" range
    qint64 sinceUtcMs = 0;         // since when the state holds

    // The same state for the same cause: what a change of state is told for.
    bool sameJudgement(const StateReason& other) const;
};

// The state machine of the readings: pure, fed with readings and times.
// A reading past a threshold makes the state worse once it has been so for
// the hold time; a state is left for a better one only when the reading is
// the hysteresis back within the threshold; without a current reading the
// state is unknown. After an unknown spell the judging starts from ok.
class StateJudge {
public:
    explicit StateJudge(Thresholds thresholds = {});

    const Thresholds& thresholds() const { return thresholds_; }

    // A reading (in the thresholds' unit) taken at `utcMs`. Returns true when
    // the state or its cause changed.
    bool judge(Currency value, qint64 utcMs);
    // From `utcMs` on there is no current reading, for `cause`. Returns true
    // when that changed the state or its cause.
    bool noCurrentReading(StateReason::Cause cause, qint64 utcMs);

    ReadingState state() const { return reason_.state; }
    const StateReason& reason() const { return reason_; }

private:
    // The worst level whose range alerts on `value` with `margin`.
    ReadingState levelOf(Currency value, Currency margin) const;
    const std::optional<AlertRange>& rangeOf(ReadingState level) const;
    bool become(StateReason reason);

    Thresholds thresholds_;
    StateReason reason_;
    // Since when a reading has been at least as bad as warning and critical.
    std::array<std::optional<qint64>, 3> worseSince_ {};
};

} // namespace zelvitor
