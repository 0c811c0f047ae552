// The frame decoder: turns one received text into a temperature reading and
// its display text, or into nothing when the text is no frame.
// Uses only the conversions library; knows nothing of windows or ports.
#pragma once

#include "conversions.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace zelvitor {

inline constexpr qsizetype kFrameLength = 15;
inline const QString kDisplayPattern = QStringLiteral("###.## \u00B0C");
// Shown when a frame carries a period count of zero.
inline constexpr Currency kZeroPeriodMarker = Currency::fromTenThousandths(9999900);

// The reading a frame carries, or nothing when `dataIn` is not 15 characters
// long or its reading does not fit in a Currency.
std::optional<Currency> decodeReading(QStringView dataIn);

// The display text of the frame, e.g. "38.3 °C" with decimal sign ".", or
// nothing when `dataIn` is no frame.
std::optional<QString> decodeFrame(QStringView dataIn, QStringView decimalSign);

} // namespace zelvitor
