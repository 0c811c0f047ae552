#pragma once

#include "conversions.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringView>

namespace zelvitor {

// One decoded frame, as every output receives it.
struct Reading {
    qint64 timeUtcMs = 0; // when its take was complete, milliseconds since the epoch, UTC
    Currency value;       // the exact reading in degrees Celsius
    QString display;      // the display text with the session's decimal sign, e.g. "38.3 °C"
    QString take;         // the take it was decoded from, as the decoder saw it
};

// The reading with four decimals and ".", whatever the locale: "38.2979",
// "-68.0851", "0.0000".
QString plainNumber(Currency value);

// The time as ISO 8601 with milliseconds and the UTC offset given in seconds:
// "2026-12-13T01:23:45.678+01:00" ("Z" is never used; UTC is "+00:00").
QString isoTimeWithOffset(qint64 utcMs, int offsetSeconds);
// The same in the local time zone of this computer at that moment.
QString localIsoTime(qint64 utcMs);

// The reading as one JSON object, the same for every output that publishes
// it: {"temperature": 38.2979, "display": "38.3 °C",
// "time": "2026-12-13T01:23:45.678+01:00", "frame": "200000100000001"}.
// The number always with "." and four decimals; the time as localIsoTime().
QByteArray readingJson(const Reading& reading);

// Strict frames: 15 ASCII digits whose first four groups are at most 255, so
// that line noise of the right length cannot pass for a temperature.
bool isStrictFrame(QStringView take);

} // namespace zelvitor

Q_DECLARE_METATYPE(zelvitor::Reading)
