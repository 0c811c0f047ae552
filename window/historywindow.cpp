/*
 * Draws the reading history as a chart in its own window: readings as lines and lone dots against
 * a time axis whose ticks fall on round local times, dashed threshold lines, and a summary line
 * below. redraw() is the one path that rebuilds everything: it takes the unit and thresholds from
 * the followed session, picks the shown times from the chosen span, asks the history's model for
 * thinned points and a summary, then sets both axes' ticks and names the thresholds. Changes in
 * the history and resizes only schedule a redraw through a single-shot timer, so a burst of them
 * draws once. Dragging on the chart turns the span into fixed chosen times. Saving writes the
 * chart as PNG, or the shown readings as CSV on a worker thread.
 */
#include "historywindow.h"

#include "form1.h"
#include "readingtext.h"

#include <QAction>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QColor>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFutureWatcher>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QSaveFile>
#include <QScatterSeries>
#include <QSet>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zelvitor {

namespace {

// Times here are UTC milliseconds since the epoch; these are the lengths of the clock units in
// them.
constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;
// The offsets of every time zone from UTC are multiples of this.
constexpr qint64 kZoneGrain = 15 * kMinute;

using Unit = TimeTicks::Unit;

// One candidate spacing of ticks, `count` units apart: {Minute, 15} is a tick every quarter hour.
struct TickStep {
    Unit unit;
    int count;
};

// From the finest to the coarsest.
constexpr TickStep kTickSteps[] = {
    {Unit::Millisecond, 100}, {Unit::Millisecond, 200}, {Unit::Millisecond, 500}, {Unit::Second, 1},
    {Unit::Second, 2},        {Unit::Second, 5},        {Unit::Second, 10},       {Unit::Second, 15},
    {Unit::Second, 30},       {Unit::Minute, 1},        {Unit::Minute, 2},        {Unit::Minute, 5},
    {Unit::Minute, 10},       {Unit::Minute, 15},       {Unit::Minute, 30},       {Unit::Hour, 1},
    {Unit::Hour, 2},          {Unit::Hour, 3},          {Unit::Hour, 6},          {Unit::Hour, 12},
    {Unit::Day, 1},           {Unit::Day, 2},           {Unit::Day, 7},           {Unit::Month, 1},
    {Unit::Month, 3},         {Unit::Month, 6},         {Unit::Year, 1},          {Unit::Year, 2},
    {Unit::Year, 5},          {Unit::Year, 10},         {Unit::Year, 20},         {Unit::Year, 50},
    {Unit::Year, 100},
};

// Average lengths for Month and Year: 365.2425 days is 31556952000 ms, and a twelfth of that is
// 2629746000. They serve to choose a step that fits the width; ticks of a day or longer are placed
// by the calendar instead.
qint64 unitMs(Unit unit)
{
    switch (unit) {
    case Unit::Millisecond:
        return 1;
    case Unit::Second:
        return kSecond;
    case Unit::Minute:
        return kMinute;
    case Unit::Hour:
        return kHour;
    case Unit::Day:
        return kDay;
    case Unit::Month:
        return 2629746000; // a twelfth of 365.2425 days
    case Unit::Year:
        return 31556952000;
    }
    // Reached only for a value outside the enumeration; a day is taken then.
    return kDay;
}

// How a tick of the unit is labelled.
QString tickFormat(Unit unit)
{
    switch (unit) {
    case Unit::Millisecond:
        return QStringLiteral("HH:mm:ss.zzz");
    case Unit::Second:
        return QStringLiteral("HH:mm:ss");
    case Unit::Minute:
    case Unit::Hour:
        return QStringLiteral("HH:mm");
    case Unit::Day:
        // Days are labelled by date, below the switch.
        break;
    case Unit::Month:
        return QStringLiteral("yyyy-MM");
    case Unit::Year:
        return QStringLiteral("yyyy");
    }
    return QStringLiteral("MM-dd");
}

// At a local midnight among clock ticks this label replaces 00:00, so the change of day shows.
const QString kDateFormat = QStringLiteral("MM-dd");

// Smallest multiple of `grain` not below `value`: 1234 to a grain of 1000 gives 2000, 2000 stays
// 2000. For negative values the division truncates towards zero, which is again the ceiling (-1234
// gives -1000).
qint64 ceilTo(qint64 value, qint64 grain)
{
    const qint64 down = value / grain * grain;
    return down < value ? down + grain : down;
}

// Ticks of steps shorter than a day: the times whose local time of day is
// a multiple of the step. The clock on the wall is read at every multiple
// of the finest grain that both the step and the offsets of time zones
// come in, so that a zone a quarter of an hour off UTC, or a change of
// summer time, still gets its round times.
void putClockTicks(TimeTicks& ticks, qint64 from, qint64 to, qint64 stepMs, const QString& format)
{
    // A 1-hour step reads the clock every 15 minutes, a 10-minute step every 5 minutes, a 2-second
    // step every 2 seconds: each moment whose local time could be a multiple of the step is
    // visited.
    const qint64 grain = std::gcd(stepMs, kZoneGrain);
    // Some hundreds at most for the steps chosen; bounded whatever is asked.
    constexpr int kMostLooks = 100000;
    int looks = 0;
    for (qint64 t = ceilTo(from, grain); t <= to && looks < kMostLooks; t += grain, ++looks) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(t);
        const int ofDay = local.time().msecsSinceStartOfDay();
        // With a 2-hour step in a zone 30 minutes off UTC, only the visits showing local 00:00,
        // 02:00 and so on pass.
        if (ofDay % stepMs != 0)
            continue;
        ticks.timesUtcMs.push_back(t);
        // Only steps of a minute or more put the date at midnight; second and millisecond steps
        // keep their clock label there.
        ticks.labels << local.toString(ofDay == 0 && stepMs >= kMinute ? kDateFormat : format);
    }
}

// Ticks at the local midnights of the dates `accept` takes.
template <typename Accept>
void putDateTicks(TimeTicks& ticks, qint64 from, qint64 to, QDate first, QDate (*next)(QDate), Accept accept,
                  const QString& format)
{
    // The local date of the range's end; a date whose midnight falls outside [from, to] gets no
    // tick.
    const QDate last = QDateTime::fromMSecsSinceEpoch(to).date();
    // An invalid date, past the calendar's range, ends the walk.
    for (QDate d = first; d.isValid() && d <= last; d = next(d)) {
        if (!accept(d))
            continue;
        // The first moment of the date in local time, which is later than 00:00 on a day whose
        // midnight a change of summer time skips.
        const qint64 t = d.startOfDay().toMSecsSinceEpoch();
        if (t < from || t > to)
            continue;
        ticks.timesUtcMs.push_back(t);
        ticks.labels << d.toString(format);
    }
}

// A temperature in Celsius in `unit`, for drawing and reading; the history
// keeps Celsius.
double inUnit(double celsius, TemperatureUnit unit)
{
    // 20 °C is 68 °F and 293.15 K.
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

// Where the save and load dialogs start: the Documents folder, or the home folder when the
// platform names none.
QString defaultFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QDir::homePath() : documents;
}

} // namespace

// {Minute, 15} gives 900000; for months and years this is an average length.
qint64 TimeTicks::stepMs() const
{
    return unitMs(unit) * count;
}

// Picks the finest step in kTickSteps whose ticks stand far enough apart for their labels, then
// places ticks on round local times. The two times may come in either order.
TimeTicks timeTicks(qint64 fromUtcMs, qint64 toUtcMs, int widthPx, int digitPx)
{
    const qint64 from = std::min(fromUtcMs, toUtcMs);
    const qint64 to = std::max(fromUtcMs, toUtcMs);
    // At least 1 ms, so an empty range does not divide by zero.
    const double span = double(std::max<qint64>(to - from, 1));
    widthPx = std::max(widthPx, 1);
    digitPx = std::max(digitPx, 1);
    // The coarsest step is kept when even that is too close for the width.
    TickStep step = std::end(kTickSteps)[-1];
    for (const TickStep& s : kTickSteps) {
        // A label and four digits' room between it and the next.
        const double room = double(tickFormat(s.unit).size() + 4) * digitPx;
        // The step's width on screen against its label's room. Over one hour at 700 px with 7 px
        // digits: 5 minutes is 58 px, less than the (5 + 4) × 7 = 63 px it needs; 10 minutes is
        // 117 px and is chosen.
        if (double(widthPx) * double(unitMs(s.unit) * s.count) / span >= room) {
            step = s;
            break;
        }
    }
    TimeTicks ticks;
    ticks.unit = step.unit;
    ticks.count = step.count;
    const QString format = tickFormat(step.unit);
    // The local date of the start; date steps begin at it, or at its month or year.
    const QDate firstDate = QDateTime::fromMSecsSinceEpoch(from).date();
    switch (step.unit) {
    case Unit::Millisecond:
    case Unit::Second:
    case Unit::Minute:
    case Unit::Hour:
        putClockTicks(ticks, from, to, ticks.stepMs(), format);
        break;
    case Unit::Day:
        putDateTicks(
            ticks, from, to, firstDate, [](QDate d) { return d.addDays(1); },
            [count = step.count](QDate d) {
                // A week ticks on Mondays; 1 or 2 days tick where the Julian day number is a
                // multiple of the count. That depends on the date alone, so a tick keeps its date
                // as the shown range moves.
                return count == 7 ? d.dayOfWeek() == Qt::Monday : d.toJulianDay() % count == 0;
            },
            format);
        break;
    case Unit::Month:
        putDateTicks(
            ticks, from, to, QDate(firstDate.year(), firstDate.month(), 1), [](QDate d) { return d.addMonths(1); },
            [count = step.count](QDate d) { return (d.month() - 1) % count == 0; }, format);
        break;
    case Unit::Year:
        putDateTicks(
            ticks, from, to, QDate(firstDate.year(), 1, 1), [](QDate d) { return d.addYears(1); },
            [count = step.count](QDate d) { return d.year() % count == 0; }, format);
        break;
    }
    return ticks;
}

// Fewest decimals, six at most, that show the value with no remainder left: 5 gives 0, 2.5 gives
// 1, 0.25 gives 2. The tolerance grows with the scaled value, so binary rounding such as 0.1 × 10
// does not count as a remainder.
int labelDecimals(double interval)
{
    interval = std::abs(interval);
    constexpr int kMost = 6;
    for (int decimals = 0; decimals < kMost; ++decimals) {
        const double scaled = interval * std::pow(10.0, decimals);
        if (std::abs(scaled - std::round(scaled)) <= 1e-6 * std::max(1.0, scaled))
            return decimals;
    }
    return kMost;
}

// Chooses an interval of 1, 2, 2.5 or 5 times a power of ten, the finest with at least
// `minSpacingPx` between ticks, and widens the range out to multiples of it. For 18.3 to 24.7 over
// 300 px at 40 px: 7 intervals fit, the finest is 0.914, 0.5 is too fine, and 1 gives 18 to 25
// with 0 decimals.
ValueTicks valueTicks(double low, double high, int heightPx, int minSpacingPx)
{
    // A non-finite end gives the default ValueTicks.
    if (!std::isfinite(low) || !std::isfinite(high))
        return {};
    if (high < low)
        std::swap(low, high);
    // A flat range is widened to one unit around its value so the interval cannot be zero.
    if (high - low < 1e-9) {
        low -= 0.5;
        high += 0.5;
    }
    // How many intervals fit in the height, at least one.
    const int most = std::max(1, heightPx / std::max(minSpacingPx, 1));
    const double finest = (high - low) / most;
    // The power of ten at or below the finest interval; the mantissas then climb from it.
    double power = std::pow(10.0, std::floor(std::log10(finest)));
    // Forty powers of ten bound the search.
    for (int tries = 0; tries < 40; ++tries, power *= 10) {
        for (double mantissa : {1.0, 2.0, 2.5, 5.0}) {
            const double interval = mantissa * power;
            if (interval < finest * (1 - 1e-9))
                continue;
            // The small nudges keep an end that already lies on a multiple, within rounding, from
            // widening by a whole interval.
            const double first = std::floor(low / interval + 1e-9);
            const double last = std::ceil(high / interval - 1e-9);
            if (last - first > most + 1e-9)
                continue; // the rounding out added one too many
            ValueTicks t;
            t.interval = interval;
            t.min = first * interval;
            // At least one interval between min and max.
            t.max = std::max(last, first + 1) * interval;
            t.decimals = labelDecimals(interval);
            return t;
        }
    }
    return {};
}

// Widens the readings' range to take in each threshold lying within the range's own height of it,
// at least 1, so a far-off threshold does not flatten the readings. Readings from 20 to 22 take in
// a threshold at 23.5 but not one at 30.
std::pair<double, double> valueSpan(double low, double high, const std::vector<double>& thresholds)
{
    if (high < low)
        std::swap(low, high);
    const double reach = std::max(high - low, 1.0);
    double from = low;
    double to = high;
    for (double t : thresholds) {
        if (t >= low - reach && t <= high + reach) {
            from = std::min(from, t);
            to = std::max(to, t);
        }
    }
    return {from, to};
}

// In the window's unit with two decimals and the user's locale, followed by the unit's suffix.
QString HistoryWindow::shown(double celsius) const
{
    return QLocale().toString(inUnit(celsius, unit_), 'f', 2) + unitSuffix(unit_);
}

void HistoryWindow::setUnit(TemperatureUnit unit)
{
    // With a session followed, the next redraw takes the session's unit again in place of this
    // one.
    unit_ = unit;
    redraw();
}

void HistoryWindow::setThresholds(const Thresholds& thresholds, TemperatureUnit unit)
{
    // With a session followed, the next redraw replaces these with the session's thresholds.
    thresholds_ = thresholds;
    thresholdUnit_ = unit;
    redraw();
}

void HistoryWindow::follow(const ReadingSession* session)
{
    // While set, each redraw takes its unit and thresholds from the session; null stops that and
    // keeps the last ones.
    session_ = session;
    redraw();
}

namespace {

// Lines and dots share one colour so that they read as one series.
const QColor kReadingColour(0x1f, 0x6f, 0xb4);

// Hides or, with `hide` false, shows the legend's markers for the series.
void hideFromLegend(QChart* chart, QAbstractSeries* series, bool hide = true)
{
    for (QLegendMarker* marker : chart->legend()->markers(series))
        marker->setVisible(!hide);
}

} // namespace

// The i-th line of readings, creating every line up to it as needed. Lines are reused from one
// redraw to the next and emptied when not needed; none is removed.
QLineSeries* HistoryWindow::line(int i)
{
    while (int(lines_.size()) <= i) {
        auto* series = new QLineSeries;
        series->setObjectName(QStringLiteral("readingLine"));
        series->setName(tr("Temperature"));
        series->setPen(QPen(kReadingColour, 1.5));
        chart_->addSeries(series);
        series->attachAxis(timeAxis_);
        series->attachAxis(valueAxis_);
        // The legend names the readings once.
        hideFromLegend(chart_, series, !lines_.empty());
        lines_.push_back(series);
    }
    return lines_[size_t(i)];
}

HistoryWindow::HistoryWindow(ReadingHistory& history, QWidget* parent)
    : QMainWindow(parent, Qt::Window)
    , history_(history)
{
    setObjectName(QStringLiteral("historyWindow"));
    setWindowTitle(tr("History"));
    resize(820, 480);

    chart_ = new QChart;
    // Hidden until some threshold is set; drawThresholds shows it.
    chart_->legend()->hide();
    chart_->legend()->setAlignment(Qt::AlignTop);
    chart_->setLocalizeNumbers(true);
    timeAxis_ = new QCategoryAxis;
    timeAxis_->setTitleText(tr("Local time"));
    // Labels stand at their tick's time rather than between two ticks.
    timeAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    valueAxis_ = new QValueAxis;
    valueAxis_->setTitleText(unitSuffix(unit_).trimmed());
    // Ticks at multiples of the interval counted from 0, the same multiples valueTicks widens the
    // range to.
    valueAxis_->setTickType(QValueAxis::TicksDynamic);
    valueAxis_->setTickAnchor(0);
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    chart_->addAxis(valueAxis_, Qt::AlignLeft);

    // The thresholds first, under the readings.
    for (ReadingState level : {ReadingState::Warning, ReadingState::Warning, ReadingState::Critical,
                               ReadingState::Critical}) {
        auto* series = new QLineSeries;
        series->setObjectName(level == ReadingState::Warning ? QStringLiteral("warningThreshold")
                                                             : QStringLiteral("criticalThreshold"));
        series->setPen(QPen(stateFillColour(level), 2, Qt::DashLine));
        series->setVisible(false);
        chart_->addSeries(series);
        series->attachAxis(timeAxis_);
        series->attachAxis(valueAxis_);
        thresholdLines_.push_back({level, series});
    }
    // The first reading line is made now and keeps the legend's one Temperature entry; any later
    // line is hidden from it.
    line(0);
    dots_ = new QScatterSeries;
    dots_->setObjectName(QStringLiteral("readingDots"));
    dots_->setName(tr("Temperature"));
    dots_->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    dots_->setMarkerSize(6);
    dots_->setColor(kReadingColour);
    dots_->setBorderColor(kReadingColour);
    chart_->addSeries(dots_);
    dots_->attachAxis(timeAxis_);
    dots_->attachAxis(valueAxis_);
    hideFromLegend(chart_, dots_);
    // A first range and interval for the value axis before there is anything to draw.
    drawValueTicks(0, 1);

    view_ = new QChartView(chart_);
    view_->setObjectName(QStringLiteral("historyChart"));
    view_->setRenderHint(QPainter::Antialiasing);
    // A drag sets the time axis's range, which onAxisRange takes as chosen times.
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
    // activated comes only from the user's choice, not from the setCurrentIndex calls below, so
    // showSpan and showTimes do not come back here. Item indices are taken as Span values, so the
    // items' order has to match it. Choosing "Chosen by dragging" fixes the times shown now.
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

    // The save dialog is reached through this member; an empty path means nothing was chosen, and
    // no file is written.
    chooseSaveFile = [this](const QString& title, const QString& suggested, const QString& filter) {
        return QFileDialog::getSaveFileName(this, title, suggested, filter);
    };

    // One redraw for a burst of changes or resizes, kRedrawMs after the first of them.
    redrawTimer_.setSingleShot(true);
    redrawTimer_.setInterval(kRedrawMs);
    connect(&redrawTimer_, &QTimer::timeout, this, &HistoryWindow::redraw);
    connect(&history_, &ReadingHistory::changed, this, &HistoryWindow::scheduleRedraw);
    // The history's loading status goes to the status bar as it changes.
    connect(&history_, &ReadingHistory::loadingChanged, this,
            [this](bool, const QString& status) { statusBar()->showMessage(status); });
    // QCategoryAxis is a QValueAxis, so range changes from dragging and zooming arrive here.
    connect(timeAxis_, &QValueAxis::rangeChanged, this, &HistoryWindow::onAxisRange);
    if (history_.isLoading())
        statusBar()->showMessage(tr("Loading %1…").arg(history_.loadingPath()));
    // A parent that is the main form gives its session to follow; follow() draws, so either branch
    // draws once.
    if (const auto* form = qobject_cast<const Form1*>(parent))
        follow(&form->session); // draws
    else
        redraw();
}

void HistoryWindow::showSpan(Span span)
{
    span_ = span;
    // Sets the box without emitting activated.
    spanBox_->setCurrentIndex(span);
    redraw();
}

void HistoryWindow::showTimes(qint64 fromUtcMs, qint64 toUtcMs)
{
    span_ = Chosen;
    chosenFrom_ = std::min(fromUtcMs, toUtcMs);
    // The end stays at least 1 ms after the start: (5, 5) becomes 5 to 6.
    chosenTo_ = std::max(std::max(fromUtcMs, toUtcMs), chosenFrom_ + 1);
    spanBox_->setCurrentIndex(Chosen);
    redraw();
}

std::pair<qint64, qint64> HistoryWindow::shownTimes() const
{
    const HistoryModel& model = history_.model();
    if (span_ == Chosen)
        return {chosenFrom_, chosenTo_};
    // Spans end at the last reading, not at the present, so readings that stopped stay in view; an
    // empty history ends at the present.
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
    // Readings over 20 s are shown across a minute starting at the first of them.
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
    // A redraw already pending would only repeat this one.
    redrawTimer_.stop();
    if (session_) {
        unit_ = session_->unit();
        thresholds_ = session_->thresholds();
        thresholdUnit_ = session_->unit();
    }
    // Follows the application's default locale if it has changed since the last redraw.
    if (chart_->locale() != QLocale())
        chart_->setLocale(QLocale());
    valueAxis_->setTitleText(unitSuffix(unit_).trimmed());
    const HistoryModel& model = history_.model();
    const auto [from, to] = shownTimes();
    // The readings are thinned to about one point per pixel column of the plot, 100 columns at
    // least.
    const int columns = std::max(100, int(chart_->plotArea().width()));
    const HistoryModel::Summary s = model.summary(from, to);
    // The axis ranges set until drawing_ is false again are not the user's; onAxisRange ignores
    // them.
    drawing_ = true;
    drawReadings(model.thinned(from, to, columns));
    drawTimeTicks(from, to);
    const std::vector<double> thresholds = drawThresholds(from, to);
    if (s.count > 0) {
        const auto [low, high] =
            valueSpan(inUnit(s.min.toDouble(), unit_), inUnit(s.max.toDouble(), unit_), thresholds);
        // 8 % of the range on each side, at least 0.5: readings from 20 to 22 give an axis
        // covering 19.5 to 22.5 before rounding to ticks.
        const double pad = std::max((high - low) * 0.08, 0.5);
        drawValueTicks(low - pad, high + pad);
    } else if (!thresholds.empty()) {
        // No readings to show: the thresholds are what there is.
        const auto [low, high] = std::minmax_element(thresholds.begin(), thresholds.end());
        const double pad = std::max((*high - *low) * 0.08, 0.5);
        drawValueTicks(*low - pad, *high + pad);
    }
    // Named after the value axis has its range, so a threshold off the chart gets its arrow. With
    // neither readings nor thresholds the axis keeps its last range.
    nameThresholds(valueAxis_->min(), valueAxis_->max());
    drawing_ = false;
    summary_->setText(summaryText());
}

// Joins consecutive points into lines, breaking wherever a point has gapBefore, and draws a
// reading with gaps on both sides as a lone dot.
void HistoryWindow::drawReadings(const std::vector<ChartPoint>& points)
{
    // Runs of joined points, [begin, end).
    struct Run {
        size_t begin;
        size_t end;
    };
    std::vector<Run> runs;
    QList<QPointF> dots;
    auto drawn = [&](size_t i) {
        return QPointF(double(points[i].timeUtcMs), inUnit(points[i].value.toDouble(), unit_));
    };
    for (size_t i = 0; i < points.size(); ++i) {
        if (i == 0 || points[i].gapBefore)
            runs.push_back({i, i + 1});
        else
            runs.back().end = i + 1;
    }
    // A reading alone is a dot.
    std::vector<Run> lines;
    for (const Run& run : runs) {
        if (run.end - run.begin == 1)
            dots.append(drawn(run.begin));
        else
            lines.push_back(run);
    }
    // Beyond kMaxLines runs (a port that came and went all day, seen whole)
    // the shortest in time are dots: the work of drawing stays bounded, and
    // no line crosses a time without readings.
    if (lines.size() > size_t(kMaxLines)) {
        auto longer = [&](const Run& a, const Run& b) {
            const qint64 aSpan = points[a.end - 1].timeUtcMs - points[a.begin].timeUtcMs;
            const qint64 bSpan = points[b.end - 1].timeUtcMs - points[b.begin].timeUtcMs;
            return aSpan != bSpan ? aSpan > bSpan : a.begin < b.begin;
        };
        // Keeps the kMaxLines runs longest in time in front; ties go to the earlier run, so the
        // same runs are kept from one redraw to the next.
        std::nth_element(lines.begin(), lines.begin() + kMaxLines, lines.end(), longer);
        for (auto it = lines.begin() + kMaxLines; it != lines.end(); ++it)
            for (size_t i = it->begin; i < it->end; ++i)
                dots.append(drawn(i));
        lines.resize(size_t(kMaxLines));
        // Back in time order, so each line series keeps the same run across redraws; the dots too,
        // in time order.
        std::sort(lines.begin(), lines.end(), [](const Run& a, const Run& b) { return a.begin < b.begin; });
        std::sort(dots.begin(), dots.end(), [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
    }
    for (size_t r = 0; r < lines.size(); ++r) {
        QList<QPointF> run;
        run.reserve(qsizetype(lines[r].end - lines[r].begin));
        for (size_t i = lines[r].begin; i < lines[r].end; ++i)
            run.append(drawn(i));
        line(int(r))->replace(run);
    }
    // Lines beyond the runs drawn now are emptied; one already empty is left untouched.
    for (size_t r = lines.size(); r < lines_.size(); ++r)
        if (lines_[r]->count() > 0)
            lines_[r]->clear();
    dots_->replace(dots);
}

// Draws each set threshold end as a horizontal line across the shown times and returns their
// values, in the unit drawn, for the value axis's range.
std::vector<double> HistoryWindow::drawThresholds(qint64 from, qint64 to)
{
    // The ends of the ranges in the unit drawn, each level's in order.
    std::vector<double> values;
    size_t slot = 0;
    for (ReadingState level : {ReadingState::Warning, ReadingState::Critical}) {
        const std::optional<AlertRange>& range = level == ReadingState::Warning ? thresholds_.warning
                                                                                : thresholds_.critical;
        for (size_t end = 0; end < 2; ++end, ++slot) {
            // Slots advance in the constructor's order: warning start, warning end, critical
            // start, critical end.
            QLineSeries* series = thresholdLines_[slot].series;
            const std::optional<Currency> value = !range ? std::nullopt : end == 0 ? range->start : range->end;
            // Exact in the unit drawn, as the legend says it.
            std::optional<Currency> shown = value;
            // Thresholds given in another unit go through Celsius; a value that cannot be
            // converted is hidden like an unset one.
            if (value && unit_ != thresholdUnit_) {
                const std::optional<Currency> celsius = toCelsius(*value, thresholdUnit_);
                shown = celsius ? fromCelsius(*celsius, unit_) : std::nullopt;
            }
            if (!shown) {
                series->setVisible(false);
                hideFromLegend(chart_, series);
                continue;
            }
            const double y = shown->toDouble();
            values.push_back(y);
            series->replace({QPointF(double(from), y), QPointF(double(to), y)});
            series->setVisible(true);
        }
    }
    // The legend shows whenever any threshold is set, even if none can be drawn.
    chart_->legend()->setVisible(thresholds_.any());
    return values;
}

// Names each level on the first visible line of its pair, as "Warning 18 °C / 24,5 °C ↑", and
// hides the other from the legend, so each level has one legend entry.
void HistoryWindow::nameThresholds(double shownLow, double shownHigh)
{
    for (size_t slot = 0; slot < thresholdLines_.size(); slot += 2) {
        const ReadingState level = thresholdLines_[slot].level;
        QStringList values;
        QLineSeries* first = nullptr;
        for (size_t i = slot; i < slot + 2; ++i) {
            QLineSeries* series = thresholdLines_[i].series;
            hideFromLegend(chart_, series);
            if (!series->isVisible() || series->count() == 0)
                continue;
            first = first ? first : series;
            const double y = series->at(0).y();
            // As exact as it was given: "24 °C", "24,5 °C".
            QString text = QLocale().toString(y, 'f', labelDecimals(y)) + unitSuffix(unit_);
            // Off the chart: which way.
            if (y > shownHigh)
                text += QStringLiteral(" \u2191");
            else if (y < shownLow)
                text += QStringLiteral(" \u2193");
            values << text;
        }
        if (!first)
            continue;
        const QString name = values.join(QStringLiteral(" / "));
        first->setName(level == ReadingState::Warning ? tr("Warning %1").arg(name) : tr("Critical %1").arg(name));
        hideFromLegend(chart_, first, false);
    }
}

// Sets the time axis to the shown times and puts labelled ticks on it from timeTicks.
void HistoryWindow::drawTimeTicks(qint64 from, qint64 to)
{
    timeAxis_->setRange(double(from), double(to));
    // Before the chart is laid out the plot has no width; 700 px is taken then.
    const int width = chart_->plotArea().width() > 0 ? int(chart_->plotArea().width()) : 700;
    const int digit = QFontMetrics(timeAxis_->labelsFont()).horizontalAdvance(u'0');
    const TimeTicks ticks = timeTicks(from, to, width, digit);
    // The labels are removed and added again only when the tick times or the axis's start differ
    // from last time.
    if (ticks.timesUtcMs != tickTimes_ || timeAxis_->startValue() != double(from)) {
        for (const QString& label : timeAxis_->categoriesLabels())
            timeAxis_->remove(label);
        timeAxis_->setStartValue(double(from));
        // The axis takes each label once: where the clock went back and one
        // comes again, it is made different by a zero-width space.
        QSet<QString> used;
        for (size_t i = 0; i < ticks.timesUtcMs.size(); ++i) {
            QString label = ticks.labels[qsizetype(i)];
            // Where the clock goes back an hour, 02:00 comes twice; the second becomes "02:00"
            // followed by a zero-width space.
            while (used.contains(label))
                label += QChar(0x200B);
            used.insert(label);
            timeAxis_->append(label, double(ticks.timesUtcMs[i]));
        }
        tickTimes_ = ticks.timesUtcMs;
    }
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(from);
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(to);
    // The date goes into the title when all the shown times fall on one local date, since then the
    // ticks show only the time of day.
    timeAxis_->setTitleText(start.date() == end.date()
                                ? tr("Local time, %1").arg(start.date().toString(Qt::ISODate))
                                : tr("Local time"));
}

void HistoryWindow::drawValueTicks(double low, double high)
{
    // 300 px is taken before the chart is laid out.
    const int height = chart_->plotArea().height() > 0 ? int(chart_->plotArea().height()) : 300;
    const ValueTicks ticks = valueTicks(low, high, height);
    // In the order that never has more ticks between the two than after.
    if (ticks.interval > valueAxis_->tickInterval()) {
        valueAxis_->setTickInterval(ticks.interval);
        valueAxis_->setRange(ticks.min, ticks.max);
    } else {
        valueAxis_->setRange(ticks.min, ticks.max);
        valueAxis_->setTickInterval(ticks.interval);
    }
    // A printf-style format such as "%.1f", with the decimals the interval needs.
    valueAxis_->setLabelFormat(QStringLiteral("%.") + QString::number(ticks.decimals) + QStringLiteral("f"));
}

QString HistoryWindow::summaryText() const
{
    const auto [from, to] = shownTimes();
    const HistoryModel::Summary s = history_.model().summary(from, to);
    // Tells an empty history apart from readings that all lie outside the shown times.
    if (s.count == 0)
        return history_.model().isEmpty() ? tr("No readings yet.") : tr("No readings in the time shown.");
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(s.latest.timeUtcMs);
    // A reading from today shows only its time; an older one shows its date too.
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
    // The axis's range in doubles, rounded to whole milliseconds; the end stays at least 1 ms
    // after the start.
    chosenFrom_ = qint64(std::llround(timeAxis_->min()));
    chosenTo_ = std::max(qint64(std::llround(timeAxis_->max())), chosenFrom_ + 1);
    spanBox_->setCurrentIndex(Chosen);
    // Not from inside the chart's own handling of the mouse.
    QTimer::singleShot(0, this, &HistoryWindow::redraw);
}

void HistoryWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // While hidden nothing was redrawn, so showing draws at once.
    redraw();
}

void HistoryWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // A new plot width changes the thinning and the ticks.
    scheduleRedraw();
}

bool HistoryWindow::savePng(const QString& path, QString* error) const
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves any earlier file as it was.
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
        // The text is written out at each mebibyte, so a long history is not held as one whole
        // buffer; after a failed write no more rows are added.
        if (text.size() >= (1 << 20)) {
            ok = file.write(text) == text.size();
            text.clear();
        }
    }
    ok = ok && file.write(text) == text.size() && file.commit();
    return ok ? QString() : file.errorString();
}

} // namespace

// Every reading in the shown times, not thinned: model indices [first, last).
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

// Writes at once, in the caller's thread.
bool HistoryWindow::saveCsv(const QString& path, QString* error) const
{
    const QString why = writeCsv(path, shownReadings());
    if (error)
        *error = why;
    return why.isEmpty();
}

void HistoryWindow::reportSaveFailure(const QString& path, const QString& error)
{
    // Goes out through the reported signal with advice to try another place.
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
    // Off until the write ends, so a second save cannot start meanwhile.
    saveCsvAction_->setEnabled(false);
    auto* watcher = new QFutureWatcher<QString>(this);
    // The count is taken now, since the points move to the worker.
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
    // writeCsv runs on Qt's thread pool and uses no widget; the finished handler runs back in the
    // window's thread.
    watcher->setFuture(QtConcurrent::run([path, points] { return writeCsv(path, points); }));
}

void HistoryWindow::chooseAndLoad()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Load an earlier log"), defaultFolder(),
                                                      tr("Logs (*.csv *.log);;All files (*)"));
    // Loading goes through the history; its progress reaches the status bar through
    // loadingChanged.
    if (!path.isEmpty())
        history_.loadLog(path);
}

} // namespace zelvitor
