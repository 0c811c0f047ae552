#include "logformat.h"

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

} // namespace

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
    return localIsoTime(reading.timeUtcMs).toLatin1() + ',' + plainNumber(reading.value).toLatin1() + ','
        + csvField(reading.take).toUtf8() + '\n';
}

QByteArray csvLine(qint64 timeUtcMs, Currency value)
{
    return localIsoTime(timeUtcMs).toLatin1() + ',' + plainNumber(value).toLatin1() + ",\n";
}

} // namespace zelvitor
