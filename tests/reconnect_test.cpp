// Ports that come and go, on pseudo-terminals: the session waiting for a
// port and opening it again, silence on an open port, one reader per port
// (against util-linux's flock and a second zelvitor), and the program's
// options for all of it.
#include "process.h"
#include "programrun.h"
#include "qt_printers.h"
#include "hotplug.h"
#include "replug.h"
#include "serial_printers.h"
#include "session.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace zelvitor;
using testsupport::ProgramRun;
using testsupport::ReplugDevice;

namespace {

const QString kSettings = QStringLiteral("9600,n,8,1");
const QByteArray kFrame = "200000100000001";
const QString kBinary = QStringLiteral(ZELVITOR_BINARY);

bool soon(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// A session on a device that can be unplugged, with everything it says kept.
class Reconnect : public testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(&session, &ReadingSession::reading, [this](const Reading& r) { takes << r.take; });
        // As the window says them: with its advice, unless the session waits.
        const auto said = [this](const SerialError& e, SerialMessage as = SerialMessage::Failure) {
            return serialErrorText(e, session.retryAdvice(QStringLiteral("press Open again")), as);
        };
        QObject::connect(&session, &ReadingSession::waiting,
                         [this, said](const SerialError& e) { waiting << said(e, SerialMessage::Waiting); });
        QObject::connect(&session, &ReadingSession::resumed, [this](bool readBefore) { resumed << readBefore; });
        QObject::connect(&session, &ReadingSession::lost, [this, said](const SerialError& e) { lost << said(e); });
        QObject::connect(&session, &ReadingSession::failed, [this, said](const SerialError& e) { failed << said(e); });
        QObject::connect(&session, &ReadingSession::connectionChanged,
                         [this](ConnectionState s) { states << s; });
    }
    // Sends a frame and waits until the session read it.
    bool reads(SimulatedSensor& sensor, const QByteArray& frame = kFrame)
    {
        const qsizetype before = takes.size();
        return sensor.send(frame + "\r\n") && soon([&] { return takes.size() > before; });
    }
    QString waitingFor(const char* reason) const
    {
        return QStringLiteral("waiting for %1: %2").arg(device.link(), QString::fromUtf8(reason));
    }

    ReplugDevice device;
    ReadingSession session;
    QStringList takes, waiting, lost, failed;
    QList<bool> resumed; // whether the port had been read before the wait
    QList<ConnectionState> states;
};

TEST_F(Reconnect, LostPortIsWaitedForAndOpenedAgainUnderItsLinkAsRenumberedWithNoFrameLostAfter)
{
    session.setReconnect(true);
    const QString firstNumber = device.plug().devicePath();
    ASSERT_TRUE(session.open(kSettings, device.link()));
    ASSERT_TRUE(reads(*device.sensor()));

    device.unplug();
    ASSERT_TRUE(soon([&] { return !waiting.isEmpty(); })) << lost.join(u'\n').toStdString();
    EXPECT_EQ(waiting, QStringList {waitingFor("no such device")});
    ASSERT_EQ(lost.size(), 1);
    EXPECT_TRUE(lost[0].contains(QStringLiteral("reading resumes by itself"))) << lost[0].toStdString();
    EXPECT_EQ(session.connectionState(), ConnectionState::Waiting);
    EXPECT_FALSE(session.isPolling());
    QTest::qWait(1300); // another try or two, for the same reason: nothing more to say
    EXPECT_EQ(waiting.size(), 1);
    EXPECT_TRUE(failed.isEmpty());

    // The device comes back under another number, as a USB adapter may: the
    // number it had is taken meanwhile.
    std::vector<std::unique_ptr<SimulatedSensor>> others;
    while (others.size() < 32) {
        others.push_back(std::make_unique<SimulatedSensor>());
        if (others.back()->devicePath() == firstNumber)
            break;
    }
    SimulatedSensor& back = device.plug();
    EXPECT_NE(back.devicePath(), firstNumber);
    ASSERT_TRUE(soon([&] { return !resumed.isEmpty(); }));
    EXPECT_EQ(resumed, QList<bool> {true});
    EXPECT_EQ(session.connectionState(), ConnectionState::Open);
    EXPECT_TRUE(session.isPolling());

    // Every frame sent once it reads again is read, once and in order.
    QStringList sent;
    for (int i = 0; i < 20; ++i) {
        const QByteArray frame = SimulatedSensor::frameFor(20 + i, i);
        sent << QString::fromLatin1(frame);
        ASSERT_TRUE(back.send(frame + "\r\n"));
    }
    ASSERT_TRUE(soon([&] { return takes.size() >= 21; }));
    QTest::qWait(100);
    EXPECT_EQ(takes.mid(1), sent);
    EXPECT_EQ(resumed.size(), 1);
}

TEST_F(Reconnect, FirstOpenOfAMissingPortWaitsAndReadsWhenItComes)
{
    session.setReconnect(true);
    EXPECT_FALSE(session.open(kSettings, device.link()));
    EXPECT_TRUE(failed.isEmpty()) << failed.join(u'\n').toStdString();
    EXPECT_EQ(waiting, QStringList {waitingFor("no such device")});
    EXPECT_EQ(session.connectionState(), ConnectionState::Waiting);

    SimulatedSensor& sensor = device.plug();
    ASSERT_TRUE(soon([&] { return !resumed.isEmpty(); }));
    EXPECT_EQ(resumed, QList<bool> {false});
    EXPECT_EQ(session.settings(), kSettings);
    EXPECT_EQ(session.portDescription(), device.link());
    EXPECT_TRUE(reads(sensor));

    device.unplug();
    ASSERT_TRUE(soon([&] { return waiting.size() == 2; }));
    session.close();
    EXPECT_EQ(states, (QList<ConnectionState> {ConnectionState::Opening, ConnectionState::Waiting,
                                               ConnectionState::Open, ConnectionState::Waiting,
                                               ConnectionState::Closed}));
}

TEST_F(Reconnect, WithoutItALossEndsReadingAsBefore)
{
    device.plug();
    ASSERT_TRUE(session.open(kSettings, device.link()));
    device.unplug();
    ASSERT_TRUE(soon([&] { return !lost.isEmpty(); }));
    EXPECT_EQ(session.connectionState(), ConnectionState::Closed);
    EXPECT_FALSE(lost[0].contains(QStringLiteral("resumes"))) << lost[0].toStdString();
    device.plug();
    QTest::qWait(1500);
    EXPECT_EQ(session.connectionState(), ConnectionState::Closed);
    EXPECT_TRUE(resumed.isEmpty());
    EXPECT_TRUE(waiting.isEmpty());
}

TEST_F(Reconnect, TurnedOnAfterALossItWaitsAndTurnedOffItStops)
{
    device.plug();
    ASSERT_TRUE(session.open(kSettings, device.link()));
    device.unplug();
    ASSERT_TRUE(soon([&] { return !lost.isEmpty(); }));

    session.setReconnect(true);
    EXPECT_EQ(session.connectionState(), ConnectionState::Waiting);
    ASSERT_TRUE(soon([&] { return !waiting.isEmpty(); }));
    device.plug();
    ASSERT_TRUE(soon([&] { return !resumed.isEmpty(); }));
    EXPECT_TRUE(reads(*device.sensor()));

    device.unplug();
    ASSERT_TRUE(soon([&] { return session.connectionState() == ConnectionState::Waiting; }));
    session.setReconnect(false);
    EXPECT_EQ(session.connectionState(), ConnectionState::Closed);
    device.plug();
    QTest::qWait(1500);
    EXPECT_EQ(session.connectionState(), ConnectionState::Closed);
    EXPECT_EQ(resumed.size(), 1);
}

TEST_F(Reconnect, ClosingWhileWaitingStopsTrying)
{
    session.setReconnect(true);
    EXPECT_FALSE(session.open(kSettings, device.link()));
    session.close();
    EXPECT_EQ(session.connectionState(), ConnectionState::Closed);
    device.plug();
    QTest::qWait(1500);
    EXPECT_EQ(session.connectionState(), ConnectionState::Closed);
    EXPECT_TRUE(resumed.isEmpty());
}

struct NotWaitedCase {
    const char* name;
    QString settings;
    QString port; // empty: the device's link
    const char* mentions;
};

void PrintTo(const NotWaitedCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReconnectNotWaited : public Reconnect, public testing::WithParamInterface<NotWaitedCase> {};

TEST_P(ReconnectNotWaited, FailsOnceAndStaysClosed)
{
    const NotWaitedCase& c = GetParam();
    device.plug();
    session.setReconnect(true);
    EXPECT_FALSE(session.open(c.settings, c.port.isEmpty() ? device.link() : c.port));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].contains(QString::fromUtf8(c.mentions))) << failed[0].toStdString();
    EXPECT_TRUE(waiting.isEmpty());
    EXPECT_EQ(session.connectionState(), ConnectionState::Closed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReconnectNotWaited,
    testing::Values(NotWaitedCase {"BadSettings", QStringLiteral("9600,x,8,1"), {}, "\"9600,x,8,1\""},
                    NotWaitedCase {"NotASerialDevice", kSettings, QStringLiteral("/dev/null"), "/dev/null"},
                    NotWaitedCase {"PortNumberOutOfRange", kSettings, QStringLiteral("70000"), "out of range"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reconnect, SilenceOnAnOpenPortIsToldOnceAndAgainWhenReadingsReturn)
{
    QList<bool> silence;
    QObject::connect(&session, &ReadingSession::silenceChanged, [&](bool silent) { silence << silent; });
    session.setSilenceLimit(300);
    SimulatedSensor& sensor = device.plug();
    ASSERT_TRUE(session.open(kSettings, device.link()));
    ASSERT_TRUE(reads(sensor));
    const qint64 lastReading = session.lastReading()->timeUtcMs;

    ASSERT_TRUE(soon([&] { return !silence.isEmpty(); }, 3000));
    EXPECT_EQ(silence, QList<bool> {true});
    EXPECT_TRUE(session.isSilent());
    EXPECT_NEAR(double(session.silentSinceUtcMs()), double(lastReading), 50.0);
    QTest::qWait(700);
    EXPECT_EQ(silence.size(), 1) << "told more than once";

    ASSERT_TRUE(reads(sensor));
    EXPECT_EQ(silence, (QList<bool> {true, false}));

    // Closed, there is no silence to tell.
    session.close();
    QTest::qWait(600);
    EXPECT_EQ(silence.size(), 2);
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

TEST(Hotplug, MonitorsComeAndGoWithoutLeavingDescriptorsBehind)
{
    const int before = openDescriptors();
    for (int i = 0; i < 50; ++i) {
        TtyHotplug monitor;
        ReadingSession session;
        session.setReconnect(true);
        session.setReconnect(false);
    }
    EXPECT_EQ(openDescriptors(), before);
}

// The port side of the pseudo-terminal, opened as another program would.
int openDevice(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Whether some program holds the device's flock.
bool flockHeld(const QString& path)
{
    const int fd = openDevice(path);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

class OneReaderPerPort : public testing::Test {
protected:
    void TearDown() override
    {
        testsupport::endGently(other, 3000);
    }
    ReplugDevice device;
    QProcess other;
};

TEST_F(OneReaderPerPort, AFlockOfAnotherProgramMakesThePortBusyAndTheMessageNamesIt)
{
    SimulatedSensor& sensor = device.plug();
    // util-linux's flock holds the lock itself (-o) while cat waits for its
    // input to end.
    other.start(QStringLiteral("flock"), {QStringLiteral("-o"), sensor.devicePath(), QStringLiteral("cat")});
    ASSERT_TRUE(other.waitForStarted(5000));
    ASSERT_TRUE(soon([&] { return flockHeld(sensor.devicePath()); }))
        << other.state() << other.readAllStandardError().toStdString();

    CommControl com;
    com.setDevicePath(device.link());
    try {
        com.setPortOpen(true);
        FAIL() << "opened a port that another program holds";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.kind(), SerialError::Kind::Busy) << e.what();
        EXPECT_TRUE(shown(e).contains(QStringLiteral("held by flock (process %1)").arg(other.processId())))
            << e.what();
    }
    EXPECT_FALSE(com.portOpen());

    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished(3000));
    ASSERT_TRUE(soon([&] { return !flockHeld(sensor.devicePath()); }));
    com.setPortOpen(true);
    EXPECT_TRUE(com.portOpen());
    EXPECT_TRUE(flockHeld(sensor.devicePath())) << "the control does not lock the port it reads";
}

TEST_F(OneReaderPerPort, TheLockIsNamedAfterTheDeviceAndNotAfterTheLink)
{
    SimulatedSensor& sensor = device.plug();
    CommControl viaLink;
    viaLink.setDevicePath(device.link());
    viaLink.setPortOpen(true);
    QString lockName = sensor.devicePath().mid(5); // "pts/3"
    lockName.replace(u'/', u'_');
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/var/lock/LCK..") + lockName)) << lockName.toStdString();
    QString linkLock = device.link();
    linkLock.replace(u'/', u'_');
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/var/lock/LCK..") + linkLock));

    CommControl direct;
    direct.setDevicePath(sensor.devicePath());
    try {
        direct.setPortOpen(true);
        FAIL() << "one device opened twice, once by its link";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.kind(), SerialError::Kind::Busy) << e.what();
    }
}

TEST_F(OneReaderPerPort, AReadThatFindsNothingBecauseAnotherReaderTookTheBytesIsNoLoss)
{
    SimulatedSensor& sensor = device.plug();
    // Another reader that ignores locks, served first on each arrival, so
    // that the control's read finds the line empty.
    const int fd = openDevice(sensor.devicePath());
    ASSERT_GE(fd, 0);
    auto* competitor = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(competitor, &QSocketNotifier::activated, [fd] {
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    });
    CommControl com;
    com.setDevicePath(sensor.devicePath());
    com.setPortOpen(true);
    int emptyReads = 0;
    QObject::connect(com.findChild<QSerialPort*>(QStringLiteral("serialPort")), &QSerialPort::errorOccurred,
                     [&](QSerialPort::SerialPortError e) { emptyReads += e != QSerialPort::NoError; });
    int lost = 0;
    QObject::connect(&com, &CommControl::portLost, [&] { ++lost; });

    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
        QTest::qWait(10);
    }
    EXPECT_GT(emptyReads, 0) << "the control always read first; nothing was shown";
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(com.portOpen());

    // The other reader gone, the control reads on.
    delete competitor;
    ::close(fd);
    (void)com.input();
    ASSERT_TRUE(sensor.send("after"));
    QString got;
    EXPECT_TRUE(soon([&] {
        got += com.input();
        return got == u"after";
    })) << got.toStdString();

    // A real hang-up is still a loss.
    device.unplug();
    EXPECT_TRUE(soon([&] { return lost == 1; }));
}

QStringList consoleOn(const QString& port, QStringList more = {})
{
    return more << QStringLiteral("--console") << QStringLiteral("--port") << port;
}

TEST(TwoPrograms, TheSecondIsBusyNamingTheFirstAndWithReconnectTakesOverWhenItEnds)
{
    ReplugDevice device;
    SimulatedSensor& sensor = device.plug();
    ProgramRun first {kBinary};
    first.start(consoleOn(device.link()));
    ASSERT_TRUE(first.says(QStringLiteral("reading"))) << first.errors().toStdString();
    const QString holder = QStringLiteral("held by zelvitor (process %1)").arg(first.program.processId());

    ProgramRun refused {kBinary};
    refused.start(consoleOn(sensor.devicePath()));
    EXPECT_EQ(refused.waitForExit(5000), 1);
    EXPECT_TRUE(refused.errors().contains(holder)) << refused.errors().toStdString();

    ProgramRun second {kBinary};
    second.start(consoleOn(device.link(), {QStringLiteral("--reconnect")}));
    ASSERT_TRUE(second.says(QStringLiteral("waiting for %1: it is busy, %2").arg(device.link(), holder)))
        << second.errors().toStdString();
    first.program.terminate();
    ASSERT_EQ(first.waitForExit(5000), 0);
    ASSERT_TRUE(second.says(QStringLiteral("reading %1 at").arg(device.link()))) << second.errors().toStdString();
    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    EXPECT_TRUE(soon([&] { return second.lines() == QStringList {QStringLiteral("38.3 \u00B0C")}; }));
    EXPECT_EQ(second.errorLines().size(), 2) << second.errors().toStdString();
}

TEST(ConsoleReconnect, ALossIsNoEndAndEachChangeIsOneLine)
{
    ReplugDevice device;
    device.plug();
    ProgramRun program {kBinary};
    program.start(consoleOn(device.link(), {QStringLiteral("--reconnect")}));
    ASSERT_TRUE(program.says(QStringLiteral("reading"))) << program.errors().toStdString();
    ASSERT_TRUE(device.sensor()->send(kFrame + "\r\n"));
    ASSERT_TRUE(soon([&] { return program.lines().size() == 1; }));

    device.unplug();
    ASSERT_TRUE(program.says(QStringLiteral("waiting for")));
    QTest::qWait(1200);
    EXPECT_EQ(program.program.state(), QProcess::Running);
    device.plug();
    ASSERT_TRUE(program.says(QStringLiteral("again")));
    ASSERT_TRUE(device.sensor()->send("100000067000003\r\n"));
    ASSERT_TRUE(soon([&] { return program.lines().size() == 2; }));
    EXPECT_EQ(program.lines(), (QStringList {QStringLiteral("38.3 \u00B0C"), QStringLiteral("2.13 \u00B0C")}));

    const QStringList lines = program.errorLines();
    ASSERT_EQ(lines.size(), 4) << program.errors().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("zelvitor: reading %1 at").arg(device.link())));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("zelvitor: Lost %1").arg(device.link())));
    EXPECT_EQ(lines[2], QStringLiteral("zelvitor: waiting for %1: no such device").arg(device.link()));
    EXPECT_EQ(lines[3], QStringLiteral("zelvitor: reading %1 again").arg(device.link()));
    ::kill(pid_t(program.program.processId()), SIGTERM);
    EXPECT_EQ(program.waitForExit(5000), 0);
}

TEST(ConsoleStale, SilenceIsOneLineAndReadingsReturningAnother)
{
    ReplugDevice device;
    SimulatedSensor& sensor = device.plug();
    ProgramRun program {kBinary};
    program.start(consoleOn(device.link(), {QStringLiteral("--stale"), QStringLiteral("1")}));
    ASSERT_TRUE(program.says(QStringLiteral("reading"))) << program.errors().toStdString();
    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    ASSERT_TRUE(program.says(QStringLiteral("no reading from %1 since").arg(device.link())));
    QTest::qWait(1500); // said once, not once a second
    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    ASSERT_TRUE(program.says(QStringLiteral("readings from %1 again").arg(device.link())));
    EXPECT_EQ(program.errorLines().size(), 3) << program.errors().toStdString();
    EXPECT_EQ(program.lines().size(), 2);
}

TEST(ListPorts, PrintsTheHeaderAndOneLineOfSixFieldsPerPortThenEnds)
{
    ProgramRun program {kBinary};
    program.start({QStringLiteral("--list-ports")});
    EXPECT_EQ(program.waitForExit(5000), 0);
    const QStringList lines = program.lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0], QStringLiteral("device\tstable name\tusb id\tmanufacturer\tproduct\tserial number"));
    for (const QString& line : lines) {
        EXPECT_EQ(line.split(u'\t').size(), 6) << line.toStdString();
        if (line != lines[0]) {
            EXPECT_TRUE(line.startsWith(QStringLiteral("/dev/"))) << line.toStdString();
        }
    }
    EXPECT_TRUE(program.errors().isEmpty()) << program.errors().toStdString();
}

struct OptionCase {
    const char* name;
    QStringList args;
    const char* mentions;
};

void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadPortOption : public testing::TestWithParam<OptionCase> {};

TEST_P(BadPortOption, EndsWithStatus1AndSaysWhatIsAccepted)
{
    ProgramRun program {kBinary};
    program.start(QStringList(GetParam().args) << QStringLiteral("--console"));
    EXPECT_EQ(program.waitForExit(5000), 1);
    EXPECT_EQ(program.errorLines().size(), 1) << program.errors().toStdString();
    EXPECT_TRUE(program.errors().contains(QString::fromUtf8(GetParam().mentions))) << program.errors().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadPortOption,
    testing::Values(OptionCase {"StaleZero", {QStringLiteral("--stale"), QStringLiteral("0")}, "from 0.1 to 86400"},
                    OptionCase {"StaleWord", {QStringLiteral("--stale"), QStringLiteral("soon")}, "\"soon\""},
                    OptionCase {"StaleTooLong", {QStringLiteral("--stale"), QStringLiteral("1e9")}, "--stale"},
                    OptionCase {"StaleWithoutValue", {QStringLiteral("--stale")}, "--stale"}),
    [](const auto& info) { return std::string(info.param.name); });

// Permissions do not bind root: these run the program as the user nobody.
class ReconnectAsOrdinaryUser : public testing::Test {
protected:
    void SetUp() override
    {
        if (const char* why = testsupport::cannotRunAsNobody())
            GTEST_SKIP() << why;
    }
    void startAsNobody()
    {
        program.start(consoleOn(device.link(), {QStringLiteral("--reconnect")}),
                      {QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=65534"),
                       QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")});
    }
    // A device node that appears root's alone, as a freshly plugged one may.
    SimulatedSensor& plugRootOnly()
    {
        SimulatedSensor& sensor = device.plug(0600);
        // A killed process may have left a lock for this terminal number,
        // which only root may clear: opening once as root does.
        CommControl clearer;
        clearer.setDevicePath(sensor.devicePath());
        clearer.setPortOpen(true);
        return sensor;
    }
    ReplugDevice device;
    ProgramRun program {kBinary};
};

TEST_F(ReconnectAsOrdinaryUser, ANewDeviceStillRootsForAMomentIsWaitedOutQuietly)
{
    startAsNobody();
    ASSERT_TRUE(program.says(QStringLiteral("no such device"))) << program.errors().toStdString();
    SimulatedSensor& sensor = plugRootOnly();
    QTest::qWait(1500); // tried at least once meanwhile, and refused
    ASSERT_EQ(::chmod(QFile::encodeName(sensor.devicePath()).constData(), 0666), 0);
    ASSERT_TRUE(program.says(QStringLiteral("reading"), 3000)) << program.errors().toStdString();
    EXPECT_FALSE(program.errors().contains(QStringLiteral("permission denied"))) << program.errors().toStdString();
    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    EXPECT_TRUE(soon([&] { return program.lines().size() == 1; }));
}

TEST_F(ReconnectAsOrdinaryUser, ADeviceThatStaysForbiddenIsToldOnce)
{
    startAsNobody();
    ASSERT_TRUE(program.says(QStringLiteral("no such device"))) << program.errors().toStdString();
    plugRootOnly();
    ASSERT_TRUE(program.says(QStringLiteral("waiting for %1: permission denied").arg(device.link()), 8000))
        << program.errors().toStdString();
    QTest::qWait(1500);
    EXPECT_EQ(program.errors().count(QStringLiteral("permission denied")), 1) << program.errors().toStdString();
    EXPECT_EQ(program.program.state(), QProcess::Running);
}

} // namespace
