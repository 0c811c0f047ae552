// Lets GoogleTest print exact readings readably.
#pragma once

#include "readingtext.h"

#include <ostream>

namespace zelvitor {

inline void PrintTo(Currency value, std::ostream* os)
{
    *os << plainNumber(value).toStdString();
}

} // namespace zelvitor
