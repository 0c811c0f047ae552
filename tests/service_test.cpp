// Running under systemd: the notify protocol spoken to a socket the test
// listens on as the service manager would, and the journal's priority
// prefixes when standard error is the journal stream.
#include "programrun.h"
#include "qt_printers.h"
#include "service.h"
#include "simsensor.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zelvitor;

namespace {

struct StreamCase {
    const char* name;
    const char* journalStream;
    bool names;
};

class JournalStreamNames : public testing::TestWithParam<StreamCase> {};

TEST_P(JournalStreamNames, MatchesOnlyThisDeviceAndInode)
{
    // The file has device 2049 and inode 131.
    EXPECT_EQ(journalStreamNames(GetParam().journalStream, 2049, 131), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(Values, JournalStreamNames,
                         testing::Values(StreamCase{"Same", "2049:131", true},
                                         StreamCase{"OtherDevice", "2050:131", false},
                                         StreamCase{"OtherInode", "2049:132", false},
                                         StreamCase{"Swapped", "131:2049", false},
                                         StreamCase{"Empty", "", false},
                                         StreamCase{"NoColon", "2049131", false},
                                         StreamCase{"ThreeParts", "2049:131:0", false},
                                         StreamCase{"NotNumbers", "sda:inode", false},
                                         StreamCase{"Negative", "-2049:131", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JournalPrefix, IsTheSyslogPriority)
{
    EXPECT_EQ(journalPrefix(Severity::Error), "<3>");
    EXPECT_EQ(journalPrefix(Severity::Warning), "<4>");
    EXPECT_EQ(journalPrefix(Severity::Info), "<6>");
}

TEST(WatchdogPing, HalfThePeriod)
{
    EXPECT_EQ(watchdogPingIntervalMs(30'000'000), 15'000);
    EXPECT_EQ(watchdogPingIntervalMs(1'000), 1);
    EXPECT_EQ(watchdogPingIntervalMs(1), 1);
}

// The program with standard error in a file, as systemd connects it to the
// journal; JOURNAL_STREAM names that file or another one.
struct JournalCase {
    const char* name;
    bool streamIsStandardError;
    QStringList args;
    QByteArray frame;      // sent by the sensor, if any
    QByteArray expected;   // a line that must appear, prefix included
    QByteArray unexpected; // a text that must not appear
};

void PrintTo(const JournalCase& c, std::ostream* os)
{
    *os << c.name;
}

class Journal : public testing::TestWithParam<JournalCase> {
protected:
    static QByteArray deviceAndInode(const QString& path)
    {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return {};
        return QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino));
    }
    QTemporaryDir dir;
    SimulatedSensor sensor;
};

TEST_P(Journal, PrioritiesOnlyWhenStandardErrorIsTheJournal)
{
    const JournalCase& c = GetParam();
    ASSERT_TRUE(dir.isValid());
    const QString errPath = dir.filePath(QStringLiteral("stderr"));
    const QString otherPath = dir.filePath(QStringLiteral("other"));
    QFile(errPath).open(QIODevice::WriteOnly);
    QFile(otherPath).open(QIODevice::WriteOnly);

    testsupport::ProgramRun run {QStringLiteral(ZELVITOR_BINARY)};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("JOURNAL_STREAM"),
               QString::fromLatin1(deviceAndInode(c.streamIsStandardError ? errPath : otherPath)));
    run.program.setProcessEnvironment(env);
    run.program.setStandardErrorFile(errPath, QIODevice::Append);
    QStringList args = c.args;
    args.replaceInStrings(QStringLiteral("SENSOR"), sensor.devicePath());
    const QByteArray expected = QByteArray(c.expected).replace("SENSOR", sensor.devicePath().toUtf8());
    ASSERT_NO_FATAL_FAILURE(run.start(args));

    QFile err(errPath);
    ASSERT_TRUE(err.open(QIODevice::ReadOnly));
    QByteArray seen;
    const auto sawLine = [&](const QByteArray& line) {
        seen += err.readAll();
        return seen.startsWith(line) || seen.contains('\n' + line);
    };
    if (!c.frame.isEmpty()) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return sawLine("<6>zelvitor: reading") || sawLine("zelvitor: reading"); },
                                    10000))
            << seen.toStdString();
        sensor.send(c.frame);
    }
    const bool found = QTest::qWaitFor([&] { return sawLine(expected); }, 10000);
    run.end();
    seen += err.readAll();
    EXPECT_TRUE(found) << "wanted a line starting " << expected.toStdString() << " in:\n" << seen.toStdString();
    EXPECT_FALSE(seen.contains(c.unexpected)) << seen.toStdString();
}

const QStringList kConsole{QStringLiteral("--console"), QStringLiteral("--port")};

INSTANTIATE_TEST_SUITE_P(
    Lines, Journal,
    testing::Values(
        JournalCase{"ReadingIsInformation", true, kConsole + QStringList{QStringLiteral("SENSOR")}, {},
                    "<6>zelvitor: reading SENSOR", "<3>"},
        JournalCase{"DemoIsInformation", true, {QStringLiteral("--console"), QStringLiteral("--demo")}, {},
                    "<6>zelvitor: reading a simulated sensor", "<3>"},
        JournalCase{"NoSuchPortIsAnError", true, kConsole + QStringList{QStringLiteral("/dev/zelvitor-none")}, {},
                    "<3>zelvitor: Cannot open /dev/zelvitor-none", "<6>"},
        JournalCase{"NoFrameIsAWarning", true,
                    kConsole + QStringList{QStringLiteral("SENSOR"), QStringLiteral("--verbose")}, "garbled\r\n",
                    "<4>zelvitor: no frame", "<3>"},
        JournalCase{"PlainWhenTheStreamIsAnotherFile", false,
                    kConsole + QStringList{QStringLiteral("/dev/zelvitor-none")}, {},
                    "zelvitor: Cannot open /dev/zelvitor-none", "<3>"},
        JournalCase{"PlainInformationElsewhere", false, kConsole + QStringList{QStringLiteral("SENSOR")}, {},
                    "zelvitor: reading SENSOR", "<6>"}),
    testing::PrintToStringParamName());

// The service manager's end of the notify protocol: a datagram socket.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path)
        : path_(path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (fd_ < 0 || size_t(name.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool bound() const { return bound_; }

    // Every message that arrives within the time, or until `enough` says so.
    QList<QByteArray> receive(int timeoutMs, const std::function<bool(const QList<QByteArray>&)>& enough)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!enough(messages_) && !deadline.hasExpired()) {
            pollfd p {fd_, POLLIN, 0};
            if (::poll(&p, 1, int(std::min<qint64>(deadline.remainingTime(), 100))) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0)
                messages_ << QByteArray(buffer, int(n));
        }
        return messages_;
    }

private:
    QString path_;
    int fd_ = -1;
    bool bound_ = false;
    QList<QByteArray> messages_;
};

qsizetype count(const QList<QByteArray>& messages, const QByteArray& line)
{
    return std::count_if(messages.begin(), messages.end(),
                         [&](const QByteArray& m) { return m.split('\n').contains(line); });
}

class Notify : public testing::Test, protected testsupport::ProgramRun {
protected:
    Notify()
        : ProgramRun(QStringLiteral(ZELVITOR_BINARY))
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        socket = std::make_unique<NotifySocket>(dir.filePath(QStringLiteral("notify")));
        ASSERT_TRUE(socket->bound());
        env.insert(QStringLiteral("NOTIFY_SOCKET"), dir.filePath(QStringLiteral("notify")));
    }
    void TearDown() override
    {
        end();
    }
    void start(const QStringList& args)
    {
        program.setProcessEnvironment(env);
        ProgramRun::start(args);
    }

    QTemporaryDir dir;
    std::unique_ptr<NotifySocket> socket;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

TEST_F(Notify, ReadyOncePortIsOpenThenWatchdogPingsThenStopping)
{
    // A period of 0.4 s: a ping every 0.2 s.
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
    SimulatedSensor sensor;
    start({QStringLiteral("--console"), QStringLiteral("--port"), sensor.devicePath()});

    QList<QByteArray> got = socket->receive(15000, [](const auto& m) { return count(m, "WATCHDOG=1") >= 3; });
    ASSERT_GE(count(got, "READY=1"), 1) << QByteArrayList(got).join(" | ").toStdString();
    EXPECT_EQ(count(got, "READY=1"), 1);
    const QByteArray& ready = *std::find_if(got.begin(), got.end(),
                                            [](const QByteArray& m) { return m.split('\n').contains("READY=1"); });
    EXPECT_TRUE(ready.contains("STATUS=reading " + sensor.devicePath().toUtf8())) << ready.toStdString();
    // Readiness comes before any ping.
    EXPECT_TRUE(got.first().contains("READY=1")) << got.first().toStdString();
    EXPECT_GE(count(got, "WATCHDOG=1"), 3);

    program.terminate();
    EXPECT_EQ(waitForExit(5000), 0);
    got = socket->receive(5000, [](const auto& m) { return count(m, "STOPPING=1") >= 1; });
    EXPECT_EQ(count(got, "STOPPING=1"), 1);
}

TEST_F(Notify, NoWatchdogWithoutAPeriod)
{
    start({QStringLiteral("--console"), QStringLiteral("--demo")});
    const QList<QByteArray> got = socket->receive(3000, [](const auto&) { return false; });
    EXPECT_EQ(count(got, "READY=1"), 1);
    EXPECT_EQ(count(got, "WATCHDOG=1"), 0);
}

TEST_F(Notify, NeverReadyWhenThePortCannotOpen)
{
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
    start({QStringLiteral("--console"), QStringLiteral("--port"), QStringLiteral("/dev/zelvitor-none")});
    EXPECT_EQ(waitForExit(), 1);
    const QList<QByteArray> got = socket->receive(500, [](const auto&) { return false; });
    EXPECT_EQ(count(got, "READY=1"), 0);
    EXPECT_EQ(count(got, "WATCHDOG=1"), 0);
}

TEST_F(Notify, ReadsOnWhenNothingListens)
{
    env.insert(QStringLiteral("NOTIFY_SOCKET"), dir.filePath(QStringLiteral("nobody")));
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
    start({QStringLiteral("--console"), QStringLiteral("--demo")});
    ASSERT_TRUE(waitForLines(1)) << errors().toStdString();
    EXPECT_TRUE(output().contains(QStringLiteral(" °C")));
}

} // namespace
