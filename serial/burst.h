#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace zelvitor {

// Cuts the characters received from the port into takes. A take ends at a
// line end (CR or LF, not part of the take) or when the line has been quiet
// for the gap. At most maxChars are held for one take: a longer one is
// dropped as no frame, up to its end. Pure: the caller passes the arrival
// times, in milliseconds of any monotonic clock.
class BurstAssembler {
public:
    static constexpr qint64 kDefaultGapMs = 50;
    static constexpr qsizetype kDefaultMaxChars = 4096;

    explicit BurstAssembler(qint64 gapMs = kDefaultGapMs, qsizetype maxChars = kDefaultMaxChars);

    // A piece that arrived at nowMs; gives the take that the quiet gap before
    // it ended, if not yet taken, and the takes its line ends completed.
    // Empty takes (as between CR and LF) are not given.
    QStringList feed(QStringView piece, qint64 nowMs);
    // The pending take, once the line has been quiet for the gap at nowMs.
    std::optional<QString> takeIfQuiet(qint64 nowMs);
    // When the pending take will be quiet long enough; nothing when none is.
    std::optional<qint64> quietDeadline() const;
    // Ends the pending take now (the port went away).
    std::optional<QString> flush();
    void reset();

    qint64 gapMs() const { return gapMs_; }
    qsizetype maxChars() const { return maxChars_; }
    qsizetype pendingSize() const { return pending_.size(); }

private:
    bool active() const { return !pending_.isEmpty() || discarding_; }
    std::optional<QString> endTake();

    qint64 gapMs_;
    qsizetype maxChars_;
    QString pending_;
    bool discarding_ = false;
    qint64 lastArrival_ = 0;
};

// What the decoder gets of a take: the take without the blanks, tabs, CR and
// LF around it, its characters otherwise as received.
QString normaliseTake(QStringView take);

} // namespace zelvitor
