#include "reading.h"

#include "decoder.h"

#include <cstdlib>

namespace zelvitor {

QString plainNumber(Currency value)
{
    const std::int64_t units = value.tenThousandths();
    // The magnitude as unsigned, so that the most negative count has one too.
    const std::uint64_t magnitude = units < 0 ? 0 - std::uint64_t(units) : std::uint64_t(units);
    const std::uint64_t scale = std::uint64_t(Currency::kScale);
    return QStringLiteral("%1%2.%3")
        .arg(units < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / scale)
        .arg(magnitude % scale, 4, 10, QChar(u'0'));
}

bool isStrictFrame(QStringView take)
{
    if (take.size() != kFrameLength)
        return false;
    for (QChar c : take)
        if (c < u'0' || c > u'9')
            return false;
    for (qsizetype group = 0; group < 4; ++group)
        if (take.mid(group * 3, 3).toInt() > 255)
            return false;
    return true;
}

} // namespace zelvitor
