#pragma once

#include "history.h"
#include "readingstate.h"
#include "session.h"
#include "units.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QCategoryAxis;
class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace zelvitor {

// The ticks of a time axis, at round local times: every 100, 200 or 500 ms;
// 1, 2, 5, 10, 15 or 30 s; 1, 2, 5, 10, 15 or 30 min; 1, 2, 3, 6 or 12 h (by
// the clock on the wall, so that a day with a change of summer time still
// has its ticks at 00:00, 06:00, 12:00...); every day, second day or Monday;
// every 1, 3 or 6 months; every 1, 2, 5, 10... years.
struct TimeTicks {
    enum class Unit { Millisecond, Second, Minute, Hour, Day, Month, Year };
    Unit unit = Unit::Minute;
    int count = 1; // units between two ticks
    // The ticks from the first round time on, in milliseconds since the
    // epoch (UTC), and their labels in local time: "14:35", "14:35:20",
    // "14:35:20.500" as fine as the step needs; a tick at midnight has the
    // date, "12-14", and so have day ticks; "2026-12" and "2026" for months
    // and years. Two ticks may have one label where the clock went back.
    std::vector<qint64> timesUtcMs;
    QStringList labels;

    // The step in milliseconds: a month counts 30.44 days, a year 365.25.
    qint64 stepMs() const;
};

// The ticks for the times from `fromUtcMs` to `toUtcMs` on an axis
// `widthPx` wide whose digits are `digitPx` wide: the finest step whose
// labels stand apart by at least four digits' width.
TimeTicks timeTicks(qint64 fromUtcMs, qint64 toUtcMs, int widthPx, int digitPx = 8);

// The ticks of the value axis: a range from `min` to `max`, both multiples
// of `interval` (1, 2, 2.5 or 5 times a power of ten), and the decimals its
// labels need to say exactly the value they stand at.
struct ValueTicks {
    double min = 0;
    double max = 1;
    double interval = 0.25;
    int decimals = 2;
};
// The values from `low` to `high` on an axis `heightPx` high: the finest
// interval that keeps the ticks at least `minSpacingPx` apart.
ValueTicks valueTicks(double low, double high, int heightPx, int minSpacingPx = 28);
// The decimals that show every multiple of `interval` exactly: 0 for 1, 2
// and 5; 1 for 0.1 and 0.5; 2 for 0.25.
int labelDecimals(double interval);

// The values the value axis takes in: the readings' `low` to `high`, and
// each threshold that is near them, no further away than the readings'
// own spread (at least one degree), so that the curve keeps at least a
// third of the chart's height; farther thresholds are left off the chart.
std::pair<double, double> valueSpan(double low, double high, const std::vector<double>& thresholds);

// A chart of the history against local time, in °C, with the latest,
// lowest, highest and mean reading of what it shows. It follows new
// readings as they come without taking the focus; dragging across the chart
// shows that time only (and stops following) until a span is chosen again.
// Where there were no readings (the port closed, the sensor quiet) the line
// stops; a reading alone is a dot. The thresholds are lines at each finite
// end of the warning and critical ranges, in the colours of those states,
// named in the legend with their values. Made as a window of Form1, it
// follows that window's session.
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
    // The thresholds drawn, given in `unit` (the unit the session judges in).
    void setThresholds(const Thresholds& thresholds, TemperatureUnit unit);
    // Takes the unit and the thresholds from `session` at
    // every redraw (the session tells no change of them: they are set at the
    // start). Null: those set here.
    void follow(const ReadingSession* session);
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

    // The line of the first run of joined readings (see chart() for the rest).
    QLineSeries* series() const { return lines_.front(); }
    QChart* chart() const { return chart_; }
    // At most this many lines are drawn: the longest runs of joined
    // readings; shorter ones beyond them are drawn as dots.
    static constexpr int kMaxLines = 100;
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
    // The line for run `i`, made when first needed.
    QLineSeries* line(int i);
    void drawReadings(const std::vector<ChartPoint>& points);
    // The threshold lines across the times shown; the values they stand at.
    std::vector<double> drawThresholds(qint64 from, qint64 to);
    void nameThresholds(double shownLow, double shownHigh);
    void drawTimeTicks(qint64 from, qint64 to);
    void drawValueTicks(double low, double high);
    void onAxisRange();
    void chooseAndSavePng();
    void chooseAndSaveCsv();
    std::vector<LogPoint> shownReadings() const;
    void chooseAndLoad();
    void reportSaveFailure(const QString& path, const QString& error);

    ReadingHistory& history_;
    QChart* chart_;
    QChartView* view_;
    std::vector<QLineSeries*> lines_; // reused from redraw to redraw
    QScatterSeries* dots_;
    // One line for each finite end of the warning and critical ranges.
    struct ThresholdLine {
        ReadingState level;
        QLineSeries* series;
    };
    std::vector<ThresholdLine> thresholdLines_;
    Thresholds thresholds_;
    TemperatureUnit thresholdUnit_ = TemperatureUnit::Celsius;
    QPointer<const ReadingSession> session_;
    QCategoryAxis* timeAxis_;
    std::vector<qint64> tickTimes_;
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
