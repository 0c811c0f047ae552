// Lets GoogleTest print readings of the log and the history readably.
#pragma once

#include "logreader.h"
#include "reading.h"

#include <ostream>

namespace zelvitor {

inline void PrintTo(Currency value, std::ostream* os)
{
    *os << plainNumber(value).toStdString();
}

inline void PrintTo(const LogPoint& p, std::ostream* os)
{
    *os << p.timeUtcMs << " ms: " << plainNumber(p.value).toStdString();
}

} // namespace zelvitor
