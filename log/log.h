// Readings that last: the text forms of a reading (display, number, CSV and
// JSON lines), the log file a session appends to, and the reader that loads
// such a file again for the history.
// Uses the reading session's Reading and QtCore only; no widgets.
#pragma once

#include "logformat.h"
#include "logreader.h"
#include "logwriter.h"
