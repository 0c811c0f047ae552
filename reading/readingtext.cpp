#include "readingtext.h"

#include <QDateTime>

#include <cstdint>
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
constexpr qint64 kDayMs = 24 * 3600 * 1000;

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

int localOffset(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc();
}

// The proleptic Gregorian date of a day counted from 1970-01-01 (Howard
// Hinnant's civil_from_days).
void civilFromDays(qint64 days, qint64& year, int& month, int& day)
{
    days += 719468;
    const qint64 era = floorDiv(days, 146097);
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = yearOfEra + era * 400 + (month <= 2);
}

// Appends `value` with at least `width` digits, zeros in front.
void appendDigits(QByteArray& out, qint64 value, int width)
{
    char digits[24];
    int n = 0;
    std::uint64_t v = value < 0 ? 0 - std::uint64_t(value) : std::uint64_t(value);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0)
        out += '-';
    for (int i = n; i < width; ++i)
        out += '0';
    while (n > 0)
        out += digits[--n];
}

} // namespace

QByteArray plainNumber(Currency value)
{
    const std::int64_t units = value.tenThousandths();
    // The magnitude as unsigned, so that the most negative count has one too.
    const std::uint64_t magnitude = units < 0 ? 0 - std::uint64_t(units) : std::uint64_t(units);
    const std::uint64_t scale = std::uint64_t(Currency::kScale);
    QByteArray text;
    text.reserve(24);
    if (units < 0)
        text += '-';
    appendDigits(text, qint64(magnitude / scale), 1);
    text += '.';
    appendDigits(text, qint64(magnitude % scale), 4);
    return text;
}

QByteArray shortNumber(Currency value)
{
    QByteArray text = plainNumber(value);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text;
}

QByteArray isoTimeWithOffset(qint64 utcMs, int offsetSeconds)
{
    const qint64 localMs = utcMs + qint64(offsetSeconds) * 1000;
    const qint64 days = floorDiv(localMs, kDayMs);
    const qint64 msOfDay = localMs - days * kDayMs;
    qint64 year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, year, month, day);
    QByteArray text;
    text.reserve(32);
    appendDigits(text, year, 4);
    text += '-';
    appendDigits(text, month, 2);
    text += '-';
    appendDigits(text, day, 2);
    text += 'T';
    appendDigits(text, msOfDay / 3600000, 2);
    text += ':';
    appendDigits(text, msOfDay / 60000 % 60, 2);
    text += ':';
    appendDigits(text, msOfDay / 1000 % 60, 2);
    text += '.';
    appendDigits(text, msOfDay % 1000, 3);
    const int minutes = std::abs(offsetSeconds) / 60;
    text += offsetSeconds < 0 ? '-' : '+';
    appendDigits(text, minutes / 60, 2);
    text += ':';
    appendDigits(text, minutes % 60, 2);
    return text;
}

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
    return isoTimeWithOffset(utcMs, offset);
}

QByteArray localIsoTime(qint64 utcMs)
{
    thread_local LocalIsoTime time;
    return time(utcMs);
}

QString localTimeText(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QByteArray jsonQuoted(QStringView text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    QByteArray quoted;
    quoted.reserve(utf8.size() + 2);
    quoted += '"';
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\b':
            quoted += "\\b";
            break;
        case '\f':
            quoted += "\\f";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            if (c < 0x20) {
                quoted += "\\u00";
                quoted += kHex[c >> 4];
                quoted += kHex[c & 0xf];
            } else {
                quoted += ch;
            }
        }
    }
    quoted += '"';
    return quoted;
}

QByteArray readingJson(const Reading& reading)
{
    // Built by hand so that the number keeps its exact four decimals and the
    // fields their order.
    QByteArray json;
    json.reserve(128);
    json.append("{\"temperature\": ")
        .append(reading.number())
        .append(", \"display\": ")
        .append(jsonQuoted(reading.display))
        .append(", \"time\": \"")
        .append(reading.isoTime())
        .append("\", \"frame\": ")
        .append(jsonQuoted(reading.take))
        .append(", \"state\": \"")
        .append(stateName(reading.state))
        .append("\", \"raw_c\": ")
        .append(reading.rawNumber())
        .append('}');
    return json;
}

namespace {

// What a spreadsheet takes for the start of a formula, and the characters
// OWASP lists with them, at the start of a cell: such a field gets a ' first.
// A ' of the text itself gets one too, so that reading back can drop one.
bool startsAFormula(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'=' || u == u'+' || u == u'-' || u == u'@' || u == u'\t' || u == u'\r' || u == u'\'';
}

// C0 and C1 control characters and DEL.
bool isControl(char16_t u)
{
    return u < 0x20 || (u >= 0x7f && u <= 0x9f);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QString csvField(const QString& text)
{
    const bool neutralise = !text.isEmpty() && startsAFormula(text.front());
    bool quote = neutralise || (!text.isEmpty() && (text.front() == u' ' || text.back() == u' '));
    bool escape = false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u',' || u == u'"')
            quote = true;
        else if (u == u'\\' || isControl(u))
            escape = true;
    }
    if (!quote && !escape)
        return text;
    QString field;
    field.reserve(text.size() + 8);
    if (quote)
        field += u'"';
    if (neutralise)
        field += u'\'';
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"') {
            field += u"\"\"";
        } else if (u == u'\\') {
            field += u"\\\\";
        } else if (u == u'\t') {
            field += u"\\t";
        } else if (u == u'\r') {
            field += u"\\r";
        } else if (u == u'\n') {
            field += u"\\n";
        } else if (isControl(u)) {
            field += u"\\x";
            field += QChar(kHex[u >> 4]);
            field += QChar(kHex[u & 0xf]);
        } else {
            field += c;
        }
    }
    if (quote)
        field += u'"';
    return field;
}

QString csvFieldText(QByteArrayView field)
{
    const bool quoted = field.size() >= 2 && field.front() == '"' && field.back() == '"';
    if (quoted)
        field = field.sliced(1, field.size() - 2);
    // The ' of a neutralised field is only ever in quotes.
    if (quoted && field.startsWith('\''))
        field = field.sliced(1);
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (quoted && c == '"' && i + 1 < field.size() && field[i + 1] == '"') {
            bytes += '"';
            ++i;
            continue;
        }
        if (c != '\\' || i + 1 == field.size()) {
            bytes += c;
            continue;
        }
        const char next = field[i + 1];
        const char* named = next == '\\' ? "\\" : next == 't' ? "\t" : next == 'r' ? "\r" : next == 'n' ? "\n" : nullptr;
        if (named) {
            bytes += named;
            ++i;
        } else if (next == 'x' && i + 3 < field.size() && hexValue(field[i + 2]) >= 0 && hexValue(field[i + 3]) >= 0) {
            const int value = hexValue(field[i + 2]) * 16 + hexValue(field[i + 3]);
            // A C1 control character is U+0080..U+009F, two bytes in UTF-8.
            bytes += QString(QChar(char16_t(value))).toUtf8();
            i += 3;
        } else {
            bytes += c; // a backslash of an older log, as it is
        }
    }
    return QString::fromUtf8(bytes);
}

QByteArray csvRow(const Reading& reading)
{
    const QByteArray& time = reading.isoTime();
    const QByteArray& number = reading.number();
    const QByteArray take = csvField(reading.take).toUtf8();
    const QByteArray& raw = reading.rawNumber();
    QByteArray row;
    row.reserve(time.size() + number.size() + take.size() + raw.size() + 14);
    row.append(time).append(',').append(number).append(',').append(take).append(',');
    row.append(stateName(reading.state)).append(',').append(raw).append('\n');
    return row;
}

QByteArray csvRow(qint64 timeUtcMs, Currency value)
{
    thread_local LocalIsoTime time;
    return time(timeUtcMs) + ',' + plainNumber(value) + ",,,\n";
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
        return reading.shownNumber() + '\n';
    case ReadingFormat::Csv:
        return reading.csvRow();
    case ReadingFormat::Json:
        return reading.json() + '\n';
    }
    return {};
}

} // namespace zelvitor
