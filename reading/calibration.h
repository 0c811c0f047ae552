#pragma once

#include "conversions.h"

#include <QDate>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace zelvitor {

// One point of a calibration: what the sensor said, and the true temperature
// then, both in degrees Celsius.
struct CalibrationPoint {
    Currency raw;
    Currency truth;

    friend bool operator==(const CalibrationPoint& a, const CalibrationPoint& b)
    {
        return a.raw == b.raw && a.truth == b.truth;
    }
};

// The correction of the sensor's readings. One point is an offset; two or
// more make a line through each pair of neighbours, continued beyond the
// outermost pairs along the outermost lines. Computed exactly on the
// ten-thousandths and rounded once, to the nearest ten-thousandth with ties
// to even.
class Calibration {
public:
    Calibration() = default;

    // The points in order of their raw readings; none: no correction.
    const std::vector<CalibrationPoint>& points() const { return points_; }
    bool isSet() const { return !points_.empty(); }
    // When the sensor was calibrated and when it is due again, as a
    // calibration file says; either may be missing.
    std::optional<QDate> date;
    std::optional<QDate> due;
    // Where it came from, as messages name it: the option or the file.
    QString source;

    // The corrected reading; nothing when it does not fit in a Currency.
    std::optional<Currency> apply(Currency raw) const;

    // What makes a set of points no calibration.
    enum class Problem { None, NoPoints, SameRawOtherTruth, NotRising };
    struct Made;
    // The calibration through these points, in any order; equal points are
    // taken once.
    static Made fromPoints(std::vector<CalibrationPoint> points);

private:
    std::vector<CalibrationPoint> points_;
};

struct Calibration::Made {
    std::optional<Calibration> calibration;
    Problem problem = Problem::None;
    // The two points that disagree, for the message.
    std::optional<CalibrationPoint> first;
    std::optional<CalibrationPoint> second;
};

// Reading the points as the command line and the calibration file give them.
struct CalibrationText {
    enum class Problem {
        None,
        BadPair,      // not RAW=TRUE (option) or RAW TRUE (file)
        BadNumber,    // a value that is no exact number
        BadDate,      // a date or due line without a date YYYY-MM-DD
        RepeatedDate, // two date or two due lines
        Unreadable,   // the file cannot be read
        Points,       // the points make no calibration (`points` says why)
    };
    std::optional<Calibration> calibration;
    Problem problem = Problem::None;
    int line = 0;     // in a file, the line of the problem (from 1)
    QString text;     // the text at fault, or the system's reason for an unreadable file
    Calibration::Made points;
};

// "--offset DEGREES": one point, 0 raw is DEGREES true.
CalibrationText calibrationFromOffset(QStringView degrees);
// "--calibrate RAW=TRUE[,RAW=TRUE...]".
CalibrationText calibrationFromPairs(QStringView pairs);
// The content of a calibration file: one "RAW TRUE" pair a line, "#"
// comments, blank lines, and at most one "date YYYY-MM-DD" and one
// "due YYYY-MM-DD" line.
CalibrationText calibrationFromFileText(QStringView content);

} // namespace zelvitor
