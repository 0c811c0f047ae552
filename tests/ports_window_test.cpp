// The window's part of ports that come and go, on the offscreen platform:
// the port box's list of ports, "Reconnect automatically", and the reading
// greyed while the port is waited for or silent.
#include "qt_printers.h"
#include "replug.h"
#include "window.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

using namespace zelvitor;
using testsupport::ReplugDevice;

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

} // namespace
