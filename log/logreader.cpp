#include "logreader.h"

#include "readingstate.h"
#include "readingtext.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>

namespace zelvitor {

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

int daysInMonth(int y, int m)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// Reads `count` digits at `at`; -1 when any is no digit or the text ends.
int digits(QByteArrayView text, qsizetype at, int count)
{
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Splits a CSV record into at most maxFields fields; false when it is no
// well-formed record or has more fields.
bool splitCsv(QByteArrayView line, QByteArrayView* fields, int maxFields, int* count)
{
    int n = 0;
    qsizetype at = 0;
    while (true) {
        if (n == maxFields)
            return false;
        if (at < line.size() && line[at] == '"') {
            // Quoted: up to the quote that is not doubled, then "," or the end.
            const qsizetype start = at;
            ++at;
            while (true) {
                if (at >= line.size())
                    return false;
                if (line[at] == '"') {
                    if (at + 1 < line.size() && line[at + 1] == '"') {
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                ++at;
            }
            fields[n++] = line.sliced(start, at - start);
            if (at == line.size())
                break;
            if (line[at] != ',')
                return false;
            ++at;
        } else {
            qsizetype end = at;
            while (end < line.size() && line[end] != ',') {
                if (line[end] == '"')
                    return false;
                ++end;
            }
            fields[n++] = line.sliced(at, end - at);
            if (end == line.size())
                break;
            at = end + 1;
        }
    }
    *count = n;
    return true;
}

} // namespace

std::optional<qint64> parseIsoTime(QByteArrayView text)
{
    // 2026-12-13T01:23:45
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59
        || second < 0 || second > 60 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ')
        || text[13] != ':' || text[16] != ':' || day > daysInMonth(year, month))
        return std::nullopt;
    qsizetype at = 19;
    int ms = 0;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        int decimals = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            if (decimals < 3)
                ms = ms * 10 + (text[at] - '0');
            ++decimals;
            ++at;
        }
        if (decimals == 0)
            return std::nullopt;
        for (; decimals < 3; ++decimals)
            ms *= 10;
    }
    const qint64 wallMs = ((daysFromCivil(year, unsigned(month), unsigned(day)) * 24 + hour) * 60 + minute) * 60000
        + qint64(std::min(second, 59)) * 1000 + ms;
    if (at == text.size()) {
        // No offset: the local time of this computer.
        const QDateTime local(QDate(year, month, day), QTime(hour, minute, std::min(second, 59), ms));
        return local.isValid() ? std::optional<qint64>(local.toMSecsSinceEpoch()) : std::nullopt;
    }
    if (text[at] == 'Z')
        return at + 1 == text.size() ? std::optional<qint64>(wallMs) : std::nullopt;
    if (text[at] != '+' && text[at] != '-')
        return std::nullopt;
    const int sign = text[at] == '-' ? -1 : 1;
    const QByteArrayView offset = text.sliced(at + 1);
    int offHours = -1;
    int offMinutes = 0;
    if (offset.size() == 2) {
        offHours = digits(offset, 0, 2);
    } else if (offset.size() == 4) {
        offHours = digits(offset, 0, 2);
        offMinutes = digits(offset, 2, 2);
    } else if (offset.size() == 5 && offset[2] == ':') {
        offHours = digits(offset, 0, 2);
        offMinutes = digits(offset, 3, 2);
    }
    if (offHours < 0 || offHours > 18 || offMinutes < 0 || offMinutes > 59)
        return std::nullopt;
    return wallMs - sign * qint64(offHours * 60 + offMinutes) * 60000;
}

std::optional<Currency> parsePlainNumber(QByteArrayView text)
{
    qsizetype at = 0;
    const bool negative = !text.isEmpty() && text[0] == '-';
    if (negative)
        ++at;
    // 14 whole digits with four decimals still fit in 64 bits.
    std::int64_t units = 0;
    int whole = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++whole) {
        if (whole == 14)
            return std::nullopt;
        units = units * 10 + (text[at] - '0');
    }
    if (whole == 0)
        return std::nullopt;
    int decimals = 0;
    if (at < text.size() && text[at] == '.') {
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++decimals) {
            if (decimals == 4)
                return std::nullopt;
            units = units * 10 + (text[at] - '0');
        }
        if (decimals == 0)
            return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;
    for (; decimals < 4; ++decimals)
        units *= 10;
    return Currency::fromTenThousandths(negative ? -units : units);
}

LogRow parseLogRow(QByteArrayView line, QString* frame)
{
    LogRow row;
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.trimmed().isEmpty()) {
        row.kind = LogRow::Blank;
        return row;
    }
    // time,temperature_c[,frame[,state,raw_c]]: the rows of today's logs and of
    // those written before the state and the raw reading were kept.
    QByteArrayView fields[5];
    int count = 0;
    if (!splitCsv(line, fields, 5, &count) || count < 2 || count == 4)
        return row;
    if (fields[0] == "time" && fields[1] == "temperature_c") {
        row.kind = LogRow::Header;
        return row;
    }
    const std::optional<qint64> time = parseIsoTime(fields[0]);
    const std::optional<Currency> value = parsePlainNumber(fields[1]);
    if (!time || !value)
        return row;
    if (count == 5 && !((fields[3].isEmpty() || stateFromName(QString::fromLatin1(fields[3])))
                        && (fields[4].isEmpty() || parsePlainNumber(fields[4]))))
        return row;
    row.kind = LogRow::Reading;
    row.point = {*time, *value};
    if (frame)
        *frame = count >= 3 ? csvFieldText(fields[2]) : QString();
    return row;
}

namespace {

bool earlier(const LogPoint& a, const LogPoint& b)
{
    return a.timeUtcMs < b.timeUtcMs;
}

// Keeps the newest `keep` points, in time order.
void keepNewest(std::vector<LogPoint>& points, qsizetype keep, qint64& dropped)
{
    if (!std::is_sorted(points.begin(), points.end(), earlier))
        std::stable_sort(points.begin(), points.end(), earlier);
    if (qsizetype(points.size()) > keep) {
        const qsizetype drop = qsizetype(points.size()) - keep;
        points.erase(points.begin(), points.begin() + drop);
        dropped += drop;
    }
}

} // namespace

LogLoad readLogFile(const QString& path, qsizetype maxPoints, const std::atomic<bool>* cancel, qint64 beforeUtcMs)
{
    LogLoad load;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        load.error = file.errorString();
        return load;
    }
    constexpr qint64 kPiece = 1 << 20;
    // A line longer than this is no row of a log; it is skipped, not held.
    constexpr qsizetype kLongestLine = 64 * 1024;
    maxPoints = std::max<qsizetype>(maxPoints, 1);
    load.points.reserve(size_t(std::min<qint64>(std::max<qint64>(file.size() / 40, 16), 2 * maxPoints)));

    qint64 lineNumber = 0;
    QByteArray carry;
    bool skippingLong = false;
    const auto bad = [&] {
        ++load.badRows;
        if (load.firstBadLines.size() < LogLoad::kBadLinesNamed)
            load.firstBadLines << lineNumber;
    };
    const auto takeLine = [&](QByteArrayView line) {
        ++lineNumber;
        const LogRow row = parseLogRow(line);
        if (row.kind == LogRow::Bad) {
            bad();
        } else if (row.kind == LogRow::Reading && row.point.timeUtcMs < beforeUtcMs) {
            ++load.rows;
            load.points.push_back(row.point);
            if (qsizetype(load.points.size()) >= 2 * maxPoints)
                keepNewest(load.points, maxPoints, load.droppedOldest);
        }
    };

    QByteArray piece;
    while (true) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            load.cancelled = true;
            return load;
        }
        piece = file.read(kPiece);
        if (piece.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                load.error = file.errorString();
            break;
        }
        QByteArrayView rest(piece);
        while (true) {
            const qsizetype end = rest.indexOf('\n');
            if (end < 0)
                break;
            if (skippingLong) {
                skippingLong = false;
            } else if (!carry.isEmpty()) {
                carry += rest.first(end);
                takeLine(carry);
                carry.clear();
            } else {
                takeLine(rest.first(end));
            }
            rest = rest.sliced(end + 1);
        }
        if (skippingLong)
            continue;
        carry += rest;
        if (carry.size() > kLongestLine) {
            // Counted now; its end, when it comes, is not counted again.
            ++lineNumber;
            bad();
            carry.clear();
            skippingLong = true;
        }
    }
    if (!carry.isEmpty())
        takeLine(carry); // the last line had no line end
    keepNewest(load.points, maxPoints, load.droppedOldest);
    return load;
}

} // namespace zelvitor
