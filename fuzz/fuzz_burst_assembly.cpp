// Frame assembly on pieces and arrival gaps the fuzzer chooses, against a
// plain reading of what a take is: the characters between line ends, cut
// also wherever the line was quiet for the gap, whether or not a poll came
// in between; a take longer than the bound is dropped whole. Besides agreeing
// with that, the assembler must never hold more than its bound nor give a
// take holding CR or LF.
#include "burst.h"
#include "fuzz_support.h"

#include <QStringList>

#include <optional>

using namespace zelvitor;

namespace {

class Reference {
public:
    Reference(qint64 gapMs, qsizetype maxChars) : gapMs_(gapMs), maxChars_(maxChars) {}

    QStringList feed(QStringView piece, qint64 nowMs)
    {
        QStringList takes;
        if (piece.isEmpty())
            return takes;
        if (std::optional<QString> quiet = takeIfQuiet(nowMs))
            takes << *quiet;
        last_ = nowMs;
        for (QChar c : piece) {
            if (c == u'\r' || c == u'\n') {
                if (std::optional<QString> take = end())
                    takes << *take;
            } else {
                line_ += c;
                active_ = true;
            }
        }
        return takes;
    }
    std::optional<QString> takeIfQuiet(qint64 nowMs)
    {
        if (!active_ || nowMs - last_ < gapMs_)
            return std::nullopt;
        return end();
    }
    std::optional<qint64> quietDeadline() const
    {
        return active_ ? std::optional<qint64>(last_ + gapMs_) : std::nullopt;
    }
    std::optional<QString> end()
    {
        QString line = std::exchange(line_, {});
        active_ = false;
        if (line.isEmpty() || line.size() > maxChars_)
            return std::nullopt;
        return line;
    }
    void reset()
    {
        line_.clear();
        active_ = false;
    }

private:
    qint64 gapMs_;
    qsizetype maxChars_;
    QString line_;
    bool active_ = false;
    qint64 last_ = 0;
};

QStringList listOf(const std::optional<QString>& take)
{
    return take ? QStringList {*take} : QStringList {};
}

std::string showAll(const QStringList& takes)
{
    std::string out = "[";
    for (const QString& t : takes)
        out += (out.size() > 1 ? ", " : "") + fuzz::show(t);
    return out + "]";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const qint64 gapMs = 1 + in.byte() % 100;
    const std::uint8_t bound = in.byte();
    // Small bounds let short inputs reach the bound; the real one needs floods.
    const qsizetype maxChars = bound < 200 ? 1 + bound % 40 : BurstAssembler::kDefaultMaxChars;
    BurstAssembler assembler(gapMs, maxChars);
    Reference reference(gapMs, maxChars);
    qint64 now = in.u16();
    int step = 0;

    while (!in.empty()) {
        ++step;
        const std::uint8_t op = in.byte();
        const char* what = "";
        QStringList got;
        QStringList expected;
        switch (op % 8) {
        case 0:
        case 1:
        case 2:
        case 3: {
            now += in.byte();
            QString piece = in.latin1(in.byte() % 64);
            if (op % 8 == 3)
                piece = piece.repeated(1 + in.byte());
            what = "feed";
            got = assembler.feed(piece, now);
            expected = reference.feed(piece, now);
            break;
        }
        case 4:
            now += in.byte();
            what = "takeIfQuiet";
            got = listOf(assembler.takeIfQuiet(now));
            expected = listOf(reference.takeIfQuiet(now));
            break;
        case 5:
            // The poll: a tick at the deadline, as the program arms it.
            if (const std::optional<qint64> deadline = assembler.quietDeadline())
                now = std::max(now, *deadline);
            what = "tick at the deadline";
            got = listOf(assembler.takeIfQuiet(now));
            expected = listOf(reference.takeIfQuiet(now));
            break;
        case 6:
            what = "flush";
            got = listOf(assembler.flush());
            expected = listOf(reference.end());
            break;
        case 7:
            what = "reset";
            assembler.reset();
            reference.reset();
            break;
        }

        if (got != expected)
            fuzz::fail("step %d (%s at %lld ms, gap %lld, bound %lld) gave %s instead of %s", step, what,
                       static_cast<long long>(now), static_cast<long long>(gapMs),
                       static_cast<long long>(maxChars), showAll(got).c_str(), showAll(expected).c_str());
        for (const QString& take : got) {
            if (take.contains(u'\r') || take.contains(u'\n'))
                fuzz::fail("step %d gave a take holding a line end: %s", step, fuzz::show(take).c_str());
            const QString normalised = normaliseTake(take);
            const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
            if (!take.contains(normalised)
                || (!normalised.isEmpty() && (blank(normalised.front()) || blank(normalised.back()))))
                fuzz::fail("step %d: %s normalised to %s", step, fuzz::show(take).c_str(),
                           fuzz::show(normalised).c_str());
        }
        if (assembler.pendingSize() > maxChars)
            fuzz::fail("step %d holds %lld characters, over the bound %lld", step,
                       static_cast<long long>(assembler.pendingSize()), static_cast<long long>(maxChars));
        if (assembler.quietDeadline() != reference.quietDeadline())
            fuzz::fail("step %d: the quiet deadline is %lld, expected %lld", step,
                       static_cast<long long>(assembler.quietDeadline().value_or(-1)),
                       static_cast<long long>(reference.quietDeadline().value_or(-1)));
    }
    return 0;
}
