#include "logformat.h"

#include <QDateTime>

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
    const int offset = offsetSeconds_ ? *offsetSeconds_ : localOffset(utcMs);
    return isoTimeWithOffset(utcMs, offset).toLatin1();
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
