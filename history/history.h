// The history: every reading since the program started (and those of earlier
// log files loaded into it), bounded, for whatever charts it.
// Uses the log's reader, the reading, QtCore and Qt Concurrent; no widgets.
#pragma once

#include "historymodel.h"
#include "reading.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace zelvitor {

// The readings of the history, fed by the reading session's reading() and by
// log files read in the background.
class ReadingHistory : public QObject {
    Q_OBJECT
public:
    explicit ReadingHistory(qsizetype maxPoints = HistoryModel::kMaxPoints, QObject* parent = nullptr);
    ~ReadingHistory() override;

    const HistoryModel& model() const { return model_; }

    void add(const zelvitor::Reading& reading);
    // The port closed or was lost now: the readings before and those after
    // are not joined on a chart.
    void addBreak(qint64 timeUtcMs) { model_.addBreak(timeUtcMs); }
    // Readings further apart than this are not joined on a chart.
    void setGapAfter(qint64 ms) { model_.setGapAfter(ms); }
    // Reads an earlier log in the background and adds its readings; lines
    // that are no readings are counted in one reported() message. Files
    // asked for while one loads are read after it.
    void loadLog(const QString& path);
    bool isLoading() const { return !loadingPath_.isEmpty(); }
    QString loadingPath() const { return loadingPath_; }

signals:
    // The readings changed (one more, or a log added).
    void changed();
    // A log started or ended loading; `status` says which and what came of it.
    void loadingChanged(bool loading, const QString& status);
    // Something the user should know: a log that could not be read, or
    // that had lines that are no readings.
    void reported(const QString& title, const QString& message);

private:
    void startNextLoad();
    void finishLoad();

    HistoryModel model_;
    QStringList pending_;
    QString loadingPath_;
    QFutureWatcher<LogLoad> watcher_;
    std::shared_ptr<std::atomic<bool>> cancel_;
};

} // namespace zelvitor
