// Readings that last: the log file a session's readings are appended to, and
// the reader that loads such a file again for the history.
// Uses the reading and its text forms, the conversions and QtCore; no
// widgets.
#pragma once

#include "logreader.h"
#include "logwriter.h"
