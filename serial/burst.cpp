#include "burst.h"

namespace zelvitor {

BurstAssembler::BurstAssembler(qint64 gapMs, qsizetype maxChars)
    : gapMs_(gapMs)
    , maxChars_(maxChars)
{
    pending_.reserve(64);
}

QStringList BurstAssembler::feed(QStringView piece, qint64 nowMs)
{
    QStringList takes;
    if (piece.isEmpty())
        return takes;
    // The line was quiet before this piece, so the pending take has ended even
    // if the tick that should have taken it is late: on a busy event loop the
    // read can run first, and joining the two would make up a frame.
    if (std::optional<QString> quiet = takeIfQuiet(nowMs))
        takes << *quiet;
    lastArrival_ = nowMs;
    for (QChar c : piece) {
        if (c == u'\r' || c == u'\n') {
            if (std::optional<QString> take = endTake())
                takes << *take;
        } else if (!discarding_) {
            if (pending_.size() >= maxChars_) {
                // Too long to be anything we can show; drop it up to its end.
                pending_.clear();
                discarding_ = true;
            } else {
                pending_ += c;
            }
        }
    }
    return takes;
}

std::optional<QString> BurstAssembler::takeIfQuiet(qint64 nowMs)
{
    if (!active() || nowMs - lastArrival_ < gapMs_)
        return std::nullopt;
    return endTake();
}

std::optional<qint64> BurstAssembler::quietDeadline() const
{
    if (!active())
        return std::nullopt;
    return lastArrival_ + gapMs_;
}

std::optional<QString> BurstAssembler::flush()
{
    return endTake();
}

void BurstAssembler::reset()
{
    pending_.clear();
    discarding_ = false;
}

std::optional<QString> BurstAssembler::endTake()
{
    const bool dropped = discarding_;
    discarding_ = false;
    if (dropped || pending_.isEmpty()) {
        pending_.clear();
        return std::nullopt;
    }
    QString take = pending_;
    pending_.clear();
    return take;
}

QString normaliseTake(QStringView take)
{
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    qsizetype from = 0;
    qsizetype to = take.size();
    while (from < to && blank(take[from]))
        ++from;
    while (to > from && blank(take[to - 1]))
        --to;
    return take.mid(from, to - from).toString();
}

} // namespace zelvitor
