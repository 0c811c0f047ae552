#pragma once

#include "conversions.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <atomic>
#include <limits>
#include <optional>
#include <vector>

namespace zelvitor {

// One reading as the history keeps it: when, and the exact value.
struct LogPoint {
    qint64 timeUtcMs = 0;
    Currency value;

    friend bool operator==(const LogPoint& a, const LogPoint& b)
    {
        return a.timeUtcMs == b.timeUtcMs && a.value == b.value;
    }
};

// ISO 8601 date and time, "2026-12-13T01:23:45.678+01:00", to milliseconds
// since the epoch, UTC. Takes "T" or a blank between date and time, no or
// any number of decimals of the second (milliseconds are kept), and an offset
// of "Z", "+01:00", "+0100" or "+01"; without an offset the time is local.
std::optional<qint64> parseIsoTime(QByteArrayView text);
// A number as plainNumber() writes it: an optional "-", digits, and at most
// four decimals after a ".".
std::optional<Currency> parsePlainNumber(QByteArrayView text);

struct LogRow {
    enum Kind { Reading, Header, Blank, Bad };
    Kind kind = Bad;
    LogPoint point; // for a Reading
};

// One line of a log, without its line end (a CR before it is allowed): a
// reading (time, number and an optional take, as CSV), the header, a blank
// line, or anything else, which is bad. For a reading, `frame` (when given)
// gets its take as it was before it was written (csvFieldText()).
LogRow parseLogRow(QByteArrayView line, QString* frame = nullptr);

// What reading a log file gave.
struct LogLoad {
    std::vector<LogPoint> points; // in time order: the newest maxPoints readings
    qint64 rows = 0;              // readings read, kept or not
    qint64 droppedOldest = 0;     // readings left out for the bound, the oldest ones
    qint64 badRows = 0;           // lines that are not readings, nor a header or blank
    QList<qint64> firstBadLines;  // their line numbers (from 1), the first few
    QString error;                // empty, or why the file could not be read
    bool cancelled = false;

    static constexpr qsizetype kBadLinesNamed = 5;
};

// Reads a log written by LogWriter (or any file of such rows), keeping at
// most maxPoints readings, the newest. Lines are read a piece at a time, so
// memory stays near maxPoints readings whatever the file's size. A set
// `cancel` ends the reading early. Readings at `beforeUtcMs` or later are
// passed over as if the file did not hold them (a log still written to,
// whose newer rows the history gets otherwise).
LogLoad readLogFile(const QString& path, qsizetype maxPoints, const std::atomic<bool>* cancel = nullptr,
                    qint64 beforeUtcMs = std::numeric_limits<qint64>::max());

} // namespace zelvitor
