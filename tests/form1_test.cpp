// The main window on the offscreen platform, and the program's start.
#include "programrun.h"
#include "qt_printers.h"
#include "thermometericon.h"
#include "window.h"

#include <QAccessible>
#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <memory>
#include <optional>
#include <vector>

// Qt's platform accessibility, declared as far as the tests use it (its
// private headers are not installed). The offscreen platform has Qt's plain
// one: made active, as Qt's own accessibility tests do, widgets tell their
// changes as they would tell a screen reader, and a handler installed with
// QAccessible::installUpdateHandler() receives them.
QT_BEGIN_NAMESPACE
class QPlatformAccessibility {
public:
    // Declared only; the definitions come from Qt's library at link time, so these declarations
    // must match Qt's own exactly.
    void setActive(bool active);
};
class QPlatformIntegration {
public:
    QPlatformAccessibility* accessibility() const;
};
class QGuiApplicationPrivate {
public:
    // The platform of the running QGuiApplication; the fixtures below read its accessibility
    // object through it.
    static QPlatformIntegration* platform_integration;
};
QT_END_NAMESPACE

using namespace zelvitor;

namespace {

struct ControlCase {
    const char* name;
    QRect pixels; // the twips of the layout at 15 twips a pixel
    const char* text;
    Qt::Alignment horizontal;
    friend void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }
};

class Form1Layout : public testing::TestWithParam<ControlCase> {};

// Finds each control by object name. Line edits are checked for text, horizontal alignment (the
// vertical bits are masked off) and being editable; buttons for their text; any other widget only
// for its geometry.
TEST_P(Form1Layout, ControlStandsWhereItShould)
{
    Form1 form;
    const ControlCase& c = GetParam();
    auto* w = form.findChild<QWidget*>(QLatin1String(c.name));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), c.pixels);
    if (auto* box = qobject_cast<QLineEdit*>(w)) {
        EXPECT_EQ(box->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(box->alignment() & Qt::AlignHorizontal_Mask, c.horizontal);
        EXPECT_FALSE(box->isReadOnly());
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        EXPECT_EQ(button->text(), QString::fromUtf8(c.text));
    }
}

// Command1's alignment is empty because only line edits are checked for alignment.
INSTANTIATE_TEST_SUITE_P(Table, Form1Layout,
                         testing::Values(ControlCase{"Text1", QRect(0, 0, 65, 19), "9600,n,8,1", Qt::AlignLeft},
                                         ControlCase{"Text2", QRect(72, 0, 17, 19), "2", Qt::AlignHCenter},
                                         ControlCase{"Command1", QRect(96, 0, 129, 17), "Open", {}},
                                         ControlCase{"Text3", QRect(0, 24, 225, 53), "Teplota", Qt::AlignHCenter}),
                         [](const auto& info) { return std::string(info.param.name); });

// A freshly built form has opened nothing: no port and no polling until Open is clicked.
TEST(Form1Window, CaptionSizeIconAndReadingFont)
{
    Form1 form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Zelvitor"));
    EXPECT_EQ(form.size(), QSize(225, 78));
    EXPECT_FALSE(form.windowIcon().isNull());
    const QFont font = form.Text3->font();
    EXPECT_EQ(font.pointSize(), 24);
    EXPECT_TRUE(font.bold());
    EXPECT_TRUE(font.italic());
    // The family list is ordered; the second family is the one used where the first is not
    // installed.
    EXPECT_EQ(font.families().value(0), QStringLiteral("Comic Sans MS"));
    EXPECT_EQ(font.families().value(1), QStringLiteral("Comic Neue"));
    EXPECT_FALSE(form.session.isPolling());
    EXPECT_FALSE(form.session.isPortOpen());
}

// Form_Load runs before show so the focus it sets is what the activated window has.
TEST(Form1Window, TabOrderStartsAtOpenWhichHasTheFocus)
{
    Form1 form;
    form.Form_Load();
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(QApplication::focusWidget(), form.Command1);
    // The order wraps back to Command1, so four Tab presses cover the whole cycle; each expected
    // widget is compared with the one before it.
    QWidget* const order[] = {form.Command1, form.Text2, form.Text1, form.Text3, form.Command1};
    for (int i = 0; i + 1 < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i + 1]) << "after " << order[i]->objectName().toStdString();
    }
}

TEST(Form1Window, LoadCentresTheWindowOnTheWholeScreen)
{
    Form1 form;
    // Starting far from the centre ensures that a pass comes from Form_Load moving the window.
    form.move(3, 5);
    form.Form_Load();
    const QRect screen = form.screen()->geometry();
    const QRect outer = form.frameGeometry();
    // frameGeometry includes the decorations. A 1-pixel slack absorbs the integer rounding of
    // QRect::center() when the sizes differ by an odd amount.
    EXPECT_LE(std::abs(outer.center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(outer.center().y() - screen.center().y()), 1);
}

// A window with its port box pointing at a simulated sensor.
class Form1Reading : public testing::Test {
protected:
    // Text2 gets the simulated device's path before the window is shown, so a click on Open uses
    // it.
    void SetUp() override
    {
        form.Text2->setText(sensor.devicePath());
        form.show();
    }
    // Polls for up to 3 s, since readings arrive through the event loop after the sensor writes.
    bool showsSoon(const QString& text) { return QTest::qWaitFor([&] { return form.Text3->text() == text; }, 3000); }

    // Declared before the form, so the form is destroyed first and stops using the port before the
    // simulated device goes away.
    SimulatedSensor sensor;
    Form1 form;
};

TEST_F(Form1Reading, OpenShowsTheReadingsTheSensorSends)
{
    // Run once more by ctest under a Czech locale, which expects a comma.
    const QString sign = qEnvironmentVariable("ZELVITOR_EXPECT_DECIMAL", QStringLiteral("."));
    // A click on Open must leave the session polling at once, before any data.
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    ASSERT_TRUE(form.session.isPolling());
    ASSERT_TRUE(sensor.send("200000100000001\r\n"));
    EXPECT_TRUE(showsSoon(QStringLiteral("38") + sign + QStringLiteral("3 \u00B0C"))) << form.Text3->text().toStdString();
    // This frame has no line end at all and is still expected on screen.
    ASSERT_TRUE(sensor.send("012045067089001"));
    EXPECT_TRUE(showsSoon(QStringLiteral("-1032") + sign + QStringLiteral("19 \u00B0C")))
        << form.Text3->text().toStdString();
    // Good readings must not produce any report.
    EXPECT_EQ(form.reportCount(), 0);
}

TEST_F(Form1Reading, TextThatIsNoFrameChangesNothingAndTypedTextIsOverwritten)
{
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    // A frame one character short, plain text and two frames run together: none of them is a
    // frame, so the greeting must stay.
    ASSERT_TRUE(sensor.send("20000010000000\r\nhello\r\n200000100000001200000100000001\r\n"));
    // A fixed wait, since success here means that nothing changes and there is no event to wait
    // for.
    QTest::qWait(150);
    EXPECT_EQ(form.Text3->text(), QStringLiteral("Teplota"));
    form.Text3->setText(QStringLiteral("typed by the user"));
    ASSERT_TRUE(sensor.send("300000300000001\n"));
    // The next good frame, ended by "\n" alone, replaces whatever the user typed.
    EXPECT_TRUE(showsSoon(QStringLiteral("-68.09 \u00B0C"))) << form.Text3->text().toStdString();
    EXPECT_EQ(form.reportCount(), 0);
}

TEST_F(Form1Reading, FailedOpenReportsOnceAndLeavesPollingOff)
{
    // A device certain not to exist: a name in a folder made for the test.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The folder was just created, so a device by this name cannot exist.
    const QString missing = folder.filePath(QStringLiteral("ttyUSB0"));
    form.Text2->setText(missing);
    QSignalSpy reported(&form, &Form1::reported);
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    // The failed open is reported while the click is handled, before the click returns.
    EXPECT_EQ(reported.size(), 1);
    EXPECT_TRUE(form.lastReport().contains(missing)) << form.lastReport().toStdString();
    EXPECT_FALSE(form.session.isPolling());
    EXPECT_FALSE(form.session.isPortOpen());

    // A second failure does not stack a second box on the first.
    form.Text1->setText(QStringLiteral("9600,n,8"));
    form.Command1->click();
    // Lets the report's box be shown before the boxes are counted.
    QApplication::processEvents();
    EXPECT_EQ(reported.size(), 2);
    const auto boxes = form.findChildren<QMessageBox*>();
    // Both reports are counted, but only one box exists: the second report reuses the visible box
    // and shows its own text, quoting the settings.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.first()->isVisible());
    EXPECT_TRUE(boxes.first()->text().contains(QStringLiteral("\"9600,n,8\""))) << boxes.first()->text().toStdString();
}

TEST_F(Form1Reading, ClosingStopsPollingAndClosesThePort)
{
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    ASSERT_TRUE(form.session.isPortOpen());
    // Closing the window must stop polling and close the port.
    form.close();
    EXPECT_FALSE(form.session.isPolling());
    EXPECT_FALSE(form.session.isPortOpen());
}

TEST_F(Form1Reading, LostPortIsToldOnceWithoutABoxAndTheWindowGoesOn)
{
    QSignalSpy reported(&form, &Form1::reported);
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    ASSERT_TRUE(sensor.send("200000100000001\n"));
    ASSERT_TRUE(showsSoon(QStringLiteral("38.3 \u00B0C")) || showsSoon(QStringLiteral("38,3 \u00B0C")));
    sensor.hangUp();
    // A lost port is found asynchronously; the extra 300 ms after the first report gives a
    // duplicate report time to appear before counting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reported.isEmpty(); }, 3000));
    QTest::qWait(300);
    EXPECT_EQ(reported.size(), 1);
    EXPECT_TRUE(form.lastReport().contains(sensor.devicePath())) << form.lastReport().toStdString();
    EXPECT_FALSE(form.session.isPolling());
    EXPECT_FALSE(form.session.isPortOpen());
    EXPECT_TRUE(form.isVisible());
    // It happened by itself: told in the tooltip, no box waits for a click.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(form.findChild<QMessageBox*>(), nullptr);
    EXPECT_TRUE(form.Text3->toolTip().contains(sensor.devicePath())) << form.Text3->toolTip().toStdString();

    // Once the device is back the user can open again.
    SimulatedSensor back;
    form.Text2->setText(back.devicePath());
    form.Command1->click();
    EXPECT_TRUE(form.session.isPolling());
    ASSERT_TRUE(back.send("300000300000001\n"));
    // Either decimal sign is accepted, so this test passes under any locale.
    EXPECT_TRUE(showsSoon(QStringLiteral("-68.09 \u00B0C")) || showsSoon(QStringLiteral("-68,09 \u00B0C")));
}

TEST_F(Form1Reading, AReadingThatIsNoLongerCurrentIsGreyedWithSinceWhenAndWhy)
{
    // Reads the active text colour, the one a focused window paints the reading with.
    const auto textColour = [&] { return form.Text3->palette().color(QPalette::Active, QPalette::Text); };
    const QColor normal = textColour();
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    ASSERT_TRUE(sensor.send("200000100000001\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Text3->text() != QStringLiteral("Teplota"); }, 3000));
    const QString shown = form.Text3->text();
    EXPECT_FALSE(form.readingIsStale());

    sensor.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.readingIsStale(); }, 3000));
    EXPECT_EQ(form.Text3->text(), shown) << "the last reading stays";
    EXPECT_NE(textColour(), normal);
    // A stale reading is painted with the application palette's disabled text colour.
    EXPECT_EQ(textColour(), QApplication::palette().color(QPalette::Disabled, QPalette::Text));
    const QString tip = form.Text3->toolTip();
    // This form's session keeps its real clock, so the tooltip carries today's date in ISO form.
    EXPECT_TRUE(tip.contains(QStringLiteral("Not current since ") + QDate::currentDate().toString(Qt::ISODate)))
        << tip.toStdString();
    // The tooltip also names the port that was lost.
    EXPECT_TRUE(tip.contains(sensor.devicePath())) << tip.toStdString();

    SimulatedSensor back;
    form.Text2->setText(back.devicePath());
    form.Command1->click();
    ASSERT_TRUE(back.send("300000300000001\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.readingIsStale(); }, 3000));
    // A new reading restores the normal colour and clears the tooltip.
    EXPECT_EQ(textColour(), normal);
    EXPECT_TRUE(form.Text3->toolTip().isEmpty());
}

// Losing the port before any reading leaves nothing to grey: the greeting stays as it was and is
// not marked stale.
TEST_F(Form1Reading, TheGreetingIsNotGreyedWhenNoReadingCameBeforeTheLoss)
{
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    sensor.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.session.isPolling(); }, 3000));
    EXPECT_FALSE(form.readingIsStale());
    EXPECT_EQ(form.Text3->text(), QStringLiteral("Teplota"));
}

// What a judged reading looks like in Text3: its colours say the state,
// its tooltip says the state, which threshold, since when and how the
// reading was corrected.
enum class Look {
    Plain, // the palette's own text and background, as without thresholds
    Calm,  // green text on the palette's background
    Amber, // an amber box
    Red,   // a red box
    Grey,  // the greyed text of a reading no longer current
};

struct JudgedCase {
    const char* name;
    // Ranges in the text form parseAlertRange reads, as "~:30" or "-50:30".
    const char* warning;  // "" none
    const char* critical; // "" none
    std::vector<const char*> frames;
    // What happens after the frames are read, before the look is checked.
    enum class Then { Nothing, HangUp, FallSilent, OpenAnother } then = Then::Nothing;
    Look look;
    // The tooltip, line by line; "%T" stands for the time of the fixed
    // clock, "%P" for the sensor's device, "*" ends a line's known start.
    std::vector<const char*> tip;
    Currency offset = {};                         // a calibration by this offset, when not 0
    TemperatureUnit unit = TemperatureUnit::Celsius;
    // A due date for the calibration; with an offset of zero it still makes SetUp install a
    // calibration.
    std::optional<QDate> due;
    friend void PrintTo(const JudgedCase& c, std::ostream* os) { *os << c.name; }
};

constexpr char kFrame38[] = "200000100000001\n";  // 38.2979 °C
constexpr char kFrameM68[] = "300000300000001\n"; // -68.0851 °C
// A fixed instant for the session's clock, so "since" times in tooltips can be predicted;
// expectedLine formats it with localTimeText, so the local time zone does not matter.
const qint64 kFixedNow = QDateTime(QDate(2026, 3, 14), QTime(15, 9, 26), Qt::UTC).toMSecsSinceEpoch();

// The WCAG relative-luminance contrast ratio, from 1 for equal colours to 21 for black on white:
// luminances 1 and 0 give 1.05 / 0.05 = 21.
double contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Checks Text3's colours against `look` under the application's palette.
void expectLook(const QLineEdit* box, Look look)
{
    const QPalette app = QApplication::palette();
    const QColor text = box->palette().color(QPalette::Active, QPalette::Text);
    const QColor base = box->palette().color(QPalette::Active, QPalette::Base);
    const QColor appBase = app.color(QPalette::Active, QPalette::Base);
    // QColor::hslHue() gives -1 for greys, so a grey fails every hue range below.
    const auto hue = [](const QColor& c) { return c.hslHue(); };
    switch (look) {
    case Look::Plain:
        EXPECT_EQ(text, app.color(QPalette::Active, QPalette::Text));
        EXPECT_EQ(base, appBase);
        break;
    case Look::Calm:
        EXPECT_EQ(base, appBase);
        EXPECT_GE(hue(text), 90) << text.name().toStdString();
        EXPECT_LE(hue(text), 150) << text.name().toStdString();
        break;
    case Look::Amber:
        // Hue 30 to 50 degrees with saturation over 200 on Qt's 0 to 255 scale: a strong amber
        // background.
        EXPECT_GE(hue(base), 30) << base.name().toStdString();
        EXPECT_LE(hue(base), 50) << base.name().toStdString();
        EXPECT_GT(base.hslSaturation(), 200) << base.name().toStdString();
        break;
    case Look::Red:
        // Red hues lie on both sides of 0 degrees, so the range wraps.
        EXPECT_TRUE(hue(base) <= 10 || hue(base) >= 350) << base.name().toStdString();
        EXPECT_GT(base.hslSaturation(), 120) << base.name().toStdString();
        break;
    case Look::Grey:
        EXPECT_EQ(text, app.color(QPalette::Disabled, QPalette::Text));
        EXPECT_EQ(base, appBase);
        break;
    }
    // Large bold text, readable in every state but the greyed one.
    if (look != Look::Grey)
        EXPECT_GE(contrast(text, base), 4.5) << text.name().toStdString() << " on " << base.name().toStdString();
}

class JudgedReading : public testing::TestWithParam<JudgedCase> {
protected:
    void SetUp() override
    {
        const JudgedCase& c = GetParam();
        // Every judgement is stamped with kFixedNow, so tooltips show a known time.
        form.session.setClock([] { return kFixedNow; });
        Thresholds t;
        // An empty string leaves that threshold unset; only a non-empty one is parsed.
        if (*c.warning)
            t.warning = parseAlertRange(QString::fromLatin1(c.warning)).range;
        if (*c.critical)
            t.critical = parseAlertRange(QString::fromLatin1(c.critical)).range;
        form.session.setThresholds(t);
        form.session.setUnit(c.unit);
        if (c.offset != Currency() || c.due) {
            // A single point that maps 0 to the offset; the dereference relies on fromPoints
            // accepting this point.
            Calibration calibration = *Calibration::fromPoints({{Currency(), c.offset}}).calibration;
            calibration.due = c.due;
            form.session.setCalibration(calibration);
        }
        // Only the FallSilent case limits silence, so a reading there goes stale without a
        // hang-up.
        if (c.then == JudgedCase::Then::FallSilent)
            form.session.setSilenceLimit(300);
        form.Text2->setText(sensor.devicePath());
        form.show();
    }

    // Fills the known parts of an expected tooltip line; a trailing "*" is kept for the test to
    // treat as "starts with".
    QString expectedLine(const char* line) const
    {
        return QString::fromUtf8(line)
            .replace(QStringLiteral("%T"), localTimeText(kFixedNow))
            .replace(QStringLiteral("%P"), sensor.devicePath());
    }

    SimulatedSensor sensor;
    // Holds the second device alive until teardown. It is declared before the form, so the form is
    // destroyed before it.
    std::unique_ptr<SimulatedSensor> another;
    Form1 form;
};

TEST_P(JudgedReading, ColoursAndTooltipSayTheState)
{
    const JudgedCase& c = GetParam();
    form.Command1->click();
    ASSERT_TRUE(form.session.isPolling());
    int readings = 0;
    // Counts readings the session emits, which is more precise than waiting for text that a
    // repeated frame would not change.
    QObject::connect(&form.session, &ReadingSession::reading, &form, [&] { ++readings; });
    for (const char* frame : c.frames)
        ASSERT_TRUE(sensor.send(frame));
    ASSERT_TRUE(QTest::qWaitFor([&] { return readings == int(c.frames.size()); }, 3000)) << readings;
    switch (c.then) {
    case JudgedCase::Then::Nothing:
        break;
    case JudgedCase::Then::HangUp:
        sensor.hangUp();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.session.isPolling(); }, 3000));
        // The state after the stop is judged a little after polling ends, so 50 ms lets that
        // judgement land before the look is checked.
        QTest::qWait(50); // the judgement of the stop comes after it
        break;
    case JudgedCase::Then::FallSilent:
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.readingIsStale(); }, 3000));
        break;
    case JudgedCase::Then::OpenAnother: {
        // Another sensor that says nothing yet: the last reading stays, greyed.
        sensor.hangUp();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.session.isPolling(); }, 3000));
        another = std::make_unique<SimulatedSensor>();
        form.Text2->setText(another->devicePath());
        form.Command1->click();
        ASSERT_TRUE(form.session.isPolling());
        // Gives the new port time to report "nothing yet" while the old reading stays on screen.
        QTest::qWait(50);
        break;
    }
    }
    expectLook(form.Text3, c.look);
    const QStringList lines = form.Text3->toolTip().split(u'\n', Qt::SkipEmptyParts);
    // Empty lines are dropped, and then the number of lines must match exactly.
    ASSERT_EQ(lines.size(), qsizetype(c.tip.size())) << form.Text3->toolTip().toStdString();
    for (std::size_t i = 0; i < c.tip.size(); ++i) {
        const QString want = expectedLine(c.tip[i]);
        // A line ending in "*" is compared only up to the star; the rest varies, as with a date or
        // a reason.
        if (want.endsWith(u'*'))
            EXPECT_TRUE(lines[qsizetype(i)].startsWith(want.chopped(1))) << lines[qsizetype(i)].toStdString();
        else
            EXPECT_EQ(lines[qsizetype(i)], want);
    }
}

using Then = JudgedCase::Then;
// -10000 ten-thousandths is -1 degree. For example, raw 38.2979 °C is shown as 37.3 °C, and in
// Fahrenheit the raw value 38.2979 × 1.8 + 32 = 100.936 is shown as 100.94 °F.
const Currency kMinusOne = Currency::fromTenThousandths(-10000);
INSTANTIATE_TEST_SUITE_P(
    Table, JudgedReading,
    testing::Values(
        JudgedCase{"WithoutThresholdsAsEver", "", "", {kFrame38}, Then::Nothing, Look::Plain, {}},
        JudgedCase{"LostWithoutThresholdsAsEver", "", "", {kFrame38}, Then::HangUp, Look::Grey,
                   {"Not current since %T: *"}},
        JudgedCase{"Ok", "~:40", "~:50", {kFrame38, kFrame38}, Then::Nothing, Look::Calm,
                   {"ok since %T: 38.3 \u00B0C is within the thresholds"}},
        JudgedCase{"WarningAbove", "~:30", "~:50", {kFrame38}, Then::Nothing, Look::Amber,
                   {"warning since %T: 38.3 \u00B0C is above the warning threshold ~:30"}},
        JudgedCase{"WarningBelow", "-50:", "-100:", {kFrameM68}, Then::Nothing, Look::Amber,
                   {"warning since %T: -68.09 \u00B0C is below the warning threshold -50:"}},
        JudgedCase{"CriticalOnlyThreshold", "", "~:35", {kFrame38}, Then::Nothing, Look::Red,
                   {"critical since %T: 38.3 \u00B0C is above the critical threshold ~:35"}},
        JudgedCase{"CriticalPastBoth", "~:30", "~:35", {kFrameM68, kFrame38}, Then::Nothing, Look::Red,
                   {"critical since %T: 38.3 \u00B0C is above the critical threshold ~:35"}},
        JudgedCase{"UnknownOncePortIsLost", "~:30", "~:35", {kFrame38}, Then::HangUp, Look::Grey,
                   {"unknown since %T: the port is not read", "Not current since %T: *"}},
        JudgedCase{"UnknownWhileAnotherPortSaysNothingYet", "~:30", "~:35", {kFrame38}, Then::OpenAnother,
                   Look::Grey, {"unknown since %T: no reading since the port opened", "Not current since %T: *"}},
        JudgedCase{"UnknownOnceSilent", "~:40", "", {kFrame38}, Then::FallSilent, Look::Grey,
                   {"unknown since %T: no current reading: the last one is older than the freshness limit",
                    "No reading since %T"}},
        JudgedCase{"CalibratedSaysTheRawReading", "~:40", "", {kFrame38}, Then::Nothing, Look::Calm,
                   {"ok since %T: 37.3 \u00B0C is within the thresholds", "calibrated (raw 38.3 \u00B0C)"},
                   kMinusOne},
        JudgedCase{"CalibratedRawInTheUnitShown", "", "", {kFrame38}, Then::Nothing, Look::Plain,
                   {"calibrated (raw 100.94 \u00B0F)"}, kMinusOne, TemperatureUnit::Fahrenheit},
        JudgedCase{"CalibrationPastItsDueDate", "", "", {kFrame38}, Then::Nothing, Look::Plain,
                   {"calibrated (raw 38.3 \u00B0C)", "calibration due since 2001-02-03"}, kMinusOne,
                   TemperatureUnit::Celsius, QDate(2001, 2, 3)},
        JudgedCase{"CalibrationDueToday", "", "", {kFrame38}, Then::Nothing, Look::Plain,
                   {"calibrated (raw 38.3 \u00B0C)", "calibration due since *"}, kMinusOne,
                   TemperatureUnit::Celsius, QDate::currentDate()},
        JudgedCase{"CalibrationNotYetDue", "", "", {kFrame38}, Then::Nothing, Look::Plain,
                   {"calibrated (raw 38.3 \u00B0C)"}, kMinusOne, TemperatureUnit::Celsius, QDate(2999, 1, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// The colours of every state stay readable on a dark palette too.
TEST(JudgedReadingDark, EveryStateIsReadable)
{
    // Kept so the light palette can be restored between steps and at the end, leaving later tests
    // in this process the palette they expect.
    const QPalette light = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x7f, 0x7f, 0x7f));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));

    SimulatedSensor sensor;
    Form1 form;
    Thresholds t;
    // With these ranges, 20 °C is ok, 38.3 °C is past only the warning range and -1032.19 °C is
    // past both.
    t.warning = parseAlertRange(u"-50:30").range;
    t.critical = parseAlertRange(u"-100:40").range;
    form.session.setThresholds(t);
    form.Text2->setText(sensor.devicePath());
    form.show();
    form.Command1->click();
    ASSERT_TRUE(form.session.isPolling());

    struct Step {
        QByteArray frame;
        ReadingState state;
        Look look;
    };
    const Step steps[] = {
        {SimulatedSensor::frameFor(20.0) + '\n', ReadingState::Ok, Look::Calm},
        {kFrame38, ReadingState::Warning, Look::Amber},
        {"012045067089001\n", ReadingState::Critical, Look::Red}, // -1032.19 °C
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(stateName(step.state));
        // Each reading is judged under the light palette first, so switching to dark afterwards
        // tests recolouring of a state already shown.
        QApplication::setPalette(light);
        QApplication::processEvents();
        ASSERT_TRUE(sensor.send(step.frame));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.session.state() == step.state; }, 3000));
        const QColor lightText = form.Text3->palette().color(QPalette::Active, QPalette::Text);
        // Switching the desktop to dark recolours the shown state.
        QApplication::setPalette(dark);
        QApplication::processEvents(); // the new palette reaches widgets through the event loop
        expectLook(form.Text3, step.look);
        // The calm green must be chosen for the palette: the same green on dark and light would
        // fail here.
        if (step.look == Look::Calm)
            EXPECT_NE(form.Text3->palette().color(QPalette::Active, QPalette::Text), lightText);
    }
    sensor.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.readingIsStale(); }, 3000));
    expectLook(form.Text3, Look::Grey);
    // Restores the palette for any test that runs later in the same process.
    QApplication::setPalette(light);
}

// Each change of state is told once, not each reading; closing the window
// (which stops the port) tells nothing.
TEST_F(Form1Reading, EachChangeOfStateIsToldOnce)
{
    Thresholds t;
    t.warning = parseAlertRange(u"~:30").range;
    form.session.setThresholds(t);
    std::vector<ReadingState> states;
    QObject::connect(&form, &Form1::judgedStateChanged, &form, [&](const StateReason& r) { states.push_back(r.state); });
    int readings = 0;
    QObject::connect(&form.session, &ReadingSession::reading, &form, [&] { ++readings; });
    form.Command1->click();
    // Two ok readings, three warnings and one more ok reading: only the three changes should be
    // told, not the six readings.
    for (const char* frame : {kFrameM68, kFrameM68, kFrame38, kFrame38, kFrame38, kFrameM68}) {
        ASSERT_TRUE(sensor.send(frame));
        QTest::qWait(60);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return readings == 6; }, 3000)) << readings;
    EXPECT_EQ(states, (std::vector<ReadingState>{ReadingState::Ok, ReadingState::Warning, ReadingState::Ok}));
    form.close();
    EXPECT_FALSE(form.session.isPolling());
    // Closing the window stopped the port but added no state change.
    EXPECT_EQ(states.size(), 3u);
}

// What assistive technology hears of the reading box: one event a reading
// with the reading as its text, and a new description when the state or
// whether the reading is current changes.
struct HeardEvent {
    QAccessible::Event type;
    QString text; // the text inserted, or the description
};

// Globals, because installUpdateHandler takes a plain function pointer that can carry no context.
std::vector<HeardEvent> heard;
QObject* listenedTo = nullptr;

void hear(QAccessibleEvent* event)
{
    // Only events for the reading box are recorded; every other widget's events are ignored.
    if (event->object() != listenedTo)
        return;
    switch (event->type()) {
    case QAccessible::TextUpdated:
        heard.push_back({event->type(), static_cast<QAccessibleTextUpdateEvent*>(event)->textInserted()});
        break;
    case QAccessible::ValueChanged:
        heard.push_back({event->type(), static_cast<QAccessibleValueChangeEvent*>(event)->value().toString()});
        break;
    case QAccessible::DescriptionChanged:
    // A name change is recorded with the current description; the test then rejects it as an
    // unexpected event, because the name must not change.
    case QAccessible::NameChanged:
        heard.push_back({event->type(), event->accessibleInterface()->text(QAccessible::Description)});
        break;
    default:
        break;
    }
}

class Form1Accessible : public Form1Reading {
protected:
    void SetUp() override
    {
        Form1Reading::SetUp();
        // Qt's plain platform accessibility is switched on so that widgets send their events even
        // without a screen reader.
        QPlatformAccessibility* platform = QGuiApplicationPrivate::platform_integration->accessibility();
        ASSERT_NE(platform, nullptr);
        platform->setActive(true);
        ASSERT_TRUE(QAccessible::isActive());
        listenedTo = form.Text3;
        heard.clear();
        // The earlier handler is kept and put back in TearDown, so later tests see Qt's handler
        // again.
        previous_ = QAccessible::installUpdateHandler(hear);
    }
    void TearDown() override
    {
        QAccessible::installUpdateHandler(previous_);
        listenedTo = nullptr;
        QGuiApplicationPrivate::platform_integration->accessibility()->setActive(false);
    }

    QAccessible::UpdateHandler previous_ = nullptr;
};

TEST_F(Form1Accessible, TheReadingBoxIsNamedAndTellsEachReadingAndItsState)
{
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(form.Text3);
    ASSERT_NE(box, nullptr);
    // The accessible name differs from the greeting shown in the box.
    EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("Temperature"));
    EXPECT_EQ(form.Text3->text(), QStringLiteral("Teplota")); // what it shows stays
    EXPECT_TRUE(box->text(QAccessible::Description).contains(QStringLiteral("latest reading")))
        << box->text(QAccessible::Description).toStdString();

    Thresholds t;
    t.warning = parseAlertRange(u"~:30").range;
    form.session.setThresholds(t);
    int readings = 0;
    QObject::connect(&form.session, &ReadingSession::reading, &form, [&] { ++readings; });
    form.Command1->click();
    ASSERT_TRUE(form.session.isPolling());

    struct Step {
        const char* name;
        QByteArray frame;            // empty: the sensor hangs up
        const char* description;     // in the new description; none: unchanged
    };
    // Covers a first state, a repeat in the same state, a change of state, a repeated reading and
    // a loss; only the first, third and fifth should bring a new description.
    const Step steps[] = {
        {"FirstReadingIsJudgedOk", SimulatedSensor::frameFor(20.0) + '\n', "ok since"},
        {"AnotherInTheSameState", SimulatedSensor::frameFor(21.5) + '\n', nullptr},
        {"PastTheWarningThreshold", kFrame38, "is above the warning threshold ~:30"},
        {"TheSameReadingAgain", kFrame38, nullptr},
        {"NoLongerCurrent", {}, "Not current since"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Events are counted per step, and the description is remembered so an unchanged one can
        // be checked.
        heard.clear();
        const QString description = box->text(QAccessible::Description);
        if (step.frame.isEmpty()) {
            sensor.hangUp();
            ASSERT_TRUE(QTest::qWaitFor([&] { return form.readingIsStale(); }, 3000));
        } else {
            const int before = readings;
            ASSERT_TRUE(sensor.send(step.frame));
            ASSERT_TRUE(QTest::qWaitFor([&] { return readings == before + 1; }, 3000));
        }
        // The state is judged after the reading arrives, so the description event may come a
        // moment later.
        QTest::qWait(50); // a state judged after the reading
        std::vector<QString> texts;
        std::vector<QString> descriptions;
        for (const HeardEvent& e : heard) {
            if (e.type == QAccessible::DescriptionChanged)
                descriptions.push_back(e.text);
            else if (e.type == QAccessible::TextUpdated || e.type == QAccessible::ValueChanged)
                texts.push_back(e.text);
            else
                ADD_FAILURE() << "event " << e.type;
        }
        if (step.frame.isEmpty()) {
            EXPECT_TRUE(texts.empty());
        } else {
            // One event for the reading, with the reading.
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts.front(), form.Text3->text());
            // The one text event carries the reading shown, and the accessible value matches it.
            EXPECT_EQ(box->text(QAccessible::Value), form.Text3->text());
        }
        if (!step.description) {
            // The message is built only on failure, which here means the vector is not empty, so
            // front() is safe to call.
            EXPECT_TRUE(descriptions.empty()) << descriptions.front().toStdString();
            EXPECT_EQ(box->text(QAccessible::Description), description);
            continue;
        }
        ASSERT_EQ(descriptions.size(), 1u);
        EXPECT_EQ(descriptions.front(), box->text(QAccessible::Description));
        EXPECT_TRUE(descriptions.front().contains(QLatin1String(step.description)))
            << descriptions.front().toStdString();
        // Each new description still contains the general part that describes the box.
        EXPECT_TRUE(descriptions.front().contains(QStringLiteral("latest reading")));
    }
}

TEST(Thermometer, IconIsGreenWithAFilledBulb)
{
    // A 32-pixel icon. The pixel sampled near the bottom centre must be clearly green, and a
    // corner must be fully transparent.
    const QImage icon = drawThermometer(32);
    const QColor bulb = icon.pixelColor(16, 25);
    EXPECT_GT(bulb.green(), bulb.red() + 40);
    EXPECT_GT(bulb.green(), bulb.blue() + 40);
    EXPECT_EQ(icon.pixelColor(2, 2).alpha(), 0);
}

// The real binary.
class Program : public testing::Test, protected testsupport::ProgramRun {
protected:
    Program()
        : ProgramRun(QStringLiteral(ZELVITOR_BINARY))
    {
    }
    // The environment must be set before ProgramRun::start launches the process.
    void start(const QStringList& args, const QProcessEnvironment& env)
    {
        program.setProcessEnvironment(env);
        ProgramRun::start(args);
    }
    static QProcessEnvironment offscreen()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform needs no display, so the window starts anywhere the tests run.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }
};

TEST_F(Program, WindowStartsAndEndsOnTerminate)
{
    for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("--demo")}}) {
        start(args, offscreen());
        // Still running after 700 ms shows the program did not quit on start, with or without
        // --demo.
        EXPECT_FALSE(program.waitForFinished(700)) << errors().toStdString();
        ::kill(pid_t(program.processId()), SIGTERM);
        // QProcess reports a process killed by a signal as a crash, so NormalExit with code 0
        // means the program caught SIGTERM and quit by itself.
        ASSERT_TRUE(program.waitForFinished(5000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << errors().toStdString();
    }
}

TEST_F(Program, WithoutADisplayGivesQtsReasonAndTheHint)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // xcb with no DISPLAY cannot connect, so the program must end with code 1 instead of crashing.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    start({}, env);
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "crashed instead of saying so";
    EXPECT_EQ(program.exitCode(), 1);
    const QString err = errors();
    // Qt's own words first ("could not connect to display"), then what to do.
    EXPECT_TRUE(err.contains(QStringLiteral("display"))) << err.toStdString();
    // The last line of stderr must point to the --console option.
    EXPECT_TRUE(err.trimmed().split(u'\n').last().contains(QStringLiteral("--console"))) << err.toStdString();
}

} // namespace
