#include "logformat.h"

#include <QDateTime>

#include <cstdlib>

namespace zelvitor {

namespace {

struct FormatName {
    ReadingFormat format;
    const char* name;
};

constexpr FormatName kFormatNames[] = {
    {ReadingFormat::Display, "display"},
    {ReadingFormat::Number, "number"},
    {ReadingFormat::Csv, "csv"},
    {ReadingFormat::Json, "json"},
};

constexpr qint64 kQuarterMs = 15 * 60 * 1000;

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

int localOffset(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc();
}

// "2026-12-13T01:23:45.678+01:00" from the wall-clock time and its offset.
QByteArray isoText(qint64 utcMs, int offsetSeconds)
{
    const qint64 wall = utcMs + qint64(offsetSeconds) * 1000;
    const qint64 days = floorDiv(wall, 86400000);
    qint64 msOfDay = wall - days * 86400000;
    // The civil date of a day number (days since 1970-01-01).
    const qint64 z = days + 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const qint64 day = doy - (153 * mp + 2) / 5 + 1;
    const qint64 month = mp < 10 ? mp + 3 : mp - 9;
    const qint64 year = yoe + era * 400 + (month <= 2);
    if (year < 0 || year > 9999)
        return localIsoTime(utcMs).toLatin1();
    const qint64 ms = msOfDay % 1000;
    msOfDay /= 1000;
    const int minutes = std::abs(offsetSeconds) / 60;
    char text[29];
    const auto put = [&text](int at, qint64 value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + i] = char('0' + value % 10);
    };
    put(0, year, 4);
    text[4] = '-';
    put(5, month, 2);
    text[7] = '-';
    put(8, day, 2);
    text[10] = 'T';
    put(11, msOfDay / 3600, 2);
    text[13] = ':';
    put(14, msOfDay / 60 % 60, 2);
    text[16] = ':';
    put(17, msOfDay % 60, 2);
    text[19] = '.';
    put(20, ms, 3);
    text[23] = offsetSeconds < 0 ? '-' : '+';
    put(24, minutes / 60, 2);
    text[26] = ':';
    put(27, minutes % 60, 2);
    return QByteArray(text, sizeof text);
}

} // namespace

QByteArray LocalIsoTime::operator()(qint64 utcMs)
{
    const qint64 quarter = floorDiv(utcMs, kQuarterMs);
    if (quarter != quarter_) {
        quarter_ = quarter;
        const int atStart = localOffset(quarter * kQuarterMs);
        const int atEnd = localOffset(quarter * kQuarterMs + kQuarterMs - 1);
        offsetSeconds_ = atStart == atEnd ? std::optional<int>(atStart) : std::nullopt;
    }
    // Offsets of whole seconds only: older ones of local mean time are left to Qt.
    const int offset = offsetSeconds_ ? *offsetSeconds_ : localOffset(utcMs);
    return offset % 60 == 0 ? isoText(utcMs, offset) : localIsoTime(utcMs).toLatin1();
}

QStringList readingFormatNames()
{
    QStringList names;
    for (const FormatName& f : kFormatNames)
        names << QString::fromLatin1(f.name);
    return names;
}

std::optional<ReadingFormat> readingFormatFromName(QStringView name)
{
    for (const FormatName& f : kFormatNames)
        if (name == QLatin1String(f.name))
            return f.format;
    return std::nullopt;
}

QByteArray formatHeaderLine(ReadingFormat format)
{
    return format == ReadingFormat::Csv ? QByteArray(kCsvHeader) + '\n' : QByteArray();
}

QByteArray formatReadingLine(ReadingFormat format, const Reading& reading)
{
    switch (format) {
    case ReadingFormat::Display:
        return reading.display.toUtf8() + '\n';
    case ReadingFormat::Number:
        return plainNumber(reading.value).toLatin1() + '\n';
    case ReadingFormat::Csv:
        return csvLine(reading);
    case ReadingFormat::Json:
        return readingJson(reading) + '\n';
    }
    return {};
}

QString csvField(const QString& text)
{
    bool quote = !text.isEmpty() && (text.front() == u' ' || text.back() == u' ');
    for (QChar c : text)
        if (c == u',' || c == u'"' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            quote = true;
    if (!quote)
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QByteArray csvLine(const Reading& reading)
{
    thread_local LocalIsoTime time;
    return time(reading.timeUtcMs) + ',' + plainNumber(reading.value).toLatin1() + ','
        + csvField(reading.take).toUtf8() + '\n';
}

QByteArray csvLine(qint64 timeUtcMs, Currency value)
{
    thread_local LocalIsoTime time;
    return time(timeUtcMs) + ',' + plainNumber(value).toLatin1() + ",\n";
}

} // namespace zelvitor
