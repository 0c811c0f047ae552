#include "calibration.h"

#include <QList>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zelvitor {

namespace {

using Wide = __int128;

// n / d rounded to the nearest whole number, ties to even; d > 0.
Wide roundedQuotient(Wide n, Wide d)
{
    Wide q = n / d;
    Wide r = n % d;
    if (r < 0) { // to the floor
        q -= 1;
        r += d;
    }
    if (2 * r > d || (2 * r == d && (q % 2 != 0)))
        q += 1;
    return q;
}

std::optional<Currency> fitting(Wide units)
{
    if (units > std::numeric_limits<std::int64_t>::max() || units < std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return Currency::fromTenThousandths(std::int64_t(units));
}

std::optional<QDate> isoDate(QStringView text)
{
    if (text.size() != 10)
        return std::nullopt;
    const QDate date = QDate::fromString(text.toString(), Qt::ISODate);
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

CalibrationText failed(CalibrationText::Problem problem, int line, QStringView text)
{
    CalibrationText result;
    result.problem = problem;
    result.line = line;
    result.text = text.toString();
    return result;
}

CalibrationText fromPoints(std::vector<CalibrationPoint> points, int line = 0)
{
    CalibrationText result;
    result.points = Calibration::fromPoints(std::move(points));
    if (!result.points.calibration) {
        result.problem = CalibrationText::Problem::Points;
        result.line = line;
        return result;
    }
    result.calibration = result.points.calibration;
    return result;
}

} // namespace

std::optional<Currency> Calibration::apply(Currency raw) const
{
    if (points_.empty())
        return raw;
    const Wide r = raw.tenThousandths();
    if (points_.size() == 1)
        return fitting(r + Wide(points_[0].truth.tenThousandths()) - Wide(points_[0].raw.tenThousandths()));
    // The pair of neighbours around the reading; beyond the ends, the outermost pair.
    std::size_t i = 0;
    while (i + 2 < points_.size() && r > Wide(points_[i + 1].raw.tenThousandths()))
        ++i;
    const Wide r0 = points_[i].raw.tenThousandths();
    const Wide r1 = points_[i + 1].raw.tenThousandths();
    const Wide t0 = points_[i].truth.tenThousandths();
    const Wide t1 = points_[i + 1].truth.tenThousandths();
    return fitting(t0 + roundedQuotient((r - r0) * (t1 - t0), r1 - r0));
}

Calibration::Made Calibration::fromPoints(std::vector<CalibrationPoint> points)
{
    Made made;
    if (points.empty()) {
        made.problem = Problem::NoPoints;
        return made;
    }
    std::stable_sort(points.begin(), points.end(), [](const CalibrationPoint& a, const CalibrationPoint& b) {
        return a.raw.tenThousandths() < b.raw.tenThousandths();
    });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const CalibrationPoint& a = points[i];
        const CalibrationPoint& b = points[i + 1];
        if (a.raw == b.raw) {
            made.problem = Problem::SameRawOtherTruth;
        } else if (b.truth.tenThousandths() <= a.truth.tenThousandths()) {
            made.problem = Problem::NotRising;
        } else {
            continue;
        }
        made.first = a;
        made.second = b;
        return made;
    }
    Calibration calibration;
    calibration.points_ = std::move(points);
    made.calibration = std::move(calibration);
    return made;
}

CalibrationText calibrationFromOffset(QStringView degrees)
{
    const std::optional<Currency> offset = parseExactNumber(degrees);
    if (!offset)
        return failed(CalibrationText::Problem::BadNumber, 0, degrees);
    return fromPoints({{Currency(), *offset}});
}

CalibrationText calibrationFromPairs(QStringView pairs)
{
    std::vector<CalibrationPoint> points;
    for (QStringView pair : pairs.split(u',')) {
        const qsizetype equals = pair.indexOf(u'=');
        if (equals < 0 || pair.indexOf(u'=', equals + 1) >= 0)
            return failed(CalibrationText::Problem::BadPair, 0, pair);
        const std::optional<Currency> raw = parseExactNumber(pair.first(equals).trimmed());
        const std::optional<Currency> truth = parseExactNumber(pair.mid(equals + 1).trimmed());
        if (!raw || !truth)
            return failed(CalibrationText::Problem::BadNumber, 0, pair);
        points.push_back({*raw, *truth});
    }
    return fromPoints(std::move(points));
}

CalibrationText calibrationFromFileText(QStringView content)
{
    std::vector<CalibrationPoint> points;
    std::optional<QDate> date;
    std::optional<QDate> due;
    int number = 0;
    int lastPointLine = 0;
    for (QStringView line : content.split(u'\n')) {
        ++number;
        if (const qsizetype hash = line.indexOf(u'#'); hash >= 0)
            line = line.first(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const QList<QStringView> words = line.split(u' ', Qt::SkipEmptyParts);
        QList<QStringView> fields;
        for (QStringView word : words)
            for (QStringView field : word.split(u'\t', Qt::SkipEmptyParts))
                fields << field;
        if (fields.size() != 2)
            return failed(CalibrationText::Problem::BadPair, number, line);
        if (fields[0] == u"date" || fields[0] == u"due") {
            std::optional<QDate>& which = fields[0] == u"date" ? date : due;
            if (which)
                return failed(CalibrationText::Problem::RepeatedDate, number, line);
            which = isoDate(fields[1]);
            if (!which)
                return failed(CalibrationText::Problem::BadDate, number, line);
            continue;
        }
        const std::optional<Currency> raw = parseExactNumber(fields[0]);
        const std::optional<Currency> truth = parseExactNumber(fields[1]);
        if (!raw || !truth)
            return failed(CalibrationText::Problem::BadNumber, number, line);
        points.push_back({*raw, *truth});
        lastPointLine = number;
    }
    CalibrationText result = fromPoints(std::move(points), lastPointLine);
    if (result.calibration) {
        result.calibration->date = date;
        result.calibration->due = due;
    }
    return result;
}

} // namespace zelvitor
