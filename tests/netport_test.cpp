// Network ports end to end: Debian's ser2net in front of a simulated sensor
// on a pseudo-terminal, in raw and in RFC 2217 mode, read in process and by
// the real program; and each way opening a network port can fail, against
// servers made to fail that way.
#include "netpeers.h"
#include "programrun.h"
#include "qt_printers.h"
#include "serial_printers.h"
#include "session.h"

#include <QHostAddress>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace zelvitor;
using testsupport::Ser2net;

namespace {

const QByteArray kFrame = "200000100000001";
const QString kShown = QStringLiteral("38.3 \u00B0C");

// The sensor sends the frame every 100 ms for as long as the test runs, so
// that whenever ser2net has the device open frames come through.
class Streaming {
public:
    explicit Streaming(SimulatedSensor& sensor)
    {
        QObject::connect(&timer_, &QTimer::timeout, [&sensor] { sensor.send(kFrame + "\r\n", 0); });
        timer_.start(100);
    }

private:
    QTimer timer_;
};

struct ModeRow {
    const char* name;
    Ser2net::Mode mode;
};

void PrintTo(const ModeRow& row, std::ostream* os)
{
    *os << row.name;
}

class InProcess : public testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(&session, &ReadingSession::reading, [this](const Reading& r) { readings << r.display; });
        QObject::connect(&session, &ReadingSession::noFrame, [this](const QString& take) { noFrames << take; });
        QObject::connect(&session, &ReadingSession::lost, [this](const SerialError& e) { losses << shown(e); });
        QObject::connect(&session, &ReadingSession::failed, [this](const SerialError& e) { failures << shown(e); });
    }
    bool waitForReadings(qsizetype n, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return readings.size() >= n; }, timeoutMs);
    }

    SimulatedSensor sensor;
    Streaming streaming {sensor};
    ReadingSession session;
    QStringList readings;
    QStringList noFrames;
    QStringList losses;
    QStringList failures;
};

class ThroughSer2net : public InProcess, public testing::WithParamInterface<ModeRow> {};

TEST_P(ThroughSer2net, ReadsFramesAndTheBannerIsATakeThatIsNoFrame)
{
    Ser2net server(GetParam().mode, sensor.devicePath(), true);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), server.url()));
    EXPECT_EQ(session.portDescription(), server.url());
    ASSERT_TRUE(waitForReadings(3)) << noFrames.join(u'|').toStdString();
    EXPECT_EQ(readings.filter(kShown).size(), readings.size()) << readings.join(u'|').toStdString();
    ASSERT_EQ(noFrames.size(), 1) << noFrames.join(u'|').toStdString();
    EXPECT_TRUE(noFrames[0].startsWith(QStringLiteral("ser2net port "))) << noFrames[0].toStdString();
    EXPECT_TRUE(noFrames[0].contains(sensor.devicePath())) << noFrames[0].toStdString();
    EXPECT_TRUE(losses.isEmpty() && failures.isEmpty());
}

TEST_P(ThroughSer2net, StoppedServerIsOneLossAndOpeningAgainWorks)
{
    Ser2net server(GetParam().mode, sensor.devicePath());
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), server.url()));
    ASSERT_TRUE(waitForReadings(1));

    server.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !losses.isEmpty(); }, 5000));
    QTest::qWait(300);
    ASSERT_EQ(losses.size(), 1) << losses.join(u'|').toStdString();
    EXPECT_TRUE(losses[0].startsWith(QStringLiteral("Lost %1: the server at host 127.0.0.1, port %2 closed the "
                                                    "connection.")
                                         .arg(server.url())
                                         .arg(server.port())))
        << losses[0].toStdString();
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'|').toStdString();
    EXPECT_FALSE(session.isPolling());
    EXPECT_FALSE(session.isPortOpen());
    EXPECT_EQ(session.connectionState(), ConnectionState::Closed);

    // With the server down, opening again fails as opening, once, and never
    // polls meanwhile.
    QSignalSpy polling(&session, &ReadingSession::pollingChanged);
    ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), server.url()));
    EXPECT_EQ(session.connectionState(), ConnectionState::Opening);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failures.isEmpty(); }, 5000));
    QTest::qWait(200);
    ASSERT_EQ(failures.size(), 1) << failures.join(u'|').toStdString();
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("Cannot connect to %1: host 127.0.0.1 refused the connection "
                                                      "on port %2")
                                           .arg(server.url())
                                           .arg(server.port())))
        << failures[0].toStdString();
    EXPECT_EQ(losses.size(), 1);
    EXPECT_TRUE(polling.isEmpty());
    EXPECT_EQ(session.connectionState(), ConnectionState::Closed);

    // Back on the same port: reading resumes.
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const qsizetype before = readings.size();
    ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), server.url()));
    ASSERT_TRUE(waitForReadings(before + 2));
    EXPECT_EQ(session.connectionState(), ConnectionState::Open);
    QTest::qWait(200);
    EXPECT_EQ(losses.size(), 1);
    EXPECT_EQ(failures.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, ThroughSer2net,
                         testing::Values(ModeRow {"Raw", Ser2net::Mode::Raw},
                                         ModeRow {"Rfc2217", Ser2net::Mode::Rfc2217}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SettingsRow {
    const char* name;
    const char* settings;
    const char* portSide; // as SimulatedSensor::portSideSettings() gives it
};

void PrintTo(const SettingsRow& row, std::ostream* os)
{
    *os << row.name;
}

class Rfc2217Settings : public InProcess, public testing::WithParamInterface<SettingsRow> {};

// The pseudo-terminal's own settings show what ser2net set on the device at
// the client's request: the baud rate, the stop bits and the kind of parity.
// (The data bits, and even against no parity, a pseudo-terminal does not
// keep; that the server took those shows only in its answers, which the
// client checks.)
TEST_P(Rfc2217Settings, ReachTheDevice)
{
    const QString settings = QString::fromLatin1(GetParam().settings);
    const QString portSide = QString::fromLatin1(GetParam().portSide);
    Ser2net server(Ser2net::Mode::Rfc2217, sensor.devicePath());
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(session.open(settings, server.url()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sensor.portSideSettings() == portSide; }, 5000))
        << sensor.portSideSettings().toStdString();
    ASSERT_TRUE(waitForReadings(1));
    EXPECT_TRUE(losses.isEmpty()) << losses.join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, Rfc2217Settings,
                         testing::Values(SettingsRow {"Even7Two", "19200,e,7,2", "19200,-,2"},
                                         SettingsRow {"Odd5One", "4800,o,5,1", "4800,o,1"},
                                         SettingsRow {"Mark8One", "2400,m,8,1", "2400,m,1"},
                                         SettingsRow {"Space6Two", "115200,s,6,2", "115200,s,2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InProcess, NewSettingsOnAnOpenRfc2217PortReachTheDevice)
{
    Ser2net server(Ser2net::Mode::Rfc2217, sensor.devicePath());
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), server.url()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sensor.portSideSettings() == u"9600,-,1"; }, 5000));
    ASSERT_TRUE(waitForReadings(1));
    ASSERT_TRUE(session.open(QStringLiteral("38400,o,8,2"), server.url()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sensor.portSideSettings() == u"38400,o,2"; }, 5000))
        << sensor.portSideSettings().toStdString();
    const qsizetype before = readings.size();
    ASSERT_TRUE(waitForReadings(before + 2));
    EXPECT_TRUE(losses.isEmpty() && failures.isEmpty());
}

TEST_F(InProcess, Rfc2217ServerThatCannotOpenItsDeviceIsAFailureToOpen)
{
    Ser2net server(Ser2net::Mode::Rfc2217, QStringLiteral("/dev/zelvitor-no-such-tty"));
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), server.url()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failures.isEmpty(); }, 10000));
    QTest::qWait(200);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(losses.isEmpty()) << losses.join(u'|').toStdString();
    EXPECT_EQ(session.connectionState(), ConnectionState::Closed);
    // ser2net says why before it hangs up; the message passes that on.
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("Cannot open %1: the server at host 127.0.0.1, port %2 ended the "
                                                    "connection before it confirmed the line settings \"9600,n,8,1\" "
                                                    "(it said: \"")
                                         .arg(server.url())
                                         .arg(server.port())))
        << failures[0].toStdString();
    EXPECT_TRUE(readings.isEmpty());
}

// A server that sends `script` to each client as it connects, and then, if
// asked, hangs up; or, given `later`, sends that too after `laterMs`.
class ScriptedServer {
public:
    ScriptedServer(const QByteArray& script, bool hangUp, const QByteArray& later = {}, int laterMs = 0)
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this, script, hangUp, later, laterMs] {
            while (QTcpSocket* client = server_.nextPendingConnection()) {
                client->write(script);
                if (hangUp)
                    client->disconnectFromHost();
                else if (!later.isEmpty())
                    QTimer::singleShot(laterMs, client, [client, later] { client->write(later); });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
};

// A raw serial device server as a test can start late: on `port`, it sends
// a frame every 100 ms to each client.
class FrameServer {
public:
    explicit FrameServer(quint16 port)
    {
        server_.listen(QHostAddress::LocalHost, port);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            while (QTcpSocket* client = server_.nextPendingConnection())
                clients_ << client;
            for (QTcpSocket* client : clients_)
                client->write(kFrame + "\r\n");
        });
        timer_.start(100);
    }
    bool isListening() const { return server_.isListening(); }

private:
    QTcpServer server_;
    QTimer timer_;
    QList<QTcpSocket*> clients_;
};

constexpr quint8 kIac = 255, kSb = 250, kSe = 240, kDo = 253, kDont = 254, kComPort = 44;

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

enum class Peer { Nothing, NoSuchHost, Silent, Script, ScriptThenHangUp };

struct FailureRow {
    const char* name;
    const char* scheme;
    Peer peer;
    QByteArray script;
    const char* settings;
    SerialError::Kind kind; // which decides whether reconnecting waits it out
    // Each must be in the message; %H is the host, %P the port.
    std::vector<const char*> says;
};

void PrintTo(const FailureRow& row, std::ostream* os)
{
    *os << row.name;
}

class OpeningFails : public testing::TestWithParam<FailureRow> {};

TEST_P(OpeningFails, ComesOnceAfterOpenReturnedAndSaysWhat)
{
    const FailureRow& row = GetParam();
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;
    int connectTimeoutMs = 10000;
    std::optional<ScriptedServer> scripted;
    std::optional<testsupport::SilentPort> silent;
    switch (row.peer) {
    case Peer::Nothing:
        port = testsupport::freeLoopbackPort();
        break;
    case Peer::NoSuchHost:
        host = QStringLiteral("no-such-host.invalid"); // a name that never resolves (RFC 2606)
        port = 2000;
        break;
    case Peer::Silent:
        silent.emplace();
        port = silent->port();
        connectTimeoutMs = 300;
        break;
    case Peer::Script:
    case Peer::ScriptThenHangUp:
        scripted.emplace(row.script, row.peer == Peer::ScriptThenHangUp);
        port = scripted->port();
        break;
    }
    ASSERT_NE(port, 0);

    NetworkPort net;
    net.setAddress(PortAddress::parse(QStringLiteral("%1://%2:%3").arg(row.scheme, host).arg(port)).network());
    net.setTimeouts(connectTimeoutMs, 500);
    QSignalSpy failed(&net, &NetworkPort::openFailed);
    QSignalSpy lost(&net, &NetworkPort::lost);
    QSignalSpy ready(&net, &NetworkPort::ready);
    const QString settings = QString::fromLatin1(row.settings);
    net.open(parseLineSettings(settings), settings);
    EXPECT_TRUE(net.isOpen());
    EXPECT_TRUE(failed.isEmpty()) << "reported inside open()";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failed.isEmpty(); }, 15000));
    QTest::qWait(200);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(lost.isEmpty()) << "reported as a loss too";
    EXPECT_TRUE(ready.isEmpty());
    EXPECT_FALSE(net.isOpen());
    const SerialError error = failed[0][0].value<SerialError>();
    EXPECT_EQ(error.kind(), row.kind);
    const QString message = shown(error);
    for (const char* part : row.says) {
        const QString expected = QString::fromLatin1(part)
                                     .replace(QStringLiteral("%H"), host)
                                     .replace(QStringLiteral("%P"), QString::number(port));
        EXPECT_TRUE(message.contains(expected)) << message.toStdString() << "\n lacks: " << expected.toStdString();
    }
    EXPECT_TRUE(message.endsWith(QStringLiteral("press Open again."))) << message.toStdString();
}

QByteArray answer(int code, std::initializer_list<int> value)
{
    return bytes({kIac, kSb, kComPort, code}) + bytes(value) + bytes({kIac, kSe});
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpeningFails,
    testing::Values(
        FailureRow {"ConnectionRefused", "tcp", Peer::Nothing, {}, "9600,n,8,1", SerialError::Kind::Unreachable,
                    {"Cannot connect to tcp://%H:%P: host %H refused the connection on port %P",
                     "Check that the serial device server runs"}},
        FailureRow {"NoSuchHost", "rfc2217", Peer::NoSuchHost, {}, "9600,n,8,1", SerialError::Kind::Unreachable,
                    {"Cannot connect to rfc2217://%H:%P: there is no host named \"%H\"", "Check the host name"}},
        FailureRow {"TimedOut", "tcp", Peer::Silent, {}, "9600,n,8,1", SerialError::Kind::Unreachable,
                    {"Cannot connect to tcp://%H:%P: host %H did not answer on port %P within 0.3 seconds",
                     "reachable"}},
        FailureRow {"SettingRefused", "rfc2217", Peer::Script,
                    bytes({kIac, kDo, kComPort}) + answer(101, {0, 0, 0x25, 0x80}) + answer(102, {8})
                        + answer(103, {1}) + answer(104, {1}),
                    "19200,n,8,1", SerialError::Kind::InvalidSettings,
                    {"rfc2217://%H:%P cannot run with the line settings \"19200,n,8,1\": the server at host %H, "
                     "port %P was asked for the baud rate 19200 and answered the baud rate 9600",
                     "Use settings that the device and the server support"}},
        FailureRow {"ComPortOptionRefused", "rfc2217", Peer::Script, bytes({kIac, kDont, kComPort}), "9600,n,8,1",
                    SerialError::Kind::InvalidSettings,
                    {"rfc2217://%H:%P does not take line settings: the server at host %H, port %P refused",
                     "use tcp://%H:%P instead"}},
        FailureRow {"SettingsNotConfirmed", "rfc2217", Peer::Script, {}, "9600,n,8,1", SerialError::Kind::Failed,
                    {"rfc2217://%H:%P did not confirm the line settings \"9600,n,8,1\" within 0.5 seconds",
                     "use tcp://%H:%P instead"}},
        FailureRow {"ClosedBeforeConfirming", "rfc2217", Peer::ScriptThenHangUp,
                    bytes({kIac, kDo, kComPort}) + "\r\nPort busy\r\n", "9600,n,8,1", SerialError::Kind::Unreachable,
                    {"Cannot open rfc2217://%H:%P: the server at host %H, port %P ended the connection before it "
                     "confirmed the line settings \"9600,n,8,1\" (it said: \"Port busy\")"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The answers that confirm 9600,n,8,1.
QByteArray confirms9600n81()
{
    return answer(101, {0, 0, 0x25, 0x80}) + answer(102, {8}) + answer(103, {1}) + answer(104, {1});
}

// The session says Open, and polls, only once a network port is usable: the
// connection made and, for RFC 2217, the settings confirmed. The HTTP
// output's zelvitor_port_up follows its polling.
TEST(NetworkSession, PollsOnlyOnceTheSettingsAreConfirmed)
{
    ScriptedServer server(bytes({kIac, kDo, kComPort}), false, confirms9600n81() + kFrame + "\r\n", 800);
    ReadingSession session;
    QSignalSpy polling(&session, &ReadingSession::pollingChanged);
    QSignalSpy opened(&session, &ReadingSession::opened);
    QSignalSpy readings(&session, &ReadingSession::reading);
    const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port());
    ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), url));
    QTest::qWait(500); // connected, the settings asked for and not yet answered
    EXPECT_EQ(session.connectionState(), ConnectionState::Opening);
    EXPECT_TRUE(session.isPortOpen());
    EXPECT_FALSE(session.isPolling());
    EXPECT_TRUE(polling.isEmpty());
    EXPECT_TRUE(opened.isEmpty());

    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 3000));
    EXPECT_EQ(session.connectionState(), ConnectionState::Open);
    EXPECT_TRUE(session.isPolling());
    ASSERT_EQ(polling.size(), 1);
    EXPECT_TRUE(polling[0][0].toBool());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !readings.isEmpty(); }, 3000));
}

// With reconnecting on, a server that is down is waited for with one
// message and without polling; once it is up, reading resumes.
TEST(NetworkSession, AServerThatIsDownIsWaitedForWithoutPollingAndReadWhenItComes)
{
    const quint16 port = testsupport::freeLoopbackPort();
    ReadingSession session;
    session.setReconnect(true);
    QSignalSpy waiting(&session, &ReadingSession::waiting);
    QSignalSpy resumed(&session, &ReadingSession::resumed);
    QSignalSpy polling(&session, &ReadingSession::pollingChanged);
    QSignalSpy failed(&session, &ReadingSession::failed);
    QSignalSpy lost(&session, &ReadingSession::lost);
    QSignalSpy readings(&session, &ReadingSession::reading);
    ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), QStringLiteral("tcp://127.0.0.1:%1").arg(port)));
    QTest::qWait(3500); // tries at 0, 1 and 3 s
    ASSERT_EQ(waiting.size(), 1);
    EXPECT_EQ(waiting[0][0].value<SerialError>().reason(), SerialError::Reason::ConnectionRefused);
    EXPECT_EQ(session.connectionState(), ConnectionState::Waiting);
    EXPECT_FALSE(session.isPolling());
    EXPECT_TRUE(polling.isEmpty());
    EXPECT_TRUE(resumed.isEmpty() && failed.isEmpty() && lost.isEmpty());

    FrameServer server(port);
    ASSERT_TRUE(server.isListening());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !readings.isEmpty(); }, 10000));
    ASSERT_EQ(resumed.size(), 1);
    EXPECT_FALSE(resumed[0][0].toBool()) << "it had never been read";
    EXPECT_EQ(session.connectionState(), ConnectionState::Open);
    ASSERT_EQ(polling.size(), 1);
    EXPECT_TRUE(polling[0][0].toBool());
    EXPECT_EQ(waiting.size(), 1);
}

struct AddressRow {
    const char* name;
    const char16_t* text;
    const char16_t* normalised; // nullptr: refused
};

void PrintTo(const AddressRow& row, std::ostream* os)
{
    *os << row.name;
}

class Addresses : public testing::TestWithParam<AddressRow> {};

TEST_P(Addresses, AreTakenOrRefusedQuotingTheText)
{
    const AddressRow& row = GetParam();
    const QString text = QString::fromUtf16(row.text);
    if (row.normalised) {
        const PortAddress port = PortAddress::parse(text);
        EXPECT_EQ(port.kind(), PortAddress::Kind::Network);
        EXPECT_EQ(port.network().text(), QString::fromUtf16(row.normalised));
        EXPECT_EQ(port.device(), QString::fromUtf16(row.normalised));
        return;
    }
    try {
        PortAddress::parse(text);
        FAIL() << "taken";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.kind(), SerialError::Kind::InvalidPortNumber);
        EXPECT_TRUE(shown(e).contains(u'"' + text + u'"')) << e.what();
        EXPECT_TRUE(shown(e).contains(QStringLiteral("rfc2217://HOST:PORT"))) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Addresses,
    testing::Values(AddressRow {"Raw", u"tcp://127.0.0.1:2000", u"tcp://127.0.0.1:2000"},
                    AddressRow {"Rfc2217CapitalsAndBlanks", u"  RFC2217://SensorBox:2001/ ", u"rfc2217://sensorbox:2001"},
                    AddressRow {"Ipv6", u"tcp://[::1]:3000", u"tcp://[::1]:3000"},
                    AddressRow {"NoPort", u"tcp://127.0.0.1", nullptr},
                    AddressRow {"PortZero", u"tcp://127.0.0.1:0", nullptr},
                    AddressRow {"PortTooLarge", u"rfc2217://127.0.0.1:70000", nullptr},
                    AddressRow {"NoHost", u"tcp://:2000", nullptr},
                    AddressRow {"Path", u"tcp://127.0.0.1:2000/dev/ttyS0", nullptr},
                    AddressRow {"UserName", u"tcp://me@127.0.0.1:2000", nullptr},
                    AddressRow {"BlankInHost", u"tcp://sensor box:2000", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortText, NetworkFormsChooseANetworkPortAndOthersDoNot)
{
    EXPECT_EQ(PortAddress::parse(u"/dev/ttyUSB0").kind(), PortAddress::Kind::DevicePath);
    EXPECT_EQ(PortAddress::parse(u"2").kind(), PortAddress::Kind::Number);
    EXPECT_THROW(PortAddress::parse(u"telnet://127.0.0.1:2000"), SerialError);
    const PortAddress network = PortAddress::parse(u"tcp://127.0.0.1:2000");
    EXPECT_TRUE(network.isNetwork());
    EXPECT_EQ(portDescription(network), QStringLiteral("tcp://127.0.0.1:2000"));

    CommControl com;
    com.setPort(network);
    EXPECT_TRUE(com.isNetworkPort());
    com.setDevicePath(QStringLiteral("/dev/ttyUSB0"));
    EXPECT_FALSE(com.isNetworkPort());
    PortLink link;
    EXPECT_THROW(link.open(QStringLiteral("9600,n,8,1"), QStringLiteral("udp://127.0.0.1:2000")), SerialError);
}

// The real program in console mode, reading through ser2net.
class ConsoleThroughSer2net : public testing::Test, protected testsupport::ProgramRun {
protected:
    ConsoleThroughSer2net()
        : ProgramRun(QStringLiteral(ZELVITOR_BINARY))
    {
    }
    void TearDown() override
    {
        end(3000);
    }
    void start(const QStringList& args)
    {
        ProgramRun::start(QStringList {QStringLiteral("--console")} + args);
    }

    SimulatedSensor sensor;
    Streaming streaming {sensor};
};

TEST_F(ConsoleThroughSer2net, Rfc2217ReadsWithTheSettingsAndALossEndsWithStatus2)
{
    Ser2net server(Ser2net::Mode::Rfc2217, sensor.devicePath());
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    start({QStringLiteral("--settings"), QStringLiteral("19200,o,7,2"), QStringLiteral("--port"), server.url()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines().size() >= 3; }, 10000)) << errors().toStdString();
    EXPECT_EQ(lines().filter(kShown).size(), lines().size());
    EXPECT_EQ(sensor.portSideSettings(), QStringLiteral("19200,o,2"));
    server.stop();
    EXPECT_EQ(waitForExit(), 2);
    EXPECT_EQ(errors().count(QStringLiteral("Lost ")), 1) << errors().toStdString();
    EXPECT_TRUE(errors().contains(QStringLiteral("Lost %1: the server at host 127.0.0.1, port %2 closed the connection")
                                      .arg(server.url())
                                      .arg(server.port())))
        << errors().toStdString();
}

TEST_F(ConsoleThroughSer2net, RawBannerIsNoReading)
{
    Ser2net server(Ser2net::Mode::Raw, sensor.devicePath(), true);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    start({QStringLiteral("--verbose"), QStringLiteral("--port"), server.url()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines().size() >= 3; }, 10000)) << errors().toStdString();
    EXPECT_EQ(lines().filter(kShown).size(), lines().size()) << lines().join(u'|').toStdString();
    EXPECT_EQ(errors().count(QStringLiteral("no frame")), 1) << errors().toStdString();
    EXPECT_TRUE(errors().contains(QStringLiteral("no frame, length"))
                && errors().contains(QStringLiteral("ser2net port ")))
        << errors().toStdString();
}

TEST_F(ConsoleThroughSer2net, ServerThatWithdrawsTheSettingsOptionWhileReadingIsALossWithStatus2)
{
    ScriptedServer server(bytes({kIac, kDo, kComPort}) + confirms9600n81() + kFrame + "\r\n", false,
                          bytes({kIac, kDont, kComPort}), 1000);
    start({QStringLiteral("--port"), QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lines().isEmpty(); }, 5000)) << errors().toStdString();
    // The server speaks from this process: its event loop runs meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 10000))
        << errors().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 2) << errors().toStdString();
    EXPECT_EQ(errors().count(QStringLiteral("zelvitor: Lost rfc2217://127.0.0.1:%1").arg(server.port())), 1)
        << errors().toStdString();
}

// With --reconnect, a server that is down is waited for: one line with the
// reason, tries that grow apart, and "reading" once the connection is made.
TEST_F(ConsoleThroughSer2net, ReconnectToAServerThatIsDownSaysSoOnceAndReadsWhenItComes)
{
    const quint16 port = testsupport::freeLoopbackPort();
    const QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(port);
    start({QStringLiteral("--reconnect"), QStringLiteral("--port"), url});
    QTest::qWait(3500);
    ASSERT_EQ(program.state(), QProcess::Running) << errors().toStdString();
    EXPECT_EQ(errors(), QStringLiteral("zelvitor: waiting for %1: host 127.0.0.1 refused the connection on port %2, "
                                       "so nothing serves that port. Check that the serial device server runs and "
                                       "that the port number is right, then reading resumes by itself.\n")
                            .arg(url)
                            .arg(port));

    FrameServer server(port);
    ASSERT_TRUE(server.isListening());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lines().isEmpty(); }, 10000)) << errors().toStdString();
    EXPECT_EQ(lines().filter(kShown).size(), lines().size());
    EXPECT_EQ(errors().count(u'\n'), 2) << errors().toStdString();
    EXPECT_TRUE(errors().endsWith(QStringLiteral("zelvitor: reading %1 at 9600,n,8,1\n").arg(url)))
        << errors().toStdString();
}

TEST_F(ConsoleThroughSer2net, ReconnectToAServerThatHangsUpBeforeConfirmingSaysSoOnce)
{
    ScriptedServer server(bytes({kIac, kDo, kComPort}) + "\r\nPort busy\r\n", true);
    const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port());
    start({QStringLiteral("--reconnect"), QStringLiteral("--port"), url});
    QTest::qWait(3500);
    ASSERT_EQ(program.state(), QProcess::Running) << errors().toStdString();
    EXPECT_EQ(errors(), QStringLiteral("zelvitor: waiting for %1: the server at host 127.0.0.1, port %2 ended the "
                                       "connection before it confirmed the line settings \"9600,n,8,1\" (it said: "
                                       "\"Port busy\"). Check that the server can open its serial device (another "
                                       "client may hold it), then reading resumes by itself.\n")
                            .arg(url)
                            .arg(server.port()));
}

TEST_F(ConsoleThroughSer2net, RefusedConnectionEndsWithStatus1)
{
    const quint16 port = testsupport::freeLoopbackPort();
    start({QStringLiteral("--port"), QStringLiteral("rfc2217://127.0.0.1:%1").arg(port)});
    EXPECT_EQ(waitForExit(), 1);
    EXPECT_TRUE(errors().contains(QStringLiteral("zelvitor: Cannot connect to rfc2217://127.0.0.1:%1: host 127.0.0.1 "
                                                 "refused the connection on port %1")
                                      .arg(port)))
        << errors().toStdString();
    EXPECT_TRUE(errors().trimmed().endsWith(QStringLiteral("then run the command again."))) << errors().toStdString();
    EXPECT_TRUE(lines().isEmpty());
}

} // namespace
