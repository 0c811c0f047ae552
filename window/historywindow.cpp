#include "historywindow.h"

#include "readingtext.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineSeries>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <QValueAxis>

#include <algorithm>

namespace zelvitor {

namespace {

constexpr qint64 kMinute = 60 * 1000;

// A temperature in Celsius in `unit`, for drawing and reading; the history
// keeps Celsius.
double inUnit(double celsius, TemperatureUnit unit)
{
    switch (unit) {
    case TemperatureUnit::Celsius:
        break;
    case TemperatureUnit::Fahrenheit:
        return celsius * 9 / 5 + 32;
    case TemperatureUnit::Kelvin:
        return celsius + 273.15;
    }
    return celsius;
}

QString defaultFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QDir::homePath() : documents;
}

} // namespace

QString HistoryWindow::shown(double celsius) const
{
    return QLocale().toString(inUnit(celsius, unit_), 'f', 2) + unitSuffix(unit_);
}

void HistoryWindow::setUnit(TemperatureUnit unit)
{
    unit_ = unit;
    valueAxis_->setTitleText(unitSuffix(unit_).trimmed());
    redraw();
}

HistoryWindow::HistoryWindow(ReadingHistory& history, QWidget* parent)
    : QMainWindow(parent, Qt::Window)
    , history_(history)
{
    setObjectName(QStringLiteral("historyWindow"));
    setWindowTitle(tr("History"));
    resize(820, 480);

    series_ = new QLineSeries;
    series_->setName(tr("Temperature"));
    series_->setPen(QPen(QColor(0x1f, 0x6f, 0xb4), 1.5));

    chart_ = new QChart;
    chart_->legend()->hide();
    chart_->setLocalizeNumbers(true);
    chart_->addSeries(series_);
    timeAxis_ = new QDateTimeAxis;
    timeAxis_->setTitleText(tr("Local time"));
    timeAxis_->setTickCount(7);
    valueAxis_ = new QValueAxis;
    valueAxis_->setTitleText(unitSuffix(unit_).trimmed());
    valueAxis_->setLabelFormat(QStringLiteral("%.1f"));
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    chart_->addAxis(valueAxis_, Qt::AlignLeft);
    series_->attachAxis(timeAxis_);
    series_->attachAxis(valueAxis_);

    view_ = new QChartView(chart_);
    view_->setObjectName(QStringLiteral("historyChart"));
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setRubberBand(QChartView::HorizontalRubberBand);
    view_->setToolTip(tr("Drag across the chart to look closer; choose a span above to follow new readings again."));

    summary_ = new QLabel;
    summary_->setObjectName(QStringLiteral("historySummary"));
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary_->setContentsMargins(8, 2, 8, 4);
    summary_->setWordWrap(true); // a narrow window wraps it rather than growing

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_, 1);
    layout->addWidget(summary_);
    setCentralWidget(central);

    QToolBar* bar = addToolBar(tr("History"));
    bar->setObjectName(QStringLiteral("historyToolBar"));
    bar->setMovable(false);
    bar->addWidget(new QLabel(tr("Show:") + QLatin1Char(' ')));
    spanBox_ = new QComboBox;
    spanBox_->setObjectName(QStringLiteral("historySpan"));
    spanBox_->addItems({tr("All"), tr("Last 10 minutes"), tr("Last hour"), tr("Last day"), tr("Chosen by dragging")});
    bar->addWidget(spanBox_);
    connect(spanBox_, &QComboBox::activated, this, [this](int index) {
        if (index == Chosen) {
            const auto [from, to] = shownTimes();
            showTimes(from, to);
        } else {
            showSpan(Span(index));
        }
    });
    bar->addSeparator();
    savePngAction_ = bar->addAction(tr("Save as PNG…"), this, &HistoryWindow::chooseAndSavePng);
    saveCsvAction_ = bar->addAction(tr("Save as CSV…"), this, &HistoryWindow::chooseAndSaveCsv);
    bar->addSeparator();
    QAction* load = bar->addAction(tr("Load log…"), this, &HistoryWindow::chooseAndLoad);
    load->setShortcut(QKeySequence::Open);
    load->setToolTip(tr("Add the readings of an earlier log file"));

    chooseSaveFile = [this](const QString& title, const QString& suggested, const QString& filter) {
        return QFileDialog::getSaveFileName(this, title, suggested, filter);
    };

    redrawTimer_.setSingleShot(true);
    redrawTimer_.setInterval(kRedrawMs);
    connect(&redrawTimer_, &QTimer::timeout, this, &HistoryWindow::redraw);
    connect(&history_, &ReadingHistory::changed, this, &HistoryWindow::scheduleRedraw);
    connect(&history_, &ReadingHistory::loadingChanged, this,
            [this](bool, const QString& status) { statusBar()->showMessage(status); });
    connect(timeAxis_, &QDateTimeAxis::rangeChanged, this, &HistoryWindow::onAxisRange);
    if (history_.isLoading())
        statusBar()->showMessage(tr("Loading %1…").arg(history_.loadingPath()));
    redraw();
}

void HistoryWindow::showSpan(Span span)
{
    span_ = span;
    spanBox_->setCurrentIndex(span);
    redraw();
}

void HistoryWindow::showTimes(qint64 fromUtcMs, qint64 toUtcMs)
{
    span_ = Chosen;
    chosenFrom_ = std::min(fromUtcMs, toUtcMs);
    chosenTo_ = std::max(std::max(fromUtcMs, toUtcMs), chosenFrom_ + 1);
    spanBox_->setCurrentIndex(Chosen);
    redraw();
}

std::pair<qint64, qint64> HistoryWindow::shownTimes() const
{
    const HistoryModel& model = history_.model();
    if (span_ == Chosen)
        return {chosenFrom_, chosenTo_};
    const qint64 last = model.isEmpty() ? QDateTime::currentMSecsSinceEpoch() : model.lastTime();
    switch (span_) {
    case LastTenMinutes:
        return {last - 10 * kMinute, last};
    case LastHour:
        return {last - 60 * kMinute, last};
    case LastDay:
        return {last - 24 * 60 * kMinute, last};
    default:
        break;
    }
    if (model.isEmpty())
        return {last - kMinute, last};
    // A short history grows from the left of a minute's width.
    const qint64 first = model.firstTime();
    return {first, std::max(last, first + kMinute)};
}

void HistoryWindow::scheduleRedraw()
{
    // Hidden, nothing is drawn; showing it draws it.
    if (isVisible() && !redrawTimer_.isActive())
        redrawTimer_.start();
}

void HistoryWindow::redraw()
{
    redrawTimer_.stop();
    const HistoryModel& model = history_.model();
    const auto [from, to] = shownTimes();
    const int columns = std::max(100, int(chart_->plotArea().width()));
    const std::vector<ChartPoint> points = model.thinned(from, to, columns);
    QList<QPointF> drawn;
    drawn.reserve(qsizetype(points.size()));
    for (const ChartPoint& p : points)
        drawn.append(QPointF(double(p.timeUtcMs), inUnit(p.value.toDouble(), unit_)));

    const HistoryModel::Summary s = model.summary(from, to);
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(from);
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(to);
    drawing_ = true;
    series_->replace(drawn);
    timeAxis_->setRange(start, end);
    const qint64 width = to - from;
    timeAxis_->setFormat(width <= 15 * kMinute       ? QStringLiteral("HH:mm:ss")
                             : width <= 2 * 24 * 60 * kMinute ? QStringLiteral("HH:mm")
                                                              : QStringLiteral("MM-dd HH:mm"));
    timeAxis_->setTitleText(start.date() == end.date()
                                ? tr("Local time, %1").arg(start.date().toString(Qt::ISODate))
                                : tr("Local time"));
    if (s.count > 0) {
        const double low = inUnit(s.min.toDouble(), unit_);
        const double high = inUnit(s.max.toDouble(), unit_);
        const double pad = std::max((high - low) * 0.08, 0.5);
        valueAxis_->setRange(low - pad, high + pad);
        valueAxis_->applyNiceNumbers();
    }
    drawing_ = false;
    summary_->setText(summaryText());
}

QString HistoryWindow::summaryText() const
{
    const auto [from, to] = shownTimes();
    const HistoryModel::Summary s = history_.model().summary(from, to);
    if (s.count == 0)
        return history_.model().isEmpty() ? tr("No readings yet.") : tr("No readings in the time shown.");
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(s.latest.timeUtcMs);
    const QString when = at.date() == QDate::currentDate() ? at.toString(QStringLiteral("HH:mm:ss"))
                                                           : localTimeText(s.latest.timeUtcMs);
    return tr("Latest %1 at %2    Min %3    Max %4    Mean %5    Readings shown: %6")
        .arg(shown(s.latest.value.toDouble()), when, shown(s.min.toDouble()), shown(s.max.toDouble()), shown(s.mean),
             QLocale().toString(qint64(s.count)));
}

void HistoryWindow::onAxisRange()
{
    if (drawing_)
        return;
    // Dragged or zoomed out by the user: show those times, drawn afresh.
    span_ = Chosen;
    chosenFrom_ = timeAxis_->min().toMSecsSinceEpoch();
    chosenTo_ = std::max(timeAxis_->max().toMSecsSinceEpoch(), chosenFrom_ + 1);
    spanBox_->setCurrentIndex(Chosen);
    // Not from inside the chart's own handling of the mouse.
    QTimer::singleShot(0, this, &HistoryWindow::redraw);
}

void HistoryWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    redraw();
}

void HistoryWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    scheduleRedraw();
}

bool HistoryWindow::savePng(const QString& path, QString* error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !view_->grab().save(&file, "PNG") || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

namespace {

// Writes readings as a log; the reason when it cannot.
QString writeCsv(const QString& path, const std::vector<LogPoint>& points)
{
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    QByteArray text = QByteArray(kCsvHeader) + '\n';
    for (auto it = points.begin(); ok && it != points.end(); ++it) {
        text += csvRow(it->timeUtcMs, it->value);
        if (text.size() >= (1 << 20)) {
            ok = file.write(text) == text.size();
            text.clear();
        }
    }
    ok = ok && file.write(text) == text.size() && file.commit();
    return ok ? QString() : file.errorString();
}

} // namespace

std::vector<LogPoint> HistoryWindow::shownReadings() const
{
    const HistoryModel& model = history_.model();
    const auto [from, to] = shownTimes();
    const auto [first, last] = model.indices(from, to);
    std::vector<LogPoint> points;
    points.reserve(size_t(last - first));
    for (qsizetype i = first; i < last; ++i)
        points.push_back(model.at(i));
    return points;
}

bool HistoryWindow::saveCsv(const QString& path, QString* error) const
{
    const QString why = writeCsv(path, shownReadings());
    if (error)
        *error = why;
    return why.isEmpty();
}

void HistoryWindow::reportSaveFailure(const QString& path, const QString& error)
{
    emit reported(tr("History"), tr("Cannot save %1: %2. Choose another folder or name.").arg(path, error));
}

void HistoryWindow::chooseAndSavePng()
{
    const QString path = chooseSaveFile(tr("Save the chart as PNG"),
                                        defaultFolder() + QStringLiteral("/zelvitor-history.png"),
                                        tr("PNG pictures (*.png)"));
    QString error;
    if (!path.isEmpty() && !savePng(path, &error))
        reportSaveFailure(path, error);
}

void HistoryWindow::chooseAndSaveCsv()
{
    const QString path = chooseSaveFile(tr("Save the readings shown as CSV"),
                                        defaultFolder() + QStringLiteral("/zelvitor-history.csv"),
                                        tr("CSV files (*.csv)"));
    if (path.isEmpty())
        return;
    // A week of readings takes a second or two to write: not in the window's time.
    const std::vector<LogPoint> points = shownReadings();
    statusBar()->showMessage(tr("Saving %1…").arg(path));
    saveCsvAction_->setEnabled(false);
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, path, count = points.size()] {
        const QString error = watcher->result();
        watcher->deleteLater();
        saveCsvAction_->setEnabled(true);
        if (error.isEmpty()) {
            statusBar()->showMessage(tr("%1 saved; readings in it: %2.").arg(path).arg(count));
        } else {
            statusBar()->clearMessage();
            reportSaveFailure(path, error);
        }
    });
    watcher->setFuture(QtConcurrent::run([path, points] { return writeCsv(path, points); }));
}

void HistoryWindow::chooseAndLoad()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Load an earlier log"), defaultFolder(),
                                                      tr("Logs (*.csv *.log);;All files (*)"));
    if (!path.isEmpty())
        history_.loadLog(path);
}

} // namespace zelvitor
