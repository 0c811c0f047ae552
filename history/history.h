// The history: every reading since the program started (and those of earlier
// log files loaded into it), bounded, for whatever charts it: the history
// window and the HTTP output's /history. It holds at most a week at one
// reading a second (HistoryModel::kMaxPoints, 16 bytes each: about 10 MB);
// a newer reading beyond that drops the oldest.
// Uses the log's reader, the reading, QtCore and Qt Concurrent; no widgets.
#pragma once

#include "historymodel.h"
#include "reading.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>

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
    // asked for while one loads are read after it. With `onlyBefore`, only
    // the readings older than that time are taken, and older than any
    // reading add()ed meanwhile: the log being written now, whose newer
    // rows the history gets from the session, comes in without doubles.
    void loadLog(const QString& path, std::optional<qint64> onlyBefore = std::nullopt);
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
    struct Load {
        QString path;
        std::optional<qint64> onlyBefore;
        // The oldest reading add()ed since it was asked for (with onlyBefore).
        std::optional<qint64> oldestAdded;
    };
    std::deque<Load> pending_;
    QString loadingPath_;
    std::optional<qint64> loadingBefore_;
    std::optional<qint64> oldestAddedWhileLoading_;
    QFutureWatcher<LogLoad> watcher_;
    std::shared_ptr<std::atomic<bool>> cancel_;
};

} // namespace zelvitor
