#pragma once

#include "reading.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <limits>
#include <optional>

namespace zelvitor {

// The text forms of a reading. Every output takes them from here; a Reading
// makes each at most once (Reading::json() and the others).

// The reading with four decimals and ".", whatever the locale: "38.2979",
// "-68.0851", "0.0000".
QByteArray plainNumber(Currency value);
// The same without trailing zeros: "38.2979", "-15", "0.5".
QByteArray shortNumber(Currency value);

// The time as ISO 8601 with milliseconds and the UTC offset given in seconds:
// "2026-12-13T01:23:45.678+01:00" ("Z" is never used; UTC is "+00:00").
QByteArray isoTimeWithOffset(qint64 utcMs, int offsetSeconds);
// The same in the local time zone of this computer at that moment.
QByteArray localIsoTime(qint64 utcMs);

// localIsoTime() for many times in a row, quicker: the UTC offset of the
// local time zone is looked up once a quarter of an hour (the offsets of
// today's zones change only at such times), unless it changes within it.
class LocalIsoTime {
public:
    QByteArray operator()(qint64 utcMs);

private:
    qint64 quarter_ = std::numeric_limits<qint64>::min();
    std::optional<int> offsetSeconds_; // none: the offset changes in this quarter
};

// A time as messages and tooltips show it to a person, local, to the second:
// "2026-12-13 01:23:45".
QString localTimeText(qint64 utcMs);

// A text as a JSON string, in double quotes, escaped as JSON needs.
QByteArray jsonQuoted(QStringView text);

// The reading as one JSON object, the same for every output that publishes
// it: {"temperature": 38.2979, "display": "38.3 °C",
// "time": "2026-12-13T01:23:45.678+01:00", "frame": "200000100000001",
// "state": "ok", "raw_c": 38.2979}. The numbers in Celsius, always with "."
// and four decimals; the time as localIsoTime().
QByteArray readingJson(const Reading& reading);

// The header of the log, "time,temperature_c,frame,state,raw_c", without the
// line end. Logs written before the state and the raw reading were kept have
// the first three columns only.
inline constexpr char kCsvHeader[] = "time,temperature_c,frame,state,raw_c";

// A row of the log: the local time with its UTC offset and milliseconds,
// the exact number in Celsius with ".", the take, the state and the raw
// reading, e.g.
// "2026-12-13T01:23:45.678+01:00,38.2979,200000100000001,ok,38.2979\n". One
// line whatever the take holds: it is written by csvField(), which escapes
// control characters and keeps a spreadsheet from taking it for a formula.
// The numbers are numbers as they are (a negative one begins with "-").
QByteArray csvRow(const Reading& reading);
// A row with the time and the number only, as the history saves what it holds.
QByteArray csvRow(qint64 timeUtcMs, Currency value);

// A CSV field that a spreadsheet shows as the text it is. Control
// characters and the backslash are escaped (\t, \r, \n, \\, \xHH for the
// rest of C0 and C1 and DEL), so that the field is one line of printable
// text. A text that begins with "=", "+", "-", "@", a tab or CR, which a
// spreadsheet would take for a formula (CSV injection, as OWASP describes
// it), or with "'", gets a "'" first, in double quotes: "'=1+2". Double
// quotes also go round a field that holds a comma, a quote (doubled) or
// blanks at either end. Anything else is as it is.
QString csvField(const QString& text);
// The text of a field that csvField() wrote, as it was: the quotes, the "'"
// before a formula and the escapes undone. A backslash that starts no escape
// (from a log written before escapes) stays as it is.
QString csvFieldText(QByteArrayView field);

// How a reading is written as one line of text.
enum class ReadingFormat {
    Display, // the display text, "38.3 °C", with the session's decimal sign
    Number,  // the exact reading in the unit people read, "38.2979", always with "."
    Csv,     // a row of the log: time,temperature_c,frame,state,raw_c
    Json     // readingJson(), one object a line
};

// The names the command line takes, in the order --help lists them:
// display, number, csv, json.
QStringList readingFormatNames();
std::optional<ReadingFormat> readingFormatFromName(QStringView name);

// The line that comes before the first reading in this format ("" when none),
// with its line end.
QByteArray formatHeaderLine(ReadingFormat format);
// One reading as one whole line in UTF-8, with its line end.
QByteArray formatReadingLine(ReadingFormat format, const Reading& reading);

} // namespace zelvitor
