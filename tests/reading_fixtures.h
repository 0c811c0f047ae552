// A reading made up for a test, as the session would make it of a take.
#pragma once

#include "reading.h"

namespace zelvitor::testsupport {

inline constexpr qint64 kSomeTime = 1797125025678; // 2026-12-13T01:23:45.678 UTC

inline Reading makeReading(qint64 timeUtcMs, qint64 tenThousandths,
                           const QString& take = QStringLiteral("200000100000001"))
{
    Reading r;
    r.timeUtcMs = timeUtcMs;
    r.value = Currency::fromTenThousandths(tenThousandths);
    r.display = formatDigits(r.value, u"###.## \u00B0C", u".");
    r.take = take;
    return r;
}

} // namespace zelvitor::testsupport
