#pragma once

#include "conversions.h"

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

// Strict frames: 15 ASCII digits whose first four groups are at most 255, so
// that line noise of the right length cannot pass for a temperature.
bool isStrictFrame(QStringView take);

} // namespace zelvitor

Q_DECLARE_METATYPE(zelvitor::Reading)
