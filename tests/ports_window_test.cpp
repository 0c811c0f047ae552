// The window's part of ports that come and go, on the offscreen platform:
// the port box's list of ports, "Reconnect automatically", the reading
// greyed while the port is waited for or silent, and what happens by itself
// (the port, the broker) told without a box.
#include "mqttbroker.h"
#include "qt_printers.h"
#include "replug.h"
#include "window.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

using namespace zelvitor;
using testsupport::ReplugDevice;
using testsupport::TestBroker;

namespace {

// The context menu the box shows now (it is made on request).
QMenu* requestMenu(QWidget* box, const QString& name)
{
    emit box->customContextMenuRequested(QPoint(2, 2));
    QMenu* menu = box->findChild<QMenu*>(name);
    if (menu) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
    }
    return menu;
}

QList<QAction*> entriesAfterTheLastSeparator(QMenu* menu)
{
    QList<QAction*> entries;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            entries.clear();
        else
            entries << a;
    }
    return entries;
}

TEST(PortBoxMenu, ListsTheDetectedPortsAfterTheStandardEntriesAndPutsTheChosenPathInTheBox)
{
    Form1 form;
    form.show();
    PortListing usb;
    usb.device = QStringLiteral("/dev/ttyUSB0");
    usb.product = QStringLiteral("FT232R USB UART");
    usb.manufacturer = QStringLiteral("Black & Decker");
    usb.stableName = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    PortListing onboard;
    onboard.device = QStringLiteral("/dev/ttyS0");
    PortMenu::attach(form.Text2)->setSource([&] { return QList<PortListing> {onboard, usb}; });

    QMenu* menu = requestMenu(form.Text2, QStringLiteral("portBoxMenu"));
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> all = menu->actions();
    ASSERT_GT(all.size(), 3);
    EXPECT_TRUE(all.first()->text().contains(QStringLiteral("Undo"))) << all.first()->text().toStdString();
    const QList<QAction*> ports = entriesAfterTheLastSeparator(menu);
    ASSERT_EQ(ports.size(), 2);
    EXPECT_EQ(ports[0]->text(), QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(ports[1]->text(), QStringLiteral("/dev/ttyUSB0 \u2014 FT232R USB UART (Black && Decker)"));
    EXPECT_EQ(ports[1]->toolTip(), usb.stableName);
    ports[1]->trigger();
    EXPECT_EQ(form.Text2->text(), QStringLiteral("/dev/ttyUSB0"));
    menu->close();
}

TEST(PortBoxMenu, SaysSoWhenThereAreNoPorts)
{
    Form1 form;
    form.show();
    PortMenu::attach(form.Text2)->setSource([] { return QList<PortListing> {}; });
    QMenu* menu = requestMenu(form.Text2, QStringLiteral("portBoxMenu"));
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> entries = entriesAfterTheLastSeparator(menu);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("No serial ports found"));
    EXPECT_FALSE(entries[0]->isEnabled());
    menu->close();
}

// A window reading a device that can be unplugged.
class WindowReconnect : public testing::Test {
protected:
    void SetUp() override
    {
        form.Text2->setText(device.link());
        form.show();
    }
    bool showsSoon(const QString& text)
    {
        return QTest::qWaitFor([&] { return form.Text3->text() == text; }, 5000);
    }
    ReplugDevice device;
    Form1 form;
};

TEST_F(WindowReconnect, TheReadingMenuTurnsReconnectingOnAndOff)
{
    QAction* action = addReconnectAction(form);
    QMenu* menu = requestMenu(form.Text3, QStringLiteral("readingMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->actions().contains(action));
    EXPECT_EQ(action->text(), QStringLiteral("Reconnect automatically"));
    EXPECT_TRUE(action->isCheckable());
    EXPECT_FALSE(action->isChecked());
    action->trigger();
    EXPECT_TRUE(form.session.reconnect());
    action->trigger();
    EXPECT_FALSE(form.session.reconnect());
    menu->close();
}

TEST_F(WindowReconnect, TheReadingIsGreyWhileThePortIsWaitedForAndCurrentOnceItReadsAgain)
{
    form.session.setReconnect(true);
    device.plug();
    form.Command1->click();
    ASSERT_TRUE(device.sensor()->send("200000100000001\r\n"));
    ASSERT_TRUE(showsSoon(QStringLiteral("38.3 \u00B0C")));
    EXPECT_FALSE(form.readingIsStale());

    device.unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.lastReport().startsWith(QStringLiteral("waiting for")); }, 5000))
        << form.lastReport().toStdString();
    EXPECT_TRUE(form.readingIsStale());
    EXPECT_TRUE(form.Text3->toolTip().startsWith(QStringLiteral("Not current since"))) << form.Text3->toolTip().toStdString();

    device.plug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.session.isPolling(); }, 5000));
    EXPECT_EQ(form.lastReport(), QStringLiteral("reading %1 again").arg(device.link()));
    ASSERT_TRUE(device.sensor()->send("100000067000003\r\n"));
    ASSERT_TRUE(showsSoon(QStringLiteral("2.13 \u00B0C")));
    EXPECT_FALSE(form.readingIsStale());
    // Lost, waiting, reading again: one message each.
    EXPECT_EQ(form.reportCount(), 3);
}

TEST_F(WindowReconnect, SilenceGreysTheReadingAndSaysSinceWhen)
{
    form.session.setSilenceLimit(300);
    SimulatedSensor& sensor = device.plug();
    form.Command1->click();
    ASSERT_TRUE(sensor.send("200000100000001\r\n"));
    ASSERT_TRUE(showsSoon(QStringLiteral("38.3 \u00B0C")));
    const QString since = QDateTime::fromMSecsSinceEpoch(form.session.lastReading()->timeUtcMs)
                              .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.readingIsStale(); }, 3000));
    EXPECT_EQ(form.Text3->toolTip(), QStringLiteral("No reading since %1").arg(since));
    EXPECT_EQ(form.reportCount(), 0) << "silence is shown, not a message box";
    ASSERT_TRUE(sensor.send("100000067000003\r\n"));
    ASSERT_TRUE(showsSoon(QStringLiteral("2.13 \u00B0C")));
    EXPECT_FALSE(form.readingIsStale());
    EXPECT_TRUE(form.Text3->toolTip().isEmpty());
}

// An unattended screen: whatever happens by itself is told without a box
// that waits for a click, as a line on standard error, in the reading box's
// tooltip while it is a problem, and as one desktop notification.
class Unattended : public testing::Test {
protected:
    struct Told {
        QString title;
        QString message;
        bool problem = true;
        QString toolTip; // the reading box's, as it was told
    };

    void SetUp() override
    {
        ASSERT_NE(err, nullptr);
        form.setErrorStream(err);
        QObject::connect(&form, &Form1::told, [this](const QString& title, const QString& message, bool problem) {
            told.push_back({title, message, problem, form.Text3->toolTip()});
        });
        // A modal box at any moment, not only where the test looks.
        QObject::connect(&watch, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modalSeen << modal->windowTitle();
        });
        watch.start(10);
        form.Text2->setText(device.link());
        form.session.setReconnect(true);
        form.show();
    }
    void TearDown() override
    {
        if (err)
            std::fclose(err);
    }
    QString errorLines()
    {
        std::fflush(err);
        std::rewind(err);
        QByteArray all;
        char chunk[4096];
        while (const size_t n = std::fread(chunk, 1, sizeof chunk, err))
            all.append(chunk, qsizetype(n));
        std::fseek(err, 0, SEEK_END);
        return QString::fromLocal8Bit(all);
    }
    bool toldSoon(const QString& title, int atLeast = 1)
    {
        return QTest::qWaitFor([&] { return count(title) >= atLeast; }, 10000);
    }
    int count(const QString& title) const
    {
        return int(std::count_if(told.begin(), told.end(), [&](const Told& t) { return t.title == title; }));
    }

    std::FILE* err = std::tmpfile();
    ReplugDevice device;
    Form1 form;
    std::vector<Told> told;
    QStringList modalSeen;
    QTimer watch;
};

TEST_F(Unattended, PortAndBrokerEventsAreToldWithoutABox)
{
    if (QStandardPaths::findExecutable(QStringLiteral("mosquitto")).isEmpty())
        GTEST_SKIP() << "needs mosquitto (Debian package mosquitto; scripts/setup.sh installs it)";
    TestBroker broker;
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    MqttSettings settings;
    settings.broker = *parseBrokerAddress(QStringLiteral("mqtt://127.0.0.1:%1/zt/w").arg(broker.port()), &error);
    settings.discovery = false;
    Outputs outputs(form.session, [&](Outputs::Kind kind, Severity severity, const QString& m) {
        showOutputMessage(form, kind, severity, m);
    });
    ASSERT_TRUE(outputs.addMqtt(settings));
    outputs.connectMqtt();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outputs.mqtt()->isConnected(); }, 10000));

    device.plug();
    form.Command1->click();
    ASSERT_TRUE(device.sensor()->send("200000100000001\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Text3->text() == QStringLiteral("38.3 \u00B0C"); }, 5000));

    device.unplug();
    ASSERT_TRUE(toldSoon(QStringLiteral("Waiting for the port")));
    device.plug();
    ASSERT_TRUE(toldSoon(QStringLiteral("Reading again")));
    broker.stop();
    ASSERT_TRUE(toldSoon(QStringLiteral("MQTT broker")));
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    ASSERT_TRUE(toldSoon(QStringLiteral("MQTT broker"), 2));
    QTest::qWait(100); // a box opened after the last one told is seen too

    struct Event {
        const char* name;
        QString title;
        int index; // among the ones of this title
        QString says;
        bool problem;
    };
    const QString port = device.link();
    const std::vector<Event> events{
        {"lost with reconnect", QStringLiteral("Port lost"), 0, port, true},
        {"waiting", QStringLiteral("Waiting for the port"), 0, QStringLiteral("waiting for %1").arg(port), true},
        {"reading again", QStringLiteral("Reading again"), 0, QStringLiteral("reading %1 again").arg(port), false},
        {"broker lost", QStringLiteral("MQTT broker"), 0, QStringLiteral("Lost the connection to the MQTT broker"),
         true},
        {"broker back", QStringLiteral("MQTT broker"), 1, QStringLiteral("answers again"), false},
    };
    const QString lines = errorLines();
    for (const Event& e : events) {
        SCOPED_TRACE(e.name);
        std::vector<Told> ofTitle;
        for (const Told& t : told)
            if (t.title == e.title)
                ofTitle.push_back(t);
        ASSERT_GT(ofTitle.size(), size_t(e.index));
        const Told& t = ofTitle[size_t(e.index)];
        EXPECT_TRUE(t.message.contains(e.says)) << t.message.toStdString();
        EXPECT_EQ(t.problem, e.problem);
        // One notification and one line each.
        EXPECT_EQ(std::count_if(told.begin(), told.end(), [&](const Told& o) { return o.message == t.message; }), 1);
        EXPECT_EQ(lines.count(QStringLiteral("zelvitor: %1\n").arg(t.message)), 1) << lines.toStdString();
        // A problem is in the tooltip while it holds; good news takes the
        // problem's line away.
        if (e.problem) {
            EXPECT_TRUE(t.toolTip.contains(t.message)) << t.toolTip.toStdString();
        }
    }
    EXPECT_FALSE(form.Text3->toolTip().contains(QStringLiteral("waiting for"))) << form.Text3->toolTip().toStdString();
    EXPECT_FALSE(form.Text3->toolTip().contains(QStringLiteral("Lost the connection")))
        << form.Text3->toolTip().toStdString();
    EXPECT_EQ(modalSeen, QStringList{}) << "no box waits for a click on an unattended screen";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A broker that is down when the window starts is told the same way, and
// Open stays free to press.
TEST_F(Unattended, ABrokerDownAtStartLeavesOpenFree)
{
    if (QStandardPaths::findExecutable(QStringLiteral("mosquitto")).isEmpty())
        GTEST_SKIP() << "needs mosquitto (Debian package mosquitto; scripts/setup.sh installs it)";
    TestBroker broker;
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    broker.stop(); // its port is known and nothing listens there
    MqttSettings settings;
    settings.broker = *parseBrokerAddress(QStringLiteral("mqtt://127.0.0.1:%1/zt/d").arg(broker.port()), &error);
    settings.discovery = false;
    Outputs outputs(form.session, [&](Outputs::Kind kind, Severity severity, const QString& m) {
        showOutputMessage(form, kind, severity, m);
    });
    ASSERT_TRUE(outputs.addMqtt(settings));
    auto* records = new FormRecords(form, outputs);
    startOutputs(form, outputs, *records, Options{});
    ASSERT_TRUE(toldSoon(QStringLiteral("MQTT broker")));
    EXPECT_TRUE(told.front().message.startsWith(QStringLiteral("Cannot reach the MQTT broker")))
        << told.front().message.toStdString();
    EXPECT_TRUE(form.Text3->toolTip().contains(told.front().message));
    EXPECT_TRUE(errorLines().contains(told.front().message));
    EXPECT_EQ(modalSeen, QStringList{});
    EXPECT_EQ(form.findChild<QMessageBox*>(QStringLiteral("startNote")), nullptr) << "no problem when it started";
}

// Open pressed on a missing port is answered with a box: the user is there.
TEST_F(Unattended, AFailedOpenIsStillAnsweredWithABox)
{
    form.session.setReconnect(false);
    form.Command1->click();
    auto* box = form.findChild<QMessageBox*>(QStringLiteral("errorBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), box);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Cannot open the port"));
    EXPECT_TRUE(told.empty());
    box->close();
}

} // namespace
