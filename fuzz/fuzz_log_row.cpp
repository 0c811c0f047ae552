// A line of a log file, as --history and "Load log…" read it, on any bytes:
// a reading it accepts is written again as a row (CSV, local time with its
// offset) and reads back the same, its take too, which no spreadsheet takes
// for a formula; its number reads back from plainNumber();
// a row that is not a reading gives no point.
#include "fuzz_support.h"
#include "readingtext.h"
#include "logreader.h"

#include <QByteArrayView>

using namespace zelvitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView line(reinterpret_cast<const char*>(data), qsizetype(size));
    const LogRow row = parseLogRow(line);
    const std::string shown = fuzz::show(QString::fromLatin1(line));
    if (row.kind != LogRow::Reading)
        return 0;

    const std::optional<Currency> number = parsePlainNumber(plainNumber(row.point.value));
    if (!number || *number != row.point.value)
        fuzz::fail("the number of %s does not read back from %s", shown.c_str(),
                   plainNumber(row.point.value).constData());

    // Years 1 to 9998 stay four digits whatever the local offset.
    constexpr qint64 kYear1 = -62135596800000;
    constexpr qint64 kYear9999 = 253370764800000;
    if (row.point.timeUtcMs < kYear1 || row.point.timeUtcMs >= kYear9999)
        return 0;
    Reading r;
    r.timeUtcMs = row.point.timeUtcMs;
    r.value = row.point.value;
    // A take of the line's first characters; never with CR or LF, which end takes.
    r.take = QString::fromLatin1(line.first(std::min<qsizetype>(line.size(), 20)));
    r.take.remove(u'\r').remove(u'\n');
    const QByteArray written = csvRow(r);
    if (!written.endsWith('\n') || written.count('\n') != 1)
        fuzz::fail("the row written for %s is not one line: %s", shown.c_str(),
                   fuzz::show(QString::fromLatin1(written)).c_str());
    QString frame;
    const LogRow again = parseLogRow(written.chopped(1), &frame);
    if (again.kind != LogRow::Reading || !(again.point == row.point))
        fuzz::fail("%s was read, but the row written for it, %s, reads differently", shown.c_str(),
                   fuzz::show(QString::fromLatin1(written)).c_str());
    if (frame != r.take)
        fuzz::fail("the take of the row written for %s, %s, reads back as %s", shown.c_str(),
                   fuzz::show(QString::fromLatin1(written)).c_str(), fuzz::show(frame).c_str());
    // A spreadsheet takes no formula from it: the take's field, unquoted,
    // begins with none of = + - @ tab CR.
    const qsizetype from = written.indexOf(',', written.indexOf(',') + 1) + 1;
    QByteArrayView cell = QByteArrayView(written).sliced(from);
    if (cell.startsWith('"'))
        cell = cell.sliced(1);
    if (!cell.isEmpty() && QByteArrayView("=+-@\t\r").contains(cell.front()))
        fuzz::fail("the take of the row written for %s starts a formula: %s", shown.c_str(),
                   fuzz::show(QString::fromLatin1(written)).c_str());
    return 0;
}
