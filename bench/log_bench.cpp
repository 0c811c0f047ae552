// What the log and the history cost.
//   log_bench [rows, default 1000000] [seconds per CPU run, default 10] [readings a second, default 200]
//   log_bench --write-log FILE ROWS    only writes such a log (a reading a second, ending now)
// 1. Loading a log of `rows` rows: the reader alone, the same rows through
//    Qt's own ISO date parser for comparison, and the load into the history
//    window in the background, with the longest pause of the window's event
//    loop meanwhile and the time to redraw the chart.
// 2. CPU per reading of the program in console mode with --log and without,
//    runs taken in turn in one go, on a simulated sensor.
#include "history.h"
#include "historywindow.h"
#include "log.h"
#include "readingtext.h"
#include "process.h"
#include "simsensor.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLineSeries>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>

using namespace zelvitor;

namespace {

double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// A log of `rows` readings a second apart, ending now: a daily wave.
void writeLog(const QString& path, qint64 rows)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    const qint64 end = QDateTime::currentMSecsSinceEpoch();
    QByteArray text = QByteArray(kCsvHeader) + '\n';
    Reading r;
    r.take = QStringLiteral("200000115085000");
    for (qint64 i = 0; i < rows; ++i) {
        r.timeUtcMs = end - (rows - i) * 1000;
        r.value = Currency::fromDouble(21.5 + 3 * std::sin(double(i) * 2 * M_PI / 86400) + double(i % 7) * 0.01);
        text += csvRow(r);
        if (text.size() > (8 << 20)) {
            file.write(text);
            text.clear();
        }
    }
    file.write(text);
}

void loading(qint64 rows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.csv"));
    QElapsedTimer t;
    t.start();
    writeLog(path, rows);
    const double writeMs = msSince(t);
    const qint64 bytes = QFileInfo(path).size();
    std::printf("log of %lld rows, %.1f MB, written in %.0f ms\n", static_cast<long long>(rows), double(bytes) / 1e6,
                writeMs);

    // The reader alone (the file is in the page cache after writing).
    t.start();
    const LogLoad load = readLogFile(path, HistoryModel::kMaxPoints);
    const double readMs = msSince(t);
    std::printf("  readLogFile:            %7.0f ms (%.2f us a row), %lld rows, %lld kept, %lld bad\n", readMs,
                readMs * 1000 / double(rows), static_cast<long long>(load.rows),
                static_cast<long long>(load.points.size()), static_cast<long long>(load.badRows));

    // For comparison: Qt's parser for the time field of every row.
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QByteArray all = file.readAll();
        t.start();
        qint64 valid = 0;
        qsizetype at = all.indexOf('\n') + 1;
        while (at < all.size()) {
            const qsizetype comma = all.indexOf(',', at);
            const qsizetype end = all.indexOf('\n', at);
            valid += QDateTime::fromString(QString::fromLatin1(all.mid(at, comma - at)), Qt::ISODateWithMs).isValid();
            at = end + 1;
        }
        const double qtMs = msSince(t);
        std::printf("  QDateTime::fromString:  %7.0f ms for the time fields alone (%lld valid), for comparison\n", qtMs,
                    static_cast<long long>(valid));
    }

    // Into the history window, in the background, as --history does.
    ReadingHistory history;
    HistoryWindow window(history);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("the history window did not show");
    QElapsedTimer beat;
    double longestPause = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestPause = std::max(longestPause, msSince(beat));
        beat.start();
    });
    beat.start();
    ticker.start();
    t.start();
    history.loadLog(path);
    if (!QTest::qWaitFor([&] { return !history.isLoading(); }, 120000))
        qFatal("the log did not load in two minutes");
    window.redraw();
    const double shownMs = msSince(t);
    ticker.stop();
    std::printf("  load into the window:   %7.0f ms until drawn (%lld readings held, %lld points drawn); longest "
                "pause of the event loop meanwhile %.0f ms\n",
                shownMs, static_cast<long long>(history.model().size()),
                static_cast<long long>(window.series()->count()), longestPause);

    // Redrawing with the history full: the chart and the summary.
    constexpr int kRedraws = 20;
    t.start();
    for (int i = 0; i < kRedraws; ++i) {
        window.redraw();
        QCoreApplication::processEvents();
    }
    std::printf("  redraw with %lld readings held: %.1f ms each (thinning, summary, series, axes)\n",
                static_cast<long long>(history.model().size()), msSince(t) / kRedraws);
    t.start();
    for (int i = 0; i < kRedraws; ++i)
        (void)history.model().thinned(history.model().firstTime(), history.model().lastTime(), 800);
    std::printf("  thinning alone to 800 columns: %.1f ms each\n", msSince(t) / kRedraws);

    const QString saved = dir.filePath(QStringLiteral("saved.csv"));
    t.start();
    window.saveCsv(saved);
    std::printf("  Save as CSV of %lld readings: %.0f ms (from the menu it runs in the background)\n",
                static_cast<long long>(history.model().size()),
                msSince(t));
}

// CPU of one program run fed `rate` readings a second for `seconds`.
double cpuPerReading(const QStringList& extra, int seconds, int rate, qint64* readings)
{
    SimulatedSensor sensor;
    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(QStringLiteral(ZELVITOR_BINARY),
                  QStringList {QStringLiteral("--console"), QStringLiteral("--port"), sensor.devicePath()} + extra);
    QByteArray errors;
    if (!testsupport::waitUntilReading(program, errors, 10000))
        qFatal("the program did not start reading: %s", errors.constData());
    const qint64 cpu0 = testsupport::cpuNanoseconds(program.processId());
    const QByteArray frame = SimulatedSensor::frameFor(21.5) + "\r\n";
    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    const qint64 total = qint64(seconds) * rate;
    while (sent < total) {
        const qint64 due = std::min(total, clock.elapsed() * rate / 1000);
        if (due > sent) {
            sensor.send(frame.repeated(due - sent));
            sent = due;
        }
        QTest::qWait(2);
    }
    QTest::qWait(300); // the last ones
    const qint64 cpu = testsupport::cpuNanoseconds(program.processId()) - cpu0;
    program.terminate();
    program.waitForFinished(5000);
    *readings = sent;
    return double(cpu) / double(sent) / 1000;
}

void cpu(int seconds, int rate)
{
    QTemporaryDir dir;
    std::printf("CPU per reading of zelvitor --console at %d readings a second for %d s, runs in turn:\n", rate,
                seconds);
    constexpr int kRounds = 3;
    double sums[2] = {0, 0};
    for (int round = 0; round < kRounds; ++round) {
        for (int withLog = 0; withLog < 2; ++withLog) {
            QStringList extra;
            if (withLog)
                extra << QStringLiteral("--log") << dir.filePath(QStringLiteral("cpu.csv"));
            qint64 n = 0;
            const double us = cpuPerReading(extra, seconds, rate, &n);
            sums[withLog] += us;
            std::printf("  %-8s %6.1f us a reading (%lld readings)\n", withLog ? "log on" : "log off", us,
                        static_cast<long long>(n));
            std::fflush(stdout);
        }
    }
    std::printf("  mean: log off %.1f us, log on %.1f us a reading; the log adds %.1f us\n", sums[0] / kRounds,
                sums[1] / kRounds, (sums[1] - sums[0]) / kRounds);

    // The writer alone, in this process.
    LogWriter log(dir.filePath(QStringLiteral("direct.csv")));
    Reading r;
    r.take = QStringLiteral("200000115085000");
    r.value = Currency::fromDouble(21.5);
    constexpr int kRows = 200000;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kRows; ++i) {
        r.timeUtcMs = 1797125025678 + i;
        log.write(r);
    }
    const double writerUs = msSince(t) * 1000 / kRows;
    t.start();
    qsizetype size = 0;
    for (int i = 0; i < kRows; ++i) {
        r.timeUtcMs = 1797125025678 + i;
        size += csvRow(r).size();
    }
    std::printf("  LogWriter::write in-process: %.2f us a row, of which formatting the row %.2f us (%lld bytes)\n",
                writerUs, msSince(t) * 1000 / kRows, static_cast<long long>(size));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--write-log") == 0) {
        writeLog(QString::fromLocal8Bit(argv[2]), std::max(1LL, atoll(argv[3])));
        return 0;
    }
    const qint64 rows = argc > 1 ? std::max(1LL, atoll(argv[1])) : 1000000;
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    const int rate = argc > 3 ? std::max(1, atoi(argv[3])) : 200;
    loading(rows);
    cpu(seconds, rate);
    return 0;
}
