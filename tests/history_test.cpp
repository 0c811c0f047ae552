// The history: its bounded model and the window on the offscreen platform,
// fed by a main window reading a simulated sensor; and the reading box's
// menu entries for the log and the history.
#include "history.h"
#include "historywindow.h"
#include "log_printers.h"
#include "readingtext.h"
#include "qt_printers.h"
#include "records.h"
#include "window.h"

#include <QApplication>
#include <QImage>
#include <QLineSeries>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <random>

using namespace zelvitor;

namespace {

constexpr qint64 kT0 = 1797125025678; // 2026-12-13T01:23:45.678 UTC

LogPoint point(qint64 secondsAfter, qint64 tenThousandths)
{
    return {kT0 + secondsAfter * 1000, Currency::fromTenThousandths(tenThousandths)};
}

template <typename Point>
bool inTimeOrder(const std::vector<Point>& points)
{
    return std::is_sorted(points.begin(), points.end(),
                          [](const Point& a, const Point& b) { return a.timeUtcMs < b.timeUtcMs; });
}

// ---- The model ----

TEST(HistoryModel, KeepsAtMostItsBoundTheNewest)
{
    EXPECT_EQ(HistoryModel().maxPoints(), 604800); // a week at one a second
    HistoryModel model(100);
    for (int i = 0; i < 250; ++i)
        model.add(point(i, i));
    EXPECT_EQ(model.size(), 100);
    EXPECT_EQ(model.dropped(), 150);
    EXPECT_EQ(model.at(0), point(150, 150));
    EXPECT_EQ(model.at(99), point(249, 249));

    // A log merged in keeps the bound too, and the time order.
    std::vector<LogPoint> older;
    for (int i = 0; i < 80; ++i)
        older.push_back(point(200 + i * 2 + 1, -i)); // between the held ones
    model.merge(older);
    EXPECT_EQ(model.size(), 100);
    EXPECT_EQ(model.lastTime(), point(359, 0).timeUtcMs);
    std::vector<LogPoint> held;
    for (qsizetype i = 0; i < model.size(); ++i)
        held.push_back(model.at(i));
    EXPECT_TRUE(inTimeOrder(held));
}

TEST(HistoryModel, AReadingOlderThanTheNewestTakesItsPlace)
{
    HistoryModel model;
    model.add(point(10, 1));
    model.add(point(30, 3));
    model.add(point(20, 2)); // the clock went back
    ASSERT_EQ(model.size(), 3);
    EXPECT_EQ(model.at(1), point(20, 2));
    EXPECT_EQ(model.lastTime(), point(30, 3).timeUtcMs);
}

TEST(HistoryModel, SummaryOfASpan)
{
    HistoryModel model;
    for (int i = 0; i < 10; ++i)
        model.add(point(i, (i % 2 ? -1 : 1) * i * 10000)); // 0 -1 2 -3 4 -5 6 -7 8 -9
    const HistoryModel::Summary s = model.summary(point(2, 0).timeUtcMs, point(6, 0).timeUtcMs);
    EXPECT_EQ(s.count, 5);
    EXPECT_EQ(s.latest, point(6, 60000));
    EXPECT_EQ(s.min, Currency::fromTenThousandths(-50000));
    EXPECT_EQ(s.max, Currency::fromTenThousandths(60000));
    EXPECT_DOUBLE_EQ(s.mean, (2 - 3 + 4 - 5 + 6) / 5.0);
    EXPECT_EQ(model.summary(point(100, 0).timeUtcMs, point(200, 0).timeUtcMs).count, 0);
}

TEST(HistoryModel, ThinningKeepsEveryColumnsLowestAndHighestAndStaysSmall)
{
    // A week at one a second: a slow wave with noise and a few single spikes.
    HistoryModel model;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-500, 500);
    for (qint64 i = 0; i < HistoryModel::kMaxPoints; ++i)
        model.add(point(i, 200000 + qint64(50000 * std::sin(double(i) / 20000)) + noise(random)));
    const std::pair<qint64, qint64> spikes[] = {{123457, 900000}, {400001, -300000}, {604799, 700000}};
    for (const auto& [at, value] : spikes)
        model.add(point(at, value)); // beside the held reading of that second

    const qint64 from = model.firstTime();
    const qint64 to = model.lastTime();
    for (int columns : {1, 800, 1920}) {
        const std::vector<ChartPoint> drawn = model.thinned(from, to, columns);
        EXPECT_LE(qsizetype(drawn.size()), 2 * columns + 2) << columns;
        EXPECT_TRUE(inTimeOrder(drawn));
        // The highest and the lowest are drawn however few the columns; with
        // enough columns every spike is its column's highest or lowest.
        const auto [lowest, highest] = std::minmax_element(
            drawn.begin(), drawn.end(), [](const ChartPoint& a, const ChartPoint& b) { return a.value.toDouble() < b.value.toDouble(); });
        EXPECT_EQ(lowest->value, Currency::fromTenThousandths(-300000)) << columns;
        EXPECT_EQ(highest->value, Currency::fromTenThousandths(900000)) << columns;
        if (columns < 800)
            continue;
        for (const auto& [at, value] : spikes)
            EXPECT_NE(std::find_if(drawn.begin(), drawn.end(),
                                   [p = point(at, value)](const ChartPoint& c) {
                                       return c.timeUtcMs == p.timeUtcMs && c.value == p.value;
                                   }),
                      drawn.end())
                << "the spike at " << at << " is drawn with " << columns << " columns";
    }
    // A short span is drawn as it is, with its neighbours on either side.
    const std::vector<ChartPoint> near = model.thinned(point(1000, 0).timeUtcMs, point(1009, 0).timeUtcMs, 800);
    ASSERT_EQ(near.size(), 12u);
    EXPECT_EQ(near.front().timeUtcMs, point(999, 0).timeUtcMs);
    EXPECT_EQ(near.back().timeUtcMs, point(1010, 0).timeUtcMs);
}

// Where the line of a chart stops: readings further apart than the gap
// limit, or a break (the port closed) between them.
struct GapCase {
    const char* name;
    std::vector<qint64> seconds;     // readings, seconds after the start
    std::vector<qint64> breaks;      // port closes, seconds after the start
    std::vector<qint64> gapsBefore;  // the readings that start a new line
};

class HistoryGaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(HistoryGaps, StartANewLineWhereThereWereNoReadings)
{
    const GapCase& c = GetParam();
    HistoryModel model;
    model.setGapAfter(60000);
    size_t nextBreak = 0;
    for (qint64 s : c.seconds) {
        while (nextBreak < c.breaks.size() && c.breaks[nextBreak] < s)
            model.addBreak(point(c.breaks[nextBreak++], 0).timeUtcMs);
        model.add(point(s, 200000));
    }
    for (; nextBreak < c.breaks.size(); ++nextBreak)
        model.addBreak(point(c.breaks[nextBreak], 0).timeUtcMs);

    std::vector<qint64> gaps;
    for (const ChartPoint& p : model.thinned(model.firstTime(), model.lastTime(), 1000))
        if (p.gapBefore)
            gaps.push_back((p.timeUtcMs - point(0, 0).timeUtcMs) / 1000);
    EXPECT_EQ(gaps, c.gapsBefore);
    for (qsizetype i = 0; i < model.size(); ++i)
        EXPECT_EQ(model.hasGapBefore(i), std::count(c.gapsBefore.begin(), c.gapsBefore.end(),
                                                    (model.at(i).timeUtcMs - point(0, 0).timeUtcMs) / 1000) > 0)
            << "reading " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryGaps,
    ::testing::Values(GapCase {"ASecondApart", {0, 1, 2, 3}, {}, {}},
                      GapCase {"JustWithinTheLimit", {0, 60, 120}, {}, {}},
                      GapCase {"QuietForLongerThanTheLimit", {0, 1, 62, 63}, {}, {62}},
                      GapCase {"PortClosedForAMoment", {0, 1, 3, 4}, {2}, {3}},
                      GapCase {"ClosedTheMomentOfAReading", {0, 1, 3}, {1}, {3}},
                      GapCase {"ClosedTwiceWithoutReadingsBetween", {0, 1, 5}, {2, 3, 4}, {5}},
                      GapCase {"ClosedBeforeTheFirstReading", {5, 6}, {1}, {}},
                      GapCase {"ClosedAfterTheLastReading", {0, 1}, {2}, {}}),
    [](const ::testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

TEST(HistoryGaps, AGapInsideAThinnedColumnStartsThatColumnsLine)
{
    // Two days at one a second with the port closed for a moment at noon of
    // the first: too many readings for the columns, yet the gap is drawn.
    HistoryModel model;
    const qint64 noon = 12 * 3600;
    for (qint64 s = 0; s < 2 * 24 * 3600; ++s) {
        if (s == noon + 2)
            model.addBreak(point(noon, 0).timeUtcMs);
        if (s != noon + 1)
            model.add(point(s, 200000 + (s % 7) * 1000));
    }
    const std::vector<ChartPoint> drawn = model.thinned(model.firstTime(), model.lastTime(), 400);
    EXPECT_LE(drawn.size(), 802u);
    const auto gaps = std::count_if(drawn.begin(), drawn.end(), [](const ChartPoint& p) { return p.gapBefore; });
    ASSERT_EQ(gaps, 1);
    const auto gap = std::find_if(drawn.begin(), drawn.end(), [](const ChartPoint& p) { return p.gapBefore; });
    const qint64 columnWidthMs = (model.lastTime() - model.firstTime() + 1) / 400 + 1;
    EXPECT_LE(std::abs(gap->timeUtcMs - point(noon, 0).timeUtcMs), columnWidthMs);
}

TEST(HistoryGaps, BreaksGoWithTheReadingsTheBoundDrops)
{
    HistoryModel model(3);
    model.add(point(0, 0));
    model.addBreak(point(1, 0).timeUtcMs);
    model.add(point(2, 0));
    model.add(point(3, 0));
    EXPECT_TRUE(model.hasGapBefore(1));
    model.add(point(4, 0)); // drops the reading at 0, and with it the break
    model.add(point(5, 0));
    for (qsizetype i = 0; i < model.size(); ++i)
        EXPECT_FALSE(model.hasGapBefore(i)) << i;
}

TEST(ReadingHistoryLoad, EndsAtOnceWhenTheHistoryGoesWhileALogLoads)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("big.csv"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        Reading r;
        r.take = QStringLiteral("200000100000001");
        QByteArray text;
        for (int i = 0; i < 200000; ++i) {
            r.timeUtcMs = kT0 + i * 1000;
            r.value = Currency::fromTenThousandths(i);
            text += csvRow(r);
        }
        f.write(text);
    }
    for (int wait : {0, 1, 5, 20}) {
        auto history = std::make_unique<ReadingHistory>();
        history->loadLog(file);
        history->loadLog(file); // a second one waiting
        QTest::qWait(wait);
        history.reset(); // the reader is told to stop and is waited for
    }
    ReadingHistory history;
    history.loadLog(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history.isLoading(); }, 20000));
    EXPECT_EQ(history.model().size(), 200000);
}

// ---- The window, fed by Form1 ----

class History : public testing::Test {
protected:
    void SetUp() override
    {
        form.Text2->setText(sensor.devicePath());
        form.Form_Load();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    void open()
    {
        form.Command1->click();
        ASSERT_TRUE(form.session.isPolling()) << form.lastReport().toStdString();
    }
    // Sends frames for these temperatures and waits until the history has them all.
    void sendReadings(const std::vector<double>& celsius)
    {
        const qsizetype before = records->history.model().size();
        QByteArray frames;
        for (double t : celsius)
            frames += SimulatedSensor::frameFor(t) + "\r\n";
        ASSERT_TRUE(sensor.send(frames));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return records->history.model().size() == before + qsizetype(celsius.size()); }, 5000))
            << records->history.model().size();
    }
    QMenu* readingMenu()
    {
        emit form.Text3->customContextMenuRequested(QPoint(10, 10));
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->objectName() == QLatin1String("readingMenu")
                                                      && menu->isVisible())
                return menu;
        return nullptr;
    }
    static QStringList texts(const QMenu* menu)
    {
        QStringList all;
        for (const QAction* a : menu->actions())
            if (!a->isSeparator())
                all << a->text().remove(u'&').section(u'\t', 0, 0);
        return all;
    }

    SimulatedSensor sensor;
    Form1 form;
    Outputs outputs {form.session,
                     [this](Outputs::Kind kind, Severity, const QString& m) { form.report(outputTitle(kind), m); }};
    FormRecords* records = new FormRecords(form, outputs);
    QTemporaryDir dir;
};

TEST_F(History, ChartHasTheReadingsAndFollowsWithoutTakingTheFocus)
{
    open();
    sendReadings({20, 21, 22, 19, 25, 23});
    QTest::keyClick(&form, Qt::Key_H, Qt::ControlModifier);
    HistoryWindow* window = records->historyWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->series()->count(), 6);
    const QString summary = window->summaryText();
    for (const char* part : {"Latest 23.", "Min 19.", "Max 25.", "Readings shown: 6"})
        EXPECT_TRUE(summary.contains(QLatin1String(part))) << summary.toStdString();

    // Back in the main window, new readings reach the open chart but not the focus.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    sendReadings({30, 31, 32, 33});
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->series()->count() == 10; }, 3000)) << window->series()->count();
    EXPECT_TRUE(window->summaryText().contains(QStringLiteral("Max 33."))) << window->summaryText().toStdString();
    QTest::qWait(HistoryWindow::kRedrawMs * 2);
    EXPECT_EQ(QApplication::activeWindow(), &form);
    EXPECT_TRUE(form.Text3->text().startsWith(QStringLiteral("33"))) << form.Text3->text().toStdString();
}

TEST_F(History, ShowsTheUnitTheReadingsAreShownInAndKeepsCelsius)
{
    form.session.setUnit(TemperatureUnit::Fahrenheit);
    open();
    sendReadings({20, 25, 30});
    EXPECT_TRUE(form.Text3->text().endsWith(QStringLiteral(" \u00B0F"))) << form.Text3->text().toStdString();
    QTest::keyClick(&form, Qt::Key_H, Qt::ControlModifier);
    HistoryWindow* window = records->historyWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // 20, 25 and 30 °C are 68, 77 and 86 °F.
    const QString summary = window->summaryText();
    for (const char* part : {"Latest 86", "Min 68", "Max 86"})
        EXPECT_TRUE(summary.contains(QLatin1String(part))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("\u00B0F"))) << summary.toStdString();
    ASSERT_EQ(window->series()->count(), 3);
    EXPECT_NEAR(window->series()->at(0).y(), 68.0, 0.01);
    EXPECT_NEAR(window->series()->at(2).y(), 86.0, 0.01);
    // What the history keeps, and saves, stays in Celsius.
    const HistoryModel& kept = records->history.model();
    EXPECT_NEAR(kept.at(kept.size() - 1).value.toDouble(), 30.0, 0.01);
}

TEST_F(History, OpensClearOfTheMainWindow)
{
    HistoryWindow* window = records->showHistory();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_FALSE(window->frameGeometry().intersects(form.frameGeometry()))
        << "history at " << window->frameGeometry().y() << " + " << window->frameGeometry().height()
        << ", main window at " << form.frameGeometry().y();
    const QRect screen = form.screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window->frameGeometry()))
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " " << window->frameGeometry().width()
        << "x" << window->frameGeometry().height() << " on " << screen.width() << "x" << screen.height();
}

TEST_F(History, CtrlHOpensItFromEveryControl)
{
    for (QWidget* w : std::initializer_list<QWidget*> {form.Command1, form.Text1, form.Text2, form.Text3}) {
        if (records->historyWindow())
            records->historyWindow()->hide();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        w->setFocus();
        QTest::keyClick(w, Qt::Key_H, Qt::ControlModifier);
        ASSERT_NE(records->historyWindow(), nullptr) << w->objectName().toStdString();
        EXPECT_TRUE(records->historyWindow()->isVisible()) << w->objectName().toStdString();
    }
}

TEST_F(History, SpansAndChosenTimes)
{
    open();
    for (double t : {20, 21, 22}) {
        sendReadings({t});
        QTest::qWait(20); // apart in time
    }
    HistoryWindow* window = records->showHistory();
    const qint64 last = records->history.model().lastTime();
    window->showSpan(HistoryWindow::LastHour);
    EXPECT_EQ(window->shownTimes(), std::make_pair(last - 3600 * 1000, last));
    window->showTimes(last - 1, last); // only the newest
    EXPECT_TRUE(window->summaryText().contains(QStringLiteral("Readings shown: 1")))
        << window->summaryText().toStdString();
    // Chosen times stay when more readings come.
    sendReadings({40});
    QTest::qWait(HistoryWindow::kRedrawMs * 2);
    EXPECT_EQ(window->shownTimes(), std::make_pair(last - 1, last));
    window->showSpan(HistoryWindow::All);
    EXPECT_TRUE(window->summaryText().contains(QStringLiteral("Readings shown: 4")))
        << window->summaryText().toStdString();
}

TEST_F(History, LogWithBadRowsLoadsTheGoodOnesAndReportsTheRestOnce)
{
    const QString file = dir.filePath(QStringLiteral("yesterday.csv"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("time,temperature_c,frame\n"
                "2026-12-12T10:00:00.000+01:00,20.5000,200000100000001\n"
                "2026-12-12T10:00:01.000+01:00,21,5000,200000100000001\n"
                "2026-12-12T10:00:02.000+01:00,22.5000,200000100000001\n"
                "\x01\x02 not a row\n"
                "2026-12-12T10:00:03.000+01:00,18.2500,\"x\"\n"
                "2026-12-12T25:00:04.000+01:00,19.0000,200000100000001\n");
    }
    QSignalSpy reported(&form, &Form1::reported);
    records->history.loadLog(file);
    HistoryWindow* window = records->showHistory();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !records->history.isLoading(); }, 10000));
    ASSERT_EQ(records->history.model().size(), 3);
    EXPECT_EQ(records->history.model().at(2).value, Currency::fromTenThousandths(182500));
    ASSERT_EQ(reported.size(), 1);
    const QString message = reported.first().first().toString();
    EXPECT_TRUE(message.contains(file)) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("skipped: 3 (line 3, 5, 7)"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("taken from it: 3"))) << message.toStdString();
    window->redraw();
    EXPECT_EQ(window->series()->count(), 3);
    EXPECT_TRUE(window->summaryText().contains(QStringLiteral("Min 18.25"))) << window->summaryText().toStdString();

    // A file that is not there: one message saying so.
    records->history.loadLog(dir.filePath(QStringLiteral("missing.csv")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !records->history.isLoading(); }, 10000));
    ASSERT_EQ(reported.size(), 2);
    EXPECT_TRUE(reported.last().first().toString().contains(QStringLiteral("missing.csv")));
    EXPECT_EQ(records->history.model().size(), 3);

    // A file that is no log at all says so, not "readings taken from it: 0".
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile f(notes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("shopping list\nmilk\nbread\n");
    }
    records->history.loadLog(notes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !records->history.isLoading(); }, 10000));
    ASSERT_EQ(reported.size(), 3);
    const QString noLog = reported.last().first().toString();
    EXPECT_TRUE(noLog.contains(QStringLiteral("notes.txt is no log of readings"))) << noLog.toStdString();
    EXPECT_FALSE(noLog.contains(QStringLiteral("taken from it"))) << noLog.toStdString();
    EXPECT_EQ(records->history.model().size(), 3);
}

TEST_F(History, SavesThePictureAndTheReadingsShown)
{
    open();
    sendReadings({20, 24.5, 22});
    HistoryWindow* window = records->showHistory();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->redraw();

    const QString png = dir.filePath(QStringLiteral("chart.png"));
    ASSERT_TRUE(window->savePng(png));
    const QImage picture(png);
    EXPECT_FALSE(picture.isNull());
    EXPECT_GT(picture.width(), 200);

    const QString csv = dir.filePath(QStringLiteral("shown.csv"));
    ASSERT_TRUE(window->saveCsv(csv));
    const LogLoad load = readLogFile(csv, 100);
    EXPECT_EQ(load.badRows, 0);
    ASSERT_EQ(load.points.size(), 3u);
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_EQ(load.points[size_t(i)], records->history.model().at(i));

    QString error;
    EXPECT_FALSE(window->saveCsv(dir.filePath(QStringLiteral("no/such/folder.csv")), &error));
    EXPECT_FALSE(error.isEmpty());

    // Through "Save as CSV…", written in the background; a failure is reported once.
    QString chosen = dir.filePath(QStringLiteral("by-menu.csv"));
    window->chooseSaveFile = [&](const QString&, const QString&, const QString&) { return chosen; };
    window->saveCsvAction()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->saveCsvAction()->isEnabled(); }, 10000));
    EXPECT_EQ(readLogFile(chosen, 100).points, load.points);
    QSignalSpy reported(&form, &Form1::reported);
    chosen = dir.filePath(QStringLiteral("no/such/folder.csv"));
    window->saveCsvAction()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->saveCsvAction()->isEnabled(); }, 10000));
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported.first().first().toString().contains(chosen)) << reported.first().first().toString().toStdString();
}

TEST_F(History, ReadingMenuHasCopyLogToFileAndHistory)
{
    QMenu* menu = readingMenu();
    ASSERT_NE(menu, nullptr);
    const QStringList entries = texts(menu);
    for (const QString& e : {QStringLiteral("Copy"), QStringLiteral("Select All"), QStringLiteral("Log to file…"),
                             QStringLiteral("History…")})
        EXPECT_TRUE(entries.contains(e)) << entries.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(records->historyAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
    menu->close();
}

TEST_F(History, LogToFileIsCheckedWithItsFileAndChosenAgainStops)
{
    const QString file = dir.filePath(QStringLiteral("readings.csv"));
    int asked = 0;
    records->chooseLogFile = [&] {
        ++asked;
        return file;
    };
    open();
    QAction* log = records->logAction();
    log->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(log->isChecked());
    EXPECT_TRUE(log->text().contains(QStringLiteral("readings.csv"))) << log->text().toStdString();
    sendReadings({20, 21});
    log->trigger(); // again: stops, without asking
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(log->isChecked());
    EXPECT_EQ(log->text(), QStringLiteral("Log to file…"));
    sendReadings({22});
    const LogLoad load = readLogFile(file, 100);
    EXPECT_EQ(load.rows, 2);
    EXPECT_EQ(load.badRows, 0);

    // A cancelled dialog leaves logging off.
    records->chooseLogFile = [] { return QString(); };
    log->trigger();
    EXPECT_FALSE(log->isChecked());
    EXPECT_EQ(records->log(), nullptr);
    EXPECT_EQ(form.reportCount(), 0);
}

TEST_F(History, LoggingToAFileLoadsWhatItHoldsIntoTheHistoryOnce)
{
    const QString file = dir.filePath(QStringLiteral("earlier.csv"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("time,temperature_c,frame\n"
                "2026-12-12T10:00:00.000+01:00,20.5000,200000100000001\n"
                "2026-12-12T10:00:01.000+01:00,21.5000,200000100000001\n");
    }
    records->startLog(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return records->history.model().size() == 2; }, 10000))
        << records->history.model().size();
    open();
    sendReadings({22});
    records->stopLog();
    records->startLog(file); // its rows are in already, and the one read since
    QTest::qWait(200);
    EXPECT_FALSE(records->history.isLoading());
    EXPECT_EQ(records->history.model().size(), 3);
    EXPECT_EQ(form.reportCount(), 0);
}

TEST_F(History, LogThatCannotBeWrittenIsReportedOnceAndTheDisplayGoesOn)
{
    records->startLog(QStringLiteral("/dev/full"));
    open();
    for (double t : {20.0, 21.0, 22.0, 23.0})
        sendReadings({t});
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.Text3->text().startsWith(QStringLiteral("23")); }, 3000))
        << form.Text3->text().toStdString();
    EXPECT_EQ(form.reportCount(), 1);
    EXPECT_TRUE(form.lastReport().contains(QStringLiteral("/dev/full"))) << form.lastReport().toStdString();
    EXPECT_TRUE(form.session.isPolling());
}

} // namespace
