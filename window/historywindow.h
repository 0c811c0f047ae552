#pragma once

#include "history.h"
#include "units.h"

#include <QMainWindow>
#include <QTimer>

#include <functional>
#include <vector>

class QAction;
class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QValueAxis;

namespace zelvitor {

// A chart of the history against local time, in °C, with the latest,
// lowest, highest and mean reading of what it shows. It follows new
// readings as they come without taking the focus; dragging across the chart
// shows that time only (and stops following) until a span is chosen again.
class HistoryWindow : public QMainWindow {
    Q_OBJECT
public:
    // What the chart shows: a span up to the latest reading, or the times
    // chosen by dragging.
    enum Span { All, LastTenMinutes, LastHour, LastDay, Chosen };

    explicit HistoryWindow(ReadingHistory& history, QWidget* parent = nullptr);

    void showSpan(Span span);
    // The unit the chart and the summary show (Celsius by default); the
    // history and what is saved from it stay in Celsius.
    void setUnit(TemperatureUnit unit);
    TemperatureUnit unit() const { return unit_; }
    // Shows the times from `fromUtcMs` to `toUtcMs`; it stops following.
    void showTimes(qint64 fromUtcMs, qint64 toUtcMs);
    Span span() const { return span_; }
    // The times shown, in milliseconds since the epoch, UTC.
    std::pair<qint64, qint64> shownTimes() const;

    // Redraws now; otherwise changes are drawn at most every kRedrawMs.
    void redraw();
    static constexpr int kRedrawMs = 100;

    // Write the chart as a PNG picture, and the readings shown as a log
    // (the frame column empty: the history keeps only times and values).
    // "Save as CSV…" writes in the background; this waits.
    // False with the reason in `error` when the file cannot be written.
    bool savePng(const QString& path, QString* error = nullptr) const;
    bool saveCsv(const QString& path, QString* error = nullptr) const;

    // Asks where to save (title, suggested file, filter); empty when the
    // user cancels. A file dialog unless a test sets another.
    std::function<QString(const QString&, const QString&, const QString&)> chooseSaveFile;

    QLineSeries* series() const { return series_; }
    QString summaryText() const;
    QAction* savePngAction() const { return savePngAction_; }
    QAction* saveCsvAction() const { return saveCsvAction_; }

signals:
    // Something the user should know (a file that could not be saved).
    void reported(const QString& title, const QString& message);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TemperatureUnit unit_ = TemperatureUnit::Celsius;
    void scheduleRedraw();
    QString shown(double celsius) const;
    void onAxisRange();
    void chooseAndSavePng();
    void chooseAndSaveCsv();
    std::vector<LogPoint> shownReadings() const;
    void chooseAndLoad();
    void reportSaveFailure(const QString& path, const QString& error);

    ReadingHistory& history_;
    QChart* chart_;
    QChartView* view_;
    QLineSeries* series_;
    QDateTimeAxis* timeAxis_;
    QValueAxis* valueAxis_;
    QComboBox* spanBox_;
    QLabel* summary_;
    QAction* savePngAction_;
    QAction* saveCsvAction_;
    QTimer redrawTimer_;
    Span span_ = All;
    qint64 chosenFrom_ = 0;
    qint64 chosenTo_ = 0;
    bool drawing_ = false;
};

} // namespace zelvitor
