#include "process.h"
#include "qt_printers.h"
#include "serial.h"
#include "serial_printers.h"

#include <QSerialPort>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

using namespace zelvitor;

namespace {

// Collects everything the control hands out until `expected` characters came.
QString takeUntil(CommControl& com, qsizetype expected, int timeoutMs = 3000)
{
    QString got;
    (void)QTest::qWaitFor(
        [&] {
            got += com.input();
            return got.size() >= expected;
        },
        timeoutMs);
    return got;
}

class CommControlOnPty : public testing::Test {
protected:
    void SetUp() override
    {
        com.setDevicePath(sensor.devicePath());
    }
    SimulatedSensor sensor;
    CommControl com;
};

TEST_F(CommControlOnPty, OpensWithTheDefaultSettingsAndTakesWhatArrived)
{
    EXPECT_FALSE(com.portOpen());
    EXPECT_EQ(com.settings(), QStringLiteral("9600,n,8,1"));
    com.setPortOpen(true);
    ASSERT_TRUE(com.portOpen());
    ASSERT_TRUE(sensor.send("200000100000001"));
    EXPECT_EQ(takeUntil(com, 15), QStringLiteral("200000100000001"));
    EXPECT_EQ(com.input(), QString()) << "a take removes what it returned";
}

TEST_F(CommControlOnPty, DataSentBeforeOpeningIsNotTaken)
{
    ASSERT_TRUE(sensor.send("stale-frame-000"));
    com.setPortOpen(true);
    QTest::qWait(50);
    EXPECT_EQ(com.input(), QString());
    ASSERT_TRUE(sensor.send("fresh"));
    EXPECT_EQ(takeUntil(com, 5), QStringLiteral("fresh"));
}

TEST_F(CommControlOnPty, EveryByteBecomesOneCharacter)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    com.setPortOpen(true);
    ASSERT_TRUE(sensor.send(all));
    const QString got = takeUntil(com, 256);
    ASSERT_EQ(got.size(), 256);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(got[b].unicode(), b);
}

TEST_F(CommControlOnPty, ClosesAndOpensAgain)
{
    com.setPortOpen(true);
    com.setPortOpen(true); // opening an open port changes nothing
    com.setPortOpen(false);
    EXPECT_FALSE(com.portOpen());
    com.setPortOpen(false);
    ASSERT_TRUE(sensor.send("while closed"));
    com.setPortOpen(true);
    ASSERT_TRUE(sensor.send("again"));
    EXPECT_EQ(takeUntil(com, 5), QStringLiteral("again"));
}

TEST_F(CommControlOnPty, SettingsWrittenWhileOpenApplyOrFailWithoutClosing)
{
    com.setPortOpen(true);
    com.setSettings(QStringLiteral("19200,o,8,2"));
    auto* port = com.findChild<QSerialPort*>(QStringLiteral("serialPort"));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->baudRate(), 19200);
    EXPECT_EQ(port->parity(), QSerialPort::OddParity);
    EXPECT_EQ(port->dataBits(), QSerialPort::Data8);
    EXPECT_EQ(port->stopBits(), QSerialPort::TwoStop);
    EXPECT_THROW(com.setSettings(QStringLiteral("19200,q,8,2")), SerialError);
    EXPECT_TRUE(com.portOpen());
    EXPECT_EQ(com.settings(), QStringLiteral("19200,o,8,2"));
}

TEST_F(CommControlOnPty, AnotherPortChosenWhileOpenClosesTheOpenOne)
{
    com.setPortOpen(true);
    SimulatedSensor other;
    com.setDevicePath(other.devicePath());
    EXPECT_FALSE(com.portOpen());
    com.setPortOpen(true);
    ASSERT_TRUE(other.send("other"));
    EXPECT_EQ(takeUntil(com, 5), QStringLiteral("other"));
}

TEST_F(CommControlOnPty, ASecondOpenOfTheSamePortIsBusy)
{
    com.setPortOpen(true);
    CommControl second;
    second.setDevicePath(sensor.devicePath());
    try {
        second.setPortOpen(true);
        FAIL() << "opened a port that is in use";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.kind(), SerialError::Kind::Busy) << e.what();
        EXPECT_TRUE(shown(e).contains(sensor.devicePath())) << e.what();
    }
    EXPECT_FALSE(second.portOpen());
}

TEST_F(CommControlOnPty, LosingTheDeviceClosesThePortAndReportsOnce)
{
    auto* port = com.findChild<QSerialPort*>(QStringLiteral("serialPort"));
    ASSERT_NE(port, nullptr);
    int rawErrors = 0;
    QObject::connect(port, &QSerialPort::errorOccurred, [&](QSerialPort::SerialPortError e) {
        if (e != QSerialPort::NoError)
            ++rawErrors;
    });
    QSignalSpy lost(&com, &CommControl::portLost);
    com.setPortOpen(true);
    ASSERT_TRUE(sensor.send("2000001"));
    QTest::qWait(30);
    sensor.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lost.isEmpty(); }, 3000));
    QTest::qWait(300); // a reporting loop would pile up here
    EXPECT_EQ(lost.size(), 1);
    EXPECT_LE(rawErrors, 2) << "the port was not closed on the first error";
    EXPECT_FALSE(com.portOpen());
    const QString message = shown(lost.first().first().value<SerialError>());
    EXPECT_TRUE(message.contains(sensor.devicePath())) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("Unknown error"))) << message.toStdString();
    EXPECT_EQ(com.input(), QStringLiteral("2000001")) << "what came before the loss is still taken";

    SimulatedSensor back;
    com.setDevicePath(back.devicePath());
    com.setPortOpen(true);
    ASSERT_TRUE(back.send("back"));
    EXPECT_EQ(takeUntil(com, 4), QStringLiteral("back"));
}

// The system's words in a loss are those of the control's own failed call:
// an error number another part of the program left behind (a broker that
// refused, a log folder that is missing) is no reason of the port's.
TEST_F(CommControlOnPty, ALossDoesNotBorrowAnErrorLeftByAnotherCall)
{
    QSignalSpy lost(&com, &CommControl::portLost);
    com.setPortOpen(true);
    sensor.hangUp();
    errno = ECONNREFUSED;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lost.isEmpty(); }, 3000));
    const QString message = shown(lost.first().first().value<SerialError>());
    EXPECT_TRUE(message.contains(QStringLiteral("the device went away"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QString::fromLocal8Bit(std::strerror(ECONNREFUSED)))) << message.toStdString();
}

// A device path certain not to exist, whatever devices the machine has: a
// name in a folder made for the test. Used where a table says kMissing.
constexpr const char* kMissing = "<missing>";

struct PortCase {
    const char* name;
    int number;
    const char* path; // used instead of the number when set
    SerialError::Kind kind;
    const char* mentions; // kMissing: the missing path
    friend void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }
};

class OpeningFails : public testing::TestWithParam<PortCase> {};

TEST_P(OpeningFails, WithOneClearMessage)
{
    const PortCase& c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString missing = folder.filePath(QStringLiteral("ttyUSB0"));
    const auto text = [&](const char* s) { return std::string_view(s) == kMissing ? missing : QString::fromUtf8(s); };
    CommControl com;
    try {
        if (c.path)
            com.setDevicePath(text(c.path));
        else
            com.setCommPort(std::int16_t(c.number));
        com.setPortOpen(true);
        FAIL() << "no error";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.kind(), c.kind) << e.what();
        EXPECT_TRUE(shown(e).contains(text(c.mentions))) << e.what();
        EXPECT_FALSE(shown(e).contains(QStringLiteral("Unknown error"))) << e.what();
    }
    EXPECT_FALSE(com.portOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpeningFails,
    testing::Values(PortCase{"PortZero", 0, nullptr, SerialError::Kind::InvalidPortNumber, "0 is not a valid port"},
                    PortCase{"NegativePort", -1, nullptr, SerialError::Kind::InvalidPortNumber, "-1"},
                    PortCase{"MissingPath", 0, kMissing, SerialError::Kind::NoSuchDevice, kMissing},
                    PortCase{"NotASerialDevice", 0, "/dev/null", SerialError::Kind::Failed, "/dev/null"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpeningFailsNoSuchDevice, ListsThePortsThatExist)
{
    SimulatedSensor sensor; // not listed: pseudo-terminals are not serial ports
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    CommControl com;
    com.setDevicePath(folder.filePath(QStringLiteral("ttyUSB0")));
    try {
        com.setPortOpen(true);
        FAIL();
    } catch (const SerialError& e) {
        EXPECT_TRUE(shown(e).contains(QStringLiteral("Serial ports on this computer"))
                    || shown(e).contains(QStringLiteral("No serial ports were found")))
            << e.what();
    }
}

// Which device a port number stands for, and how messages name it; nothing
// is opened, so the machine's own serial ports do not matter.
struct NumberCase {
    const char* name;
    std::int16_t number;
    const char* unixDevice;
    const char* windowsDevice;
    friend void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }
};

class PortNumberMapping : public testing::TestWithParam<NumberCase> {};

TEST_P(PortNumberMapping, NamesTheDeviceWithoutOpeningIt)
{
    const NumberCase& c = GetParam();
#ifdef Q_OS_WIN
    const QString device = QString::fromUtf8(c.windowsDevice);
#else
    const QString device = QString::fromUtf8(c.unixDevice);
#endif
    EXPECT_EQ(deviceForPortNumber(c.number), device);
    CommControl com;
    com.setCommPort(c.number);
    EXPECT_EQ(com.commPort(), c.number);
    EXPECT_EQ(com.deviceName(), device);
    EXPECT_EQ(portDescription(com.port()), QStringLiteral("port %1 (%2)").arg(c.number).arg(device));
    EXPECT_FALSE(com.portOpen());
}

INSTANTIATE_TEST_SUITE_P(Table, PortNumberMapping,
                         testing::Values(NumberCase{"First", 1, "/dev/ttyS0", "COM1"},
                                         NumberCase{"Default", 2, "/dev/ttyS1", "COM2"},
                                         NumberCase{"Thirtieth", 30, "/dev/ttyS29", "COM30"},
                                         NumberCase{"Largest", 32767, "/dev/ttyS32766", "COM32767"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SettingsCase {
    const char* name;
    const char16_t* text;
    const char* mentions; // nullptr: must be accepted
    friend void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }
};

class LineSettingsText : public testing::TestWithParam<SettingsCase> {};

TEST_P(LineSettingsText, IsAcceptedOrNamesTheBadField)
{
    const SettingsCase& c = GetParam();
    const QString text = QString::fromUtf16(c.text);
    if (!c.mentions) {
        EXPECT_NO_THROW(parseLineSettings(text));
        return;
    }
    try {
        parseLineSettings(text);
        FAIL() << "accepted";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.kind(), SerialError::Kind::InvalidSettings);
        EXPECT_TRUE(shown(e).contains(u'"' + text + u'"')) << e.what();
        EXPECT_TRUE(shown(e).contains(QString::fromUtf8(c.mentions))) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineSettingsText,
    testing::Values(SettingsCase{"Default", u"9600,n,8,1", nullptr}, SettingsCase{"UpperCase", u"19200,E,7,2", nullptr},
                    SettingsCase{"BlanksAroundFields", u" 9600 , n , 8 , 1 ", nullptr},
                    SettingsCase{"OddFiveBits", u"115200,o,5,1", nullptr}, SettingsCase{"Mark", u"300,m,6,1", nullptr},
                    SettingsCase{"Space", u"1200,S,8,2", nullptr}, SettingsCase{"CustomBaud", u"250000,n,8,1", nullptr},
                    SettingsCase{"BadParity", u"9600,x,8,1", "parity \"x\""},
                    SettingsCase{"BadDataBits", u"9600,n,9,1", "data bits \"9\""},
                    SettingsCase{"BadStopBits", u"9600,n,8,3", "stop bits \"3\""},
                    SettingsCase{"WordBaud", u"fast,n,8,1", "baud rate \"fast\""},
                    SettingsCase{"ZeroBaud", u"0,n,8,1", "baud rate \"0\""},
                    SettingsCase{"NegativeBaud", u"-9600,n,8,1", "baud rate \"-9600\""},
                    SettingsCase{"HugeBaud", u"99999999999,n,8,1", "baud rate"},
                    SettingsCase{"ThreeFields", u"9600,n,8", "3 fields"}, SettingsCase{"Empty", u"", "1 field"},
                    SettingsCase{"Semicolons", u"9600;n;8;1", "1 field"}
#ifndef Q_OS_WIN
                    ,
                    SettingsCase{"OneAndAHalfStopBits", u"9600,n,8,1.5", "1.5 stop bits"}
#endif
                    ),
    [](const auto& info) { return std::string(info.param.name); });

// A refusal quotes what was typed and ends with what to do. A NUL in the
// text must not cut the message there: what() is a C string.
struct RefusalCase {
    const char* name;
    std::u16string_view typed;
    std::function<void(const QString&)> use;
    const char16_t* quoted; // as the message shows it
    const char* advice;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class RefusalOfTypedText : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalOfTypedText, QuotesItAndKeepsTheAdvice)
{
    const RefusalCase& c = GetParam();
    try {
        c.use(QString::fromUtf16(c.typed.data(), qsizetype(c.typed.size())));
        FAIL() << "accepted";
    } catch (const SerialError& e) {
        for (const QString& message : {shown(e), QString::fromStdString(e.what())}) {
            EXPECT_TRUE(message.contains(u'"' + QString::fromUtf16(c.quoted) + u'"')) << message.toStdString();
            EXPECT_TRUE(message.contains(QString::fromUtf8(c.advice))) << message.toStdString();
        }
    }
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Table, RefusalOfTypedText,
    testing::Values(RefusalCase{"NulInSettings", u"9600,n\0,8,1"sv, [](const QString& t) { parseLineSettings(t); },
                                u"9600,n\uFFFD,8,1", "for example 9600,n,8,1"},
                    RefusalCase{"NulInPortText", u"COM\0003"sv, [](const QString& t) { PortAddress::parse(t); },
                                u"COM\uFFFD3", "a device path such as /dev/ttyUSB0"},
                    // UTF-8 has no spelling for a lone surrogate: both messages show '?'.
                    RefusalCase{"LoneSurrogateInPortText", u"COM\xD800" u"3"sv,
                                [](const QString& t) { PortAddress::parse(t); }, u"COM?3",
                                "a device path such as /dev/ttyUSB0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Exclusive opens and file permissions do not hold for root, so these run a
// probe as the unprivileged user "nobody".
class AsOrdinaryUser : public testing::Test {
protected:
    void SetUp() override
    {
        if (const char* why = testsupport::cannotRunAsNobody())
            GTEST_SKIP() << why;
        // A killed process may have left a lock for this pseudo-terminal
        // number, which only root may clear: opening once as root does.
        CommControl clearer;
        clearer.setDevicePath(sensor.devicePath());
        clearer.setPortOpen(true);
    }

    // Runs the probe as nobody; returns its output and exit status.
    std::pair<QString, int> probe(const QString& device)
    {
        QProcess p;
        p.setProgram(QStringLiteral("/usr/bin/setpriv"));
        p.setArguments({QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                        QStringLiteral("--clear-groups"), QStringLiteral(ZELVITOR_SERIAL_PROBE), device});
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start();
        p.waitForFinished(10000);
        return {QString::fromUtf8(p.readAll()), p.exitCode()};
    }
    SimulatedSensor sensor;
};

TEST_F(AsOrdinaryUser, PermissionDeniedNamesTheGroup)
{
    ASSERT_EQ(::chmod(QFile::encodeName(sensor.devicePath()).constData(), 0600), 0);
    const auto [out, status] = probe(sensor.devicePath());
    if (out.contains(QStringLiteral("Permission denied")) && out.contains(QStringLiteral("setpriv")))
        GTEST_SKIP() << "cannot switch user here: " << out.toStdString();
    EXPECT_EQ(status, 1) << out.toStdString();
    EXPECT_TRUE(out.startsWith(QStringLiteral("PermissionDenied:"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("log out and in again"))) << out.toStdString();
}

TEST_F(AsOrdinaryUser, BusyWhenAnotherProgramHasThePort)
{
    ASSERT_EQ(::chmod(QFile::encodeName(sensor.devicePath()).constData(), 0666), 0);
    CommControl holder;
    holder.setDevicePath(sensor.devicePath());
    holder.setPortOpen(true);
    const auto [out, status] = probe(sensor.devicePath());
    EXPECT_EQ(status, 1) << out.toStdString();
    EXPECT_TRUE(out.startsWith(QStringLiteral("Busy:"))) << out.toStdString();
}

TEST_F(AsOrdinaryUser, OpensAPortItMayUse)
{
    ASSERT_EQ(::chmod(QFile::encodeName(sensor.devicePath()).constData(), 0666), 0);
    const auto [out, status] = probe(sensor.devicePath());
    EXPECT_EQ(status, 0) << out.toStdString();
}

} // namespace
