#include "history.h"

#include "readingtext.h"

#include <QFileInfo>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <limits>
#include <utility>

namespace zelvitor {

ReadingHistory::ReadingHistory(qsizetype maxPoints, QObject* parent)
    : QObject(parent)
    , model_(maxPoints)
{
    connect(&watcher_, &QFutureWatcher<LogLoad>::finished, this, &ReadingHistory::finishLoad);
}

ReadingHistory::~ReadingHistory()
{
    // The reader looks at the flag after each piece of the file: a moment.
    // (A future whose result was taken is not waited for: it has ended.)
    watcher_.disconnect(this);
    if (isLoading()) {
        cancel_->store(true);
        watcher_.waitForFinished();
    }
}

void ReadingHistory::add(const Reading& reading)
{
    model_.add({reading.timeUtcMs, reading.value});
    const auto note = [t = reading.timeUtcMs](std::optional<qint64>& oldest) {
        if (!oldest || t < *oldest)
            oldest = t;
    };
    if (isLoading() && loadingBefore_)
        note(oldestAddedWhileLoading_);
    for (Load& load : pending_)
        if (load.onlyBefore)
            note(load.oldestAdded);
    emit changed();
}

void ReadingHistory::loadLog(const QString& path, std::optional<qint64> onlyBefore)
{
    pending_.push_back({QFileInfo(path).absoluteFilePath(), onlyBefore, std::nullopt});
    if (!isLoading())
        startNextLoad();
}

void ReadingHistory::startNextLoad()
{
    if (pending_.empty())
        return;
    loadingPath_ = pending_.front().path;
    loadingBefore_ = pending_.front().onlyBefore;
    oldestAddedWhileLoading_ = pending_.front().oldestAdded;
    pending_.pop_front();
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    const qsizetype bound = model_.maxPoints();
    const qint64 before = loadingBefore_.value_or(std::numeric_limits<qint64>::max());
    watcher_.setFuture(QtConcurrent::run([path = loadingPath_, bound, cancel = cancel_, before] {
        return readLogFile(path, bound, cancel.get(), before);
    }));
    emit loadingChanged(true, tr("Loading %1…").arg(loadingPath_));
}

void ReadingHistory::finishLoad()
{
    QFuture<LogLoad> future = watcher_.future();
    LogLoad load = future.takeResult();
    // A reading the session gave while the file was read may be in it too,
    // written before the reader got there: the file's readings from then
    // on are the history's already.
    if (loadingBefore_ && oldestAddedWhileLoading_) {
        const qint64 cut = *oldestAddedWhileLoading_;
        const auto from = std::lower_bound(load.points.begin(), load.points.end(), cut,
                                           [](const LogPoint& p, qint64 t) { return p.timeUtcMs < t; });
        load.rows -= qint64(load.points.end() - from);
        load.points.erase(from, load.points.end());
    }
    loadingBefore_.reset();
    oldestAddedWhileLoading_.reset();
    const QString path = std::exchange(loadingPath_, {});
    QString status;
    if (!load.error.isEmpty()) {
        status = tr("Could not read %1.").arg(path);
        emit loadingChanged(false, status);
        emit reported(tr("History"),
                      tr("Cannot read the log file %1: %2. Check the name and that you may read it.")
                          .arg(path, load.error));
        startNextLoad();
        return;
    }
    model_.merge(load.points);
    status = tr("%1 loaded; readings in it: %2.").arg(path).arg(load.rows);
    emit changed();
    emit loadingChanged(false, status);
    QStringList notes;
    if (load.badRows > 0) {
        QStringList lines;
        for (qint64 line : load.firstBadLines)
            lines << QString::number(line);
        if (load.badRows > load.firstBadLines.size())
            lines << QStringLiteral("…");
        notes << tr("Lines that are no readings were skipped: %1 (line %2).")
                     .arg(load.badRows)
                     .arg(lines.join(QStringLiteral(", ")));
    }
    if (load.droppedOldest > 0)
        notes << tr("The oldest readings were left out, as the history keeps at most %1: %2.")
                     .arg(model_.maxPoints())
                     .arg(load.droppedOldest);
    if (load.rows == 0 && load.badRows > 0)
        emit reported(tr("History"),
                      tr("%1 is no log of readings: none of its lines is one (a log has the header \"%2\"). "
                         "Choose a file that \"Log to file\" or --log wrote.")
                          .arg(path, QString::fromLatin1(kCsvHeader)));
    else if (!notes.isEmpty())
        emit reported(tr("History"),
                      tr("The log file %1 was loaded; readings taken from it: %2.")
                              .arg(path)
                              .arg(load.rows - load.droppedOldest)
                          + QLatin1Char(' ') + notes.join(QLatin1Char(' ')));
    startNextLoad();
}

} // namespace zelvitor
