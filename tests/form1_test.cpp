// The main window on the offscreen platform, and the program's start.
#include "programrun.h"
#include "qt_printers.h"
#include "thermometericon.h"
#include "window.h"

#include <QApplication>
#include <QDate>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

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

INSTANTIATE_TEST_SUITE_P(Table, Form1Layout,
                         testing::Values(ControlCase{"Text1", QRect(0, 0, 65, 19), "9600,n,8,1", Qt::AlignLeft},
                                         ControlCase{"Text2", QRect(72, 0, 17, 19), "2", Qt::AlignHCenter},
                                         ControlCase{"Command1", QRect(96, 0, 129, 17), "Open", {}},
                                         ControlCase{"Text3", QRect(0, 24, 225, 53), "Teplota", Qt::AlignHCenter}),
                         [](const auto& info) { return std::string(info.param.name); });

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
    EXPECT_EQ(font.families().value(0), QStringLiteral("Comic Sans MS"));
    EXPECT_EQ(font.families().value(1), QStringLiteral("Comic Neue"));
    EXPECT_FALSE(form.session.isPolling());
    EXPECT_FALSE(form.session.isPortOpen());
}

TEST(Form1Window, TabOrderStartsAtOpenWhichHasTheFocus)
{
    Form1 form;
    form.Form_Load();
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(QApplication::focusWidget(), form.Command1);
    QWidget* const order[] = {form.Command1, form.Text2, form.Text1, form.Text3, form.Command1};
    for (int i = 0; i + 1 < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i + 1]) << "after " << order[i]->objectName().toStdString();
    }
}

TEST(Form1Window, LoadCentresTheWindowOnTheWholeScreen)
{
    Form1 form;
    form.move(3, 5);
    form.Form_Load();
    const QRect screen = form.screen()->geometry();
    const QRect outer = form.frameGeometry();
    EXPECT_LE(std::abs(outer.center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(outer.center().y() - screen.center().y()), 1);
}

// A window with its port box pointing at a simulated sensor.
class Form1Reading : public testing::Test {
protected:
    void SetUp() override
    {
        form.Text2->setText(sensor.devicePath());
        form.show();
    }
    bool showsSoon(const QString& text) { return QTest::qWaitFor([&] { return form.Text3->text() == text; }, 3000); }

    SimulatedSensor sensor;
    Form1 form;
};

TEST_F(Form1Reading, OpenShowsTheReadingsTheSensorSends)
{
    // Run once more by ctest under a Czech locale, which expects a comma.
    const QString sign = qEnvironmentVariable("ZELVITOR_EXPECT_DECIMAL", QStringLiteral("."));
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    ASSERT_TRUE(form.session.isPolling());
    ASSERT_TRUE(sensor.send("200000100000001\r\n"));
    EXPECT_TRUE(showsSoon(QStringLiteral("38") + sign + QStringLiteral("3 \u00B0C"))) << form.Text3->text().toStdString();
    ASSERT_TRUE(sensor.send("012045067089001"));
    EXPECT_TRUE(showsSoon(QStringLiteral("-1032") + sign + QStringLiteral("19 \u00B0C")))
        << form.Text3->text().toStdString();
    EXPECT_EQ(form.reportCount(), 0);
}

TEST_F(Form1Reading, TextThatIsNoFrameChangesNothingAndTypedTextIsOverwritten)
{
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    ASSERT_TRUE(sensor.send("20000010000000\r\nhello\r\n200000100000001200000100000001\r\n"));
    QTest::qWait(150);
    EXPECT_EQ(form.Text3->text(), QStringLiteral("Teplota"));
    form.Text3->setText(QStringLiteral("typed by the user"));
    ASSERT_TRUE(sensor.send("300000300000001\n"));
    EXPECT_TRUE(showsSoon(QStringLiteral("-68.09 \u00B0C"))) << form.Text3->text().toStdString();
    EXPECT_EQ(form.reportCount(), 0);
}

TEST_F(Form1Reading, FailedOpenReportsOnceAndLeavesPollingOff)
{
    // A device certain not to exist: a name in a folder made for the test.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString missing = folder.filePath(QStringLiteral("ttyUSB0"));
    form.Text2->setText(missing);
    QSignalSpy reported(&form, &Form1::reported);
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    EXPECT_EQ(reported.size(), 1);
    EXPECT_TRUE(form.lastReport().contains(missing)) << form.lastReport().toStdString();
    EXPECT_FALSE(form.session.isPolling());
    EXPECT_FALSE(form.session.isPortOpen());

    // A second failure does not stack a second box on the first.
    form.Text1->setText(QStringLiteral("9600,n,8"));
    form.Command1->click();
    QApplication::processEvents();
    EXPECT_EQ(reported.size(), 2);
    const auto boxes = form.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.first()->isVisible());
    EXPECT_TRUE(boxes.first()->text().contains(QStringLiteral("\"9600,n,8\""))) << boxes.first()->text().toStdString();
}

TEST_F(Form1Reading, ClosingStopsPollingAndClosesThePort)
{
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    ASSERT_TRUE(form.session.isPortOpen());
    form.close();
    EXPECT_FALSE(form.session.isPolling());
    EXPECT_FALSE(form.session.isPortOpen());
}

TEST_F(Form1Reading, LostPortReportsOnceAndTheWindowGoesOn)
{
    QSignalSpy reported(&form, &Form1::reported);
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    ASSERT_TRUE(sensor.send("200000100000001\n"));
    ASSERT_TRUE(showsSoon(QStringLiteral("38.3 \u00B0C")) || showsSoon(QStringLiteral("38,3 \u00B0C")));
    sensor.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reported.isEmpty(); }, 3000));
    QTest::qWait(300);
    EXPECT_EQ(reported.size(), 1);
    EXPECT_TRUE(form.lastReport().contains(sensor.devicePath())) << form.lastReport().toStdString();
    EXPECT_FALSE(form.session.isPolling());
    EXPECT_FALSE(form.session.isPortOpen());
    EXPECT_TRUE(form.isVisible());

    // Once the device is back the user can open again.
    SimulatedSensor back;
    form.findChild<QMessageBox*>()->close();
    form.Text2->setText(back.devicePath());
    form.Command1->click();
    EXPECT_TRUE(form.session.isPolling());
    ASSERT_TRUE(back.send("300000300000001\n"));
    EXPECT_TRUE(showsSoon(QStringLiteral("-68.09 \u00B0C")) || showsSoon(QStringLiteral("-68,09 \u00B0C")));
}

TEST_F(Form1Reading, AReadingThatIsNoLongerCurrentIsGreyedWithSinceWhenAndWhy)
{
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
    EXPECT_EQ(textColour(), QApplication::palette().color(QPalette::Disabled, QPalette::Text));
    const QString tip = form.Text3->toolTip();
    EXPECT_TRUE(tip.contains(QStringLiteral("Not current since ") + QDate::currentDate().toString(Qt::ISODate)))
        << tip.toStdString();
    EXPECT_TRUE(tip.contains(sensor.devicePath())) << tip.toStdString();

    SimulatedSensor back;
    form.Text2->setText(back.devicePath());
    form.Command1->click();
    ASSERT_TRUE(back.send("300000300000001\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.readingIsStale(); }, 3000));
    EXPECT_EQ(textColour(), normal);
    EXPECT_TRUE(form.Text3->toolTip().isEmpty());
}

TEST_F(Form1Reading, TheGreetingIsNotGreyedWhenNoReadingCameBeforeTheLoss)
{
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    sensor.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.session.isPolling(); }, 3000));
    EXPECT_FALSE(form.readingIsStale());
    EXPECT_EQ(form.Text3->text(), QStringLiteral("Teplota"));
}

TEST(Thermometer, IconIsGreenWithAFilledBulb)
{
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
    void start(const QStringList& args, const QProcessEnvironment& env)
    {
        program.setProcessEnvironment(env);
        ProgramRun::start(args);
    }
    static QProcessEnvironment offscreen()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }
};

TEST_F(Program, WindowStartsAndEndsOnTerminate)
{
    for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("--demo")}}) {
        start(args, offscreen());
        EXPECT_FALSE(program.waitForFinished(700)) << errors().toStdString();
        ::kill(pid_t(program.processId()), SIGTERM);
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
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    start({}, env);
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "crashed instead of saying so";
    EXPECT_EQ(program.exitCode(), 1);
    const QString err = errors();
    // Qt's own words first ("could not connect to display"), then what to do.
    EXPECT_TRUE(err.contains(QStringLiteral("display"))) << err.toStdString();
    EXPECT_TRUE(err.trimmed().split(u'\n').last().contains(QStringLiteral("--console"))) << err.toStdString();
}

} // namespace
