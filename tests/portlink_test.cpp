// The opening and closing sequence and the poll, in process, on a
// pseudo-terminal.
#include "qt_printers.h"
#include "serial.h"
#include "serial_printers.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace zelvitor;

namespace {

class Link : public testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(&link, &PortLink::tick, [this] { takes << link.takeBursts(); });
    }
    SimulatedSensor sensor;
    PortLink link;
    QStringList takes;
};

TEST_F(Link, OpeningPassesTheSettingsAsTypedAndStartsPolling)
{
    link.open(QStringLiteral(" 9600 , n , 8 , 1 "), sensor.devicePath());
    EXPECT_EQ(link.settings(), QStringLiteral(" 9600 , n , 8 , 1 "));
    EXPECT_EQ(link.port().device(), sensor.devicePath());
    EXPECT_TRUE(link.portOpen());
    EXPECT_TRUE(link.isPolling());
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
    EXPECT_EQ(link.port().number(), 32766);
    EXPECT_EQ(link.port().device(), deviceForPortNumber(32766));
}

// A device path certain not to exist: a name in a folder made for the test.
constexpr const char* kMissing = "<missing>";

struct FailingStep {
    const char* name;
    const char16_t* settings;
    const char16_t* port; // nullptr: the sensor; u"<missing>": a path certain not to exist
    SerialError::Kind kind;
    bool keepsReading; // from an open link: the port stays open and polling goes on
};

void PrintTo(const FailingStep& c, std::ostream* os)
{
    *os << c.name;
}

// The line speed the port runs at, read from the terminal's settings.
speed_t lineSpeed(const QString& device)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    termios t {};
    const bool ok = fd >= 0 && ::tcgetattr(fd, &t) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok ? ::cfgetispeed(&t) : speed_t(-1);
}

class LinkFailingStep : public Link, public testing::WithParamInterface<FailingStep> {
protected:
    void openWithTheStep()
    {
        const FailingStep& c = GetParam();
        QString port = c.port ? QString::fromUtf16(c.port) : sensor.devicePath();
        if (port == QLatin1String(kMissing))
            port = folder.filePath(QStringLiteral("ttyUSB0"));
        try {
            link.open(QString::fromUtf16(c.settings), port);
            ADD_FAILURE() << "opened";
        } catch (const SerialError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            message = shown(e);
        }
    }
    QTemporaryDir folder;
    QString message;
};

TEST_P(LinkFailingStep, FromAClosedLinkLeavesPollingOff)
{
    openWithTheStep();
    EXPECT_FALSE(link.portOpen());
    EXPECT_FALSE(link.isPolling());
}

TEST_P(LinkFailingStep, FromAReadingLinkKeepsAWorkingPortOrStopsPolling)
{
    const FailingStep& c = GetParam();
    link.open(QStringLiteral("9600,n,8,1"), sensor.devicePath());
    ASSERT_TRUE(sensor.send("200000100000001\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return takes.size() == 1; }, 3000));

    openWithTheStep();
    EXPECT_EQ(link.portOpen(), c.keepsReading);
    EXPECT_EQ(link.isPolling(), c.keepsReading) << "polling must be on exactly while a port is open";
    if (!c.keepsReading)
        return;
    EXPECT_TRUE(message.contains(QStringLiteral("Reading goes on from %1 with the settings \"9600,n,8,1\"")
                                     .arg(sensor.devicePath())))
        << message.toStdString();
    // Settings the port refused part-way are rolled back to those in effect.
    EXPECT_EQ(lineSpeed(sensor.devicePath()), speed_t(B9600));
    ASSERT_TRUE(sensor.send("300000300000001\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return takes.size() == 2; }, 3000)) << "the port stopped reading";
    EXPECT_EQ(takes.last(), QStringLiteral("300000300000001"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkFailingStep,
    testing::Values(
        FailingStep{"SettingsText", u"9600,x,8,1", nullptr, SerialError::Kind::InvalidSettings, true},
        FailingStep{"SettingsTheDeviceRefuses", u"19200,e,8,1", nullptr, SerialError::Kind::InvalidSettings, true},
        FailingStep{"PortNumberOverflow", u"9600,n,8,1", u"70000", SerialError::Kind::InvalidPortNumber, true},
        FailingStep{"PortName", u"9600,n,8,1", u"COM3", SerialError::Kind::InvalidPortNumber, true},
        FailingStep{"OpeningAnotherDevice", u"9600,n,8,1", u"<missing>", SerialError::Kind::NoSuchDevice,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Link, BlanksAroundADevicePathAreIgnored)
{
    link.open(QStringLiteral("9600,n,8,1"), QStringLiteral(" \t") + sensor.devicePath() + QStringLiteral(" "));
    EXPECT_EQ(link.port().device(), sensor.devicePath());
    EXPECT_TRUE(link.portOpen());
}

struct PortTextCase {
    const char* name;
    const char16_t* text;
    const char16_t* says;
};

void PrintTo(const PortTextCase& c, std::ostream* os)
{
    *os << c.name;
}

class PortTextRefused : public testing::TestWithParam<PortTextCase> {};

TEST_P(PortTextRefused, SaysWhatIsWrongInTheUsersWords)
{
    try {
        PortAddress::parse(QString::fromUtf16(GetParam().text));
        FAIL() << "accepted";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.kind(), SerialError::Kind::InvalidPortNumber);
        EXPECT_TRUE(shown(e).contains(QString::fromUtf16(GetParam().says))) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortTextRefused,
    testing::Values(PortTextCase{"Letters", u"abc", u"\"abc\" is neither a port number nor a device path"},
                    PortTextCase{"ComName", u"COM3", u"is neither a port number nor a device path"},
                    PortTextCase{"Empty", u"", u"is neither a port number nor a device path"},
                    PortTextCase{"TooLarge", u"70000", u"\"70000\" is out of range: port numbers go from 1 to 32767"},
                    PortTextCase{"Zero", u"0", u"port numbers go from 1 to 32767"},
                    PortTextCase{"Negative", u"-1", u"port numbers go from 1 to 32767"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Link, ClosingStopsPollingAndClosesOnlyAnOpenPort)
{
    link.close(); // never opened: nothing to do
    EXPECT_FALSE(link.portOpen());
    link.open(QStringLiteral("9600,n,8,1"), sensor.devicePath());
    link.close();
    EXPECT_FALSE(link.isPolling());
    EXPECT_FALSE(link.portOpen());
    ASSERT_TRUE(sensor.send("200000100000001\n"));
    QTest::qWait(100);
    EXPECT_TRUE(takes.isEmpty());
}

TEST_F(Link, SecondOpenRunsTheSequenceAgainOnTheOpenPort)
{
    link.open(QStringLiteral("9600,n,8,1"), sensor.devicePath());
    link.open(QStringLiteral("19200,n,8,1"), sensor.devicePath());
    EXPECT_TRUE(link.portOpen());
    EXPECT_EQ(link.settings(), QStringLiteral("19200,n,8,1"));
    ASSERT_TRUE(sensor.send("200000100000001\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !takes.isEmpty(); }, 3000));
}

TEST_F(Link, IdlePortDoesNotTick)
{
    int ticks = 0;
    QObject::connect(&link, &PortLink::tick, [&] { ++ticks; });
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
    EXPECT_FALSE(link.isPolling());
    EXPECT_FALSE(link.portOpen());
    EXPECT_EQ(link.takeBursts(), QStringList{QStringLiteral("200000100000001")});
}

} // namespace
