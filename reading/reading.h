// The reading: one decoded frame as every output receives it, corrected by
// the calibration, in the unit people read, judged against the thresholds,
// and its text forms (display, number, ISO time, CSV row, JSON object), each
// made at most once per reading and shared by every output that needs it.
// Uses the decoder and the conversions; QtCore only.
#pragma once

#include "calibration.h"
#include "conversions.h"
#include "readingstate.h"
#include "units.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

namespace zelvitor {

// One decoded frame. Its text forms are made on first use and shared by every
// copy made since it was decoded; a copy whose facts are changed afterwards
// makes its own.
struct Reading {
    qint64 timeUtcMs = 0; // when its take was complete, milliseconds since the epoch, UTC
    Currency value;       // the exact reading in degrees Celsius, corrected by the calibration
    // As the frame gave it, in degrees Celsius, when a calibration corrected it.
    std::optional<Currency> uncorrected;
    TemperatureUnit unit = TemperatureUnit::Celsius; // of the display text
    QString display;      // the display text in `unit` with the session's decimal sign, e.g. "38.3 °C"
    QString take;         // the take it was decoded from, as the decoder saw it
    ReadingState state = ReadingState::Ok; // the judgement of this reading

    Reading();

    // The reading as the frame gave it: `value` without a calibration.
    Currency raw() const { return uncorrected.value_or(value); }
    // `value` in `unit`.
    Currency shown() const;

    // The exact number in Celsius with four decimals and ".": "38.2979".
    const QByteArray& number() const;
    // The same of the raw reading.
    const QByteArray& rawNumber() const;
    // The same in the unit people read.
    const QByteArray& shownNumber() const;
    // The local time with milliseconds and UTC offset:
    // "2026-12-13T01:23:45.678+01:00".
    const QByteArray& isoTime() const;
    // The one JSON object every output publishes (readingJson()).
    const QByteArray& json() const;
    // The log's row with its line end (csvRow()).
    const QByteArray& csvRow() const;

private:
    struct Texts;
    Texts& texts() const;
    mutable std::shared_ptr<Texts> texts_;
};

// How a take becomes a reading.
struct ReadingRules {
    // Only strict frames are readings.
    bool strict = false;
    // The correction of the sensor; none by default.
    Calibration calibration;
    // The unit of the display text, and its decimal sign.
    TemperatureUnit unit = TemperatureUnit::Celsius;
    QString decimalSign = QStringLiteral(".");
};

// The reading a take gives at `timeUtcMs` under `rules`; nothing when the
// take is no frame (or, strictly, no strict frame), or when the corrected
// reading cannot be held.
std::optional<Reading> readingFromTake(const QString& take, qint64 timeUtcMs, const ReadingRules& rules);

// Strict frames: 15 ASCII digits whose first four groups are at most 255, so
// that line noise of the right length cannot pass for a temperature.
bool isStrictFrame(QStringView take);

} // namespace zelvitor

Q_DECLARE_METATYPE(zelvitor::Reading)
