// Lets GoogleTest print readings of the log and the history readably.
#pragma once

#include "logreader.h"
#include "reading_printers.h"

#include <ostream>

namespace zelvitor {

inline void PrintTo(const LogPoint& p, std::ostream* os)
{
    *os << p.timeUtcMs << " ms: " << plainNumber(p.value).toStdString();
}

} // namespace zelvitor
