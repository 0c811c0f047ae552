// The program against servers that mean it harm: one that repeats a Telnet
// request without end, one that switches BINARY off and on without end
// (both reading nothing the program sends), and a raw port that floods
// frames. Whatever they do, the program's memory stays bounded; a server
// that leaves the program's answers unread is dropped as a lost port, with
// one message.
#include "netpeers.h"
#include "process.h"
#include "rfc2217.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zelvitor;

namespace {

using C = Rfc2217Client;

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

QByteArray repeated(const QByteArray& piece, int times)
{
    QByteArray out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

QByteArray answer(int code, std::initializer_list<int> value)
{
    return bytes({C::kIac, C::kSb, C::kComPortOption, code}) + bytes(value) + bytes({C::kIac, C::kSe});
}

// Agrees to the COM port option and confirms 9600,n,8,1.
QByteArray confirms9600n81()
{
    return bytes({C::kIac, C::kDo, C::kComPortOption}) + answer(101, {0, 0, 0x25, 0x80}) + answer(102, {8})
        + answer(103, {1}) + answer(104, {1});
}

constexpr int kStatusOption = 5;
const QByteArray kFrame = "200000100000001\r\n";

// A server on a free port of 127.0.0.1, in a thread of its own: it takes one
// client and sends it `greeting`; after go(), `piece` again and again as
// fast as the client takes it, reading nothing, until stop(), the client
// goes, or `limit` bytes are sent.
class HostileServer {
public:
    HostileServer(QByteArray greeting, QByteArray piece, qint64 limit = -1)
        : greeting_(std::move(greeting))
        , piece_(std::move(piece))
        , limit_(limit)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0
            || ::listen(listener_, 1) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~HostileServer()
    {
        stop();
        if (client_ >= 0)
            ::close(client_);
        if (listener_ >= 0)
            ::close(listener_);
    }
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    quint16 port() const { return port_; }
    void go() { go_ = true; }
    qint64 sent() const { return sent_; }
    bool clientGone() const { return clientGone_; }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // After stop(): all that the client sent, read now.
    QByteArray received()
    {
        QByteArray all;
        char buffer[65536];
        ssize_t n = 0;
        while (client_ >= 0 && (n = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            all.append(buffer, n);
        return all;
    }

private:
    // Waits up to 100 ms for `events` on `fd`; false once stopped.
    bool await(int fd, short events)
    {
        pollfd p {fd, events, 0};
        while (!stop_) {
            if (::poll(&p, 1, 100) > 0)
                return true;
        }
        return false;
    }
    bool sendAll(const QByteArray& data)
    {
        qsizetype done = 0;
        while (done < data.size()) {
            if (!await(client_, POLLOUT))
                return false;
            const ssize_t n = ::send(client_, data.constData() + done, size_t(data.size() - done),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0) {
                clientGone_ = true;
                return false;
            }
            done += n;
            sent_ += n;
        }
        return true;
    }
    void run()
    {
        if (!await(listener_, POLLIN))
            return;
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client_ < 0 || !sendAll(greeting_))
            return;
        while (!go_ && !stop_)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (!stop_ && (limit_ < 0 || sent_ < limit_) && sendAll(piece_)) {
        }
    }

    QByteArray greeting_;
    QByteArray piece_;
    qint64 limit_;
    int listener_ = -1;
    int client_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> go_ {false};
    std::atomic<bool> stop_ {false};
    std::atomic<bool> clientGone_ {false};
    std::atomic<qint64> sent_ {0};
};

// The program in console mode on the server's port, its readings thrown
// away; the server goes on once the program reads and its memory is known.
class AgainstAHostileServer : public testing::Test {
protected:
    // How much more than at the start the program may hold. Built with
    // AddressSanitizer, every block is padded and freed ones wait in its
    // quarantine (kept small for the program below): more room, the same
    // order of size, far below what growing without bound reaches.
#if defined(__SANITIZE_ADDRESS__)
    static constexpr long kBoundKiB = 150 * 1024;
#else
    static constexpr long kBoundKiB = 50 * 1024;
#endif

    void TearDown() override { testsupport::endGently(program, 3000); }
    void start(HostileServer& server, const QString& scheme, const QStringList& more = {})
    {
        const QString url = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(server.port());
        program.setStandardOutputFile(QProcess::nullDevice());
#if defined(__SANITIZE_ADDRESS__)
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("quarantine_size_mb=16"));
        program.setProcessEnvironment(env);
#endif
        program.start(QStringLiteral(ZELVITOR_BINARY),
                      QStringList {QStringLiteral("--console"), QStringLiteral("--port"), url} + more);
        ASSERT_TRUE(program.waitForStarted(5000));
        QByteArray seen;
        const bool reading = testsupport::waitUntilReading(program, seen, 10000);
        errors_ += QString::fromUtf8(seen);
        ASSERT_TRUE(reading) << errors().toStdString();
        startKiB = testsupport::residentKiB(program.processId());
        ASSERT_GT(startKiB, 0);
        peakKiB = startKiB;
        server.go();
    }
    // Samples the program's resident memory for up to `ms`, or until it ends.
    void watch(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms && program.state() == QProcess::Running) {
            const long now = testsupport::residentKiB(program.processId());
            if (now > 0)
                peakKiB = std::max(peakKiB, now);
            if (peakKiB - startKiB > kBoundKiB)
                return; // already failed: no need to let it grow on
            program.waitForFinished(100);
        }
    }
    QString errors()
    {
        errors_ += QString::fromUtf8(program.readAllStandardError());
        return errors_;
    }
    std::string memory() const
    {
        return "resident " + std::to_string(startKiB / 1024) + " MiB at the start, at most "
            + std::to_string(peakKiB / 1024) + " MiB after";
    }

    QProcess program;
    long startKiB = 0;
    long peakKiB = 0;

private:
    QString errors_;
};

// A request the program refused, repeated without end: it is refused once,
// and nothing else goes back however long the server goes on.
TEST_F(AgainstAHostileServer, ARefusedRequestRepeatedWithoutEndIsAnsweredOnce)
{
    HostileServer server(confirms9600n81(), repeated(bytes({C::kIac, C::kWill, kStatusOption}), 20000));
    ASSERT_NE(server.port(), 0);
    start(server, QStringLiteral("rfc2217"));
    watch(6000);
    server.stop();
    EXPECT_LE(peakKiB - startKiB, kBoundKiB) << memory();
    EXPECT_GT(server.sent(), 10 * 1000 * 1000) << "the server could not send its requests";
    C client;
    const QByteArray expected = client.start() + C::settingsRequest({9600, 8, 1, 1})
        + bytes({C::kIac, C::kDont, kStatusOption});
    const QByteArray got = server.received();
    EXPECT_EQ(got.size(), expected.size()) << "answered the repeats";
    EXPECT_EQ(got.left(expected.size()).toHex(' ').toStdString(), expected.toHex(' ').toStdString());
}

// BINARY switched off and on without end: each change is answered, and the
// answers pile up unread, until the program drops the server as a lost
// port, with one message, and ends as it does for a lost port.
TEST_F(AgainstAHostileServer, OneThatSwitchesBinaryOffAndOnAndReadsNothingIsALostPort)
{
    HostileServer server(confirms9600n81(),
                         repeated(bytes({C::kIac, C::kWont, C::kBinary, C::kIac, C::kWill, C::kBinary}), 10000));
    ASSERT_NE(server.port(), 0);
    const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port());
    start(server, QStringLiteral("rfc2217"));
    watch(15000);
    EXPECT_LE(peakKiB - startKiB, kBoundKiB) << memory();
    ASSERT_TRUE(program.state() == QProcess::NotRunning || program.waitForFinished(2000))
        << "still connected; " << memory();
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.clientGone(); }, 5000));
    const QStringList messages = errors().split(u'\n', Qt::SkipEmptyParts).filter(QStringLiteral("Lost "));
    ASSERT_EQ(messages.size(), 1) << errors().toStdString();
    EXPECT_EQ(messages[0], QStringLiteral("zelvitor: Lost %1: the server at host 127.0.0.1, port %2 stopped reading "
                                          "what was sent to it (more than 64 KiB waited), so the connection was "
                                          "closed. Check the server, then run the command again.")
                               .arg(url)
                               .arg(server.port()));
}

// A raw port that sends frames as fast as the program takes them: the
// program reads and prints every one of them in bounded memory, as from a
// serial port, far more than the system's buffers hold.
TEST_F(AgainstAHostileServer, AFloodOfFramesOnARawPortIsReadInBoundedMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kReadings = 300 * 1000; // checked code reads ten times slower
#else
    constexpr int kReadings = 3 * 1000 * 1000;
#endif
    HostileServer server({}, repeated(kFrame, 4000), qint64(kFrame.size()) * 10 * 1000 * 1000);
    ASSERT_NE(server.port(), 0);
    start(server, QStringLiteral("tcp"), {QStringLiteral("--count"), QString::number(kReadings)});
    watch(15000);
    const qint64 frames = server.sent() / kFrame.size();
    server.stop();
    EXPECT_LE(peakKiB - startKiB, kBoundKiB) << memory() << ", " << frames << " frames sent";
    ASSERT_TRUE(program.state() == QProcess::NotRunning || program.waitForFinished(1000))
        << "fewer than " << kReadings << " readings of " << frames << " frames sent";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << errors().toStdString();
}

} // namespace
