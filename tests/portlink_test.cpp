// The opening and closing sequence and the poll, in process, on a
// pseudo-terminal.
#include "qt_printers.h"
#include "serial.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace zelvitor;

namespace {

class Link : public testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(&link.Timer1, &PollTimer::timeout, [this] { takes << link.takeBursts(); });
    }
    SimulatedSensor sensor;
    PortLink link;
    QStringList takes;
};

TEST_F(Link, OpeningPassesTheSettingsAsTypedAndStartsPolling)
{
    link.open(QStringLiteral(" 9600 , n , 8 , 1 "), sensor.devicePath());
    EXPECT_EQ(link.com.settings(), QStringLiteral(" 9600 , n , 8 , 1 "));
    EXPECT_EQ(link.com.deviceName(), sensor.devicePath());
    EXPECT_TRUE(link.com.portOpen());
    EXPECT_TRUE(link.Timer1.isEnabled());
    ASSERT_TRUE(sensor.send(" 200000100000001 "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !takes.isEmpty(); }, 3000));
    EXPECT_EQ(takes, QStringList{QStringLiteral("200000100000001")});
}

TEST_F(Link, PortNumberTextSelectsTheNumberedDevice)
{
    // A number near the highest: its device (/dev/ttyS32765) exists on no
    // machine, so the opening fails the same way everywhere.
    try {
        link.open(QStringLiteral("9600,n,8,1"), QStringLiteral("32765.5"));
        FAIL() << "opened";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.kind(), SerialError::Kind::NoSuchDevice) << e.what();
    }
    EXPECT_EQ(link.com.commPort(), 32766);
    EXPECT_EQ(link.com.deviceName(), deviceForPortNumber(32766));
}

// A device path certain not to exist: a name in a folder made for the test.
constexpr const char* kMissing = "<missing>";

struct FailingStep {
    const char* name;
    const char16_t* settings;
    const char16_t* port; // nullptr: the sensor; u"<missing>": a path certain not to exist
    SerialError::Kind kind;
    friend void PrintTo(const FailingStep& c, std::ostream* os) { *os << c.name; }
};

class LinkFailingStep : public Link, public testing::WithParamInterface<FailingStep> {};

TEST_P(LinkFailingStep, EndsTheSequenceWithPollingOff)
{
    const FailingStep& c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QString port = c.port ? QString::fromUtf16(c.port) : sensor.devicePath();
    if (port == QLatin1String(kMissing))
        port = folder.filePath(QStringLiteral("ttyUSB0"));
    try {
        link.open(QString::fromUtf16(c.settings), port);
        FAIL() << "opened";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
    EXPECT_FALSE(link.com.portOpen());
    EXPECT_FALSE(link.Timer1.isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkFailingStep,
    testing::Values(FailingStep{"Settings", u"9600,n,8,9", nullptr, SerialError::Kind::InvalidSettings},
                    FailingStep{"PortNumberOverflow", u"9600,n,8,1", u"70000", SerialError::Kind::InvalidPortNumber},
                    FailingStep{"PortName", u"9600,n,8,1", u"COM3", SerialError::Kind::InvalidPortNumber},
                    FailingStep{"Opening", u"9600,n,8,1", u"<missing>", SerialError::Kind::NoSuchDevice}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Link, ClosingStopsPollingAndClosesOnlyAnOpenPort)
{
    link.close(); // never opened: nothing to do
    EXPECT_FALSE(link.com.portOpen());
    link.open(QStringLiteral("9600,n,8,1"), sensor.devicePath());
    link.close();
    EXPECT_FALSE(link.Timer1.isEnabled());
    EXPECT_FALSE(link.com.portOpen());
    ASSERT_TRUE(sensor.send("200000100000001\n"));
    QTest::qWait(100);
    EXPECT_TRUE(takes.isEmpty());
}

TEST_F(Link, SecondOpenRunsTheSequenceAgainOnTheOpenPort)
{
    link.open(QStringLiteral("9600,n,8,1"), sensor.devicePath());
    link.open(QStringLiteral("19200,n,8,1"), sensor.devicePath());
    EXPECT_TRUE(link.com.portOpen());
    EXPECT_EQ(link.com.settings(), QStringLiteral("19200,n,8,1"));
    ASSERT_TRUE(sensor.send("200000100000001\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !takes.isEmpty(); }, 3000));
}

TEST_F(Link, IdlePortDoesNotTick)
{
    int ticks = 0;
    QObject::connect(&link.Timer1, &PollTimer::timeout, [&] { ++ticks; });
    link.open(QStringLiteral("9600,n,8,1"), sensor.devicePath());
    QTest::qWait(200);
    EXPECT_EQ(ticks, 0);
}

TEST_F(Link, LossStopsPollingAndKeepsWhatArrivedBefore)
{
    QSignalSpy lost(&link, &PortLink::lost);
    link.open(QStringLiteral("9600,n,8,1"), sensor.devicePath());
    link.setQuietGap(60000);
    ASSERT_TRUE(sensor.send("200000100000001"));
    QTest::qWait(50);
    sensor.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lost.isEmpty(); }, 3000));
    QTest::qWait(100);
    EXPECT_EQ(lost.size(), 1);
    EXPECT_FALSE(link.Timer1.isEnabled());
    EXPECT_FALSE(link.com.portOpen());
    EXPECT_EQ(link.takeBursts(), QStringList{QStringLiteral("200000100000001")});
}

} // namespace
