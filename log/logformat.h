#pragma once

#include "reading.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <limits>
#include <optional>

namespace zelvitor {

// How a reading is written as one line of text.
enum class ReadingFormat {
    Display, // the display text, "38.3 °C", with the session's decimal sign
    Number,  // the exact reading, "38.2979", always with "."
    Csv,     // a row of the log: time,temperature_c,frame
    Json     // readingJson(), one object a line
};

// The names the command line takes, in the order --help lists them:
// display, number, csv, json.
QStringList readingFormatNames();
std::optional<ReadingFormat> readingFormatFromName(QStringView name);

// The header of the log, "time,temperature_c,frame", without the line end.
inline constexpr char kCsvHeader[] = "time,temperature_c,frame";

// The line that comes before the first reading in this format ("" when none),
// with its line end.
QByteArray formatHeaderLine(ReadingFormat format);
// One reading as one whole line in UTF-8, with its line end.
QByteArray formatReadingLine(ReadingFormat format, const Reading& reading);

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

// A row of the log: the local time with its UTC offset and milliseconds,
// the exact number with ".", and the take, e.g.
// "2026-12-13T01:23:45.678+01:00,38.2979,200000100000001\n". One line, as a
// take never holds CR or LF (they end takes).
QByteArray csvLine(const Reading& reading);
// A row without a take, as the history saves what it holds.
QByteArray csvLine(qint64 timeUtcMs, Currency value);

// A CSV field: as it is, or in double quotes with quotes doubled when it
// holds a comma, a quote, a control character or blanks at either end.
QString csvField(const QString& text);

} // namespace zelvitor
