// Serial errors in tests: the message a window would show for one, and a
// readable print of it in failure messages.
#pragma once

#include "serialerror.h"

#include <ostream>

namespace zelvitor {

// The message the window shows for `error` (its advice, "press Open again").
inline QString shown(const SerialError& error, SerialMessage as = SerialMessage::Failure)
{
    return serialErrorText(error, QStringLiteral("press Open again"), as);
}

inline void PrintTo(const SerialError& error, std::ostream* os)
{
    *os << shown(error).toUtf8().constData();
}

} // namespace zelvitor
