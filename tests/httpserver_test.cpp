// The HTTP server in this process, on a reading session that reads the
// simulated sensor: event streams that follow the session, connections that
// carry several requests, and clients that are slow, stuck or too many.
#include "httpserver.h"
#include "qt_printers.h"
#include "simsensor.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zelvitor;

namespace {

const QByteArray kFrame = "200000100000001";

// A client with the smallest receive buffer the system allows that reads
// only when told to: a stuck browser or a phone in a dead spot, as the
// server sees it.
class StuckClient {
public:
    explicit StuckClient(quint16 port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int size = 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in at {};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~StuckClient() { ::close(fd_); }
    bool connected() const { return connected_; }

    // Writes what the system takes now; the rest waits for the next call.
    void write(const QByteArray& bytes = {})
    {
        pending_ += bytes;
        while (!pending_.isEmpty()) {
            const ssize_t n = ::send(fd_, pending_.constData(), size_t(pending_.size()), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            pending_.remove(0, n);
        }
    }
    // Reads what has arrived; false once the server has closed or reset the connection.
    bool read(QByteArray& into)
    {
        char chunk[65536];
        while (true) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                into.append(chunk, n);
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    // Takes what has arrived until the connection ends or `timeoutMs`
    // passes; whether it ended with a reset (not a close, not still open).
    bool resetWhenRead(int timeoutMs)
    {
        QByteArray ignored;
        bool open = true;
        const bool ended = QTest::qWaitFor([&] {
            open = read(ignored);
            return !open;
        }, timeoutMs);
        return ended && errno == ECONNRESET;
    }

    // Whether the server has ended the connection, found without taking
    // anything from it.
    bool reset() const
    {
        tcp_info info {};
        socklen_t size = sizeof info;
        return ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state != TCP_ESTABLISHED;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    QByteArray pending_;
};

// The data of each complete event in a stream, in order.
QList<QJsonObject> eventsIn(const QByteArray& stream)
{
    QList<QJsonObject> events;
    const qsizetype bodyAt = stream.indexOf("\r\n\r\n");
    if (bodyAt < 0)
        return events;
    const QList<QByteArray> blocks = stream.mid(bodyAt + 4).split('\n');
    for (const QByteArray& line : blocks)
        if (line.startsWith("data: "))
            events << QJsonDocument::fromJson(line.mid(6)).object();
    // The last line may still be on its way.
    if (!stream.endsWith("\n\n") && !events.isEmpty())
        events.removeLast();
    return events;
}

class Server : public testing::Test {
protected:
    void start(const HttpServer::Limits& limits = {})
    {
        QObject::connect(&session, &ReadingSession::reading, [this] { ++readings; });
        ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), sensor.devicePath()));
        server = std::make_unique<HttpServer>(session, limits);
        ASSERT_TRUE(server->listen({QHostAddress(QHostAddress::LocalHost), 0})) << server->errorString().toStdString();
        port = quint16(server->url().port());
    }
    // Sends `rounds` batches of distinct line-ended frames and waits until
    // the session has read each batch.
    void sendFrames(int rounds, int perRound = 100)
    {
        for (int round = 0; round < rounds; ++round) {
            QByteArray batch;
            for (int i = 0; i < perRound; ++i)
                batch += SimulatedSensor::frameFor(20.0, (round * perRound + i) % 1000) + "\r\n";
            const int expected = readings + perRound;
            ASSERT_TRUE(sensor.send(batch, 5000));
            ASSERT_TRUE(QTest::qWaitFor([&] { return readings >= expected; }, 10000)) << readings;
        }
    }

    QByteArray request(const char* target, const char* extra = "")
    {
        return QByteArray("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
    }

    SimulatedSensor sensor;
    ReadingSession session;
    std::unique_ptr<HttpServer> server;
    quint16 port = 0;
    int readings = 0;
};

TEST_F(Server, EventStreamFollowsTheSession)
{
    start();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(request("/events"));
    QByteArray stream;
    const auto waitForEvents = [&](qsizetype n) {
        return QTest::qWaitFor([&] {
            stream += client.readAll();
            return eventsIn(stream).size() >= n;
        }, 10000);
    };
    ASSERT_TRUE(waitForEvents(1)) << stream.constData();
    EXPECT_TRUE(stream.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(stream.contains("\r\nContent-Type: text/event-stream\r\n"));
    EXPECT_TRUE(stream.contains("\r\n\r\nretry: "));
    QJsonObject event = eventsIn(stream).last();
    EXPECT_TRUE(event[QStringLiteral("reading")].isNull());
    EXPECT_TRUE(event[QStringLiteral("open")].toBool());
    EXPECT_EQ(event[QStringLiteral("port")].toString(), sensor.devicePath());

    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    ASSERT_TRUE(waitForEvents(2)) << stream.constData();
    event = eventsIn(stream).last();
    EXPECT_EQ(event[QStringLiteral("reading")][QStringLiteral("display")].toString(), QStringLiteral("38.3 \u00B0C"));
    EXPECT_EQ(event[QStringLiteral("reading")][QStringLiteral("frame")].toString(), QString::fromLatin1(kFrame));
    EXPECT_TRUE(event[QStringLiteral("current")].toBool());

    session.close();
    ASSERT_TRUE(waitForEvents(3)) << stream.constData();
    event = eventsIn(stream).last();
    EXPECT_FALSE(event[QStringLiteral("open")].toBool());
    EXPECT_FALSE(event[QStringLiteral("current")].toBool());
    EXPECT_EQ(event[QStringLiteral("stopReason")].toString(), QStringLiteral("the port was closed"));
    EXPECT_EQ(server->eventClientCount(), 1);
}

// One GET on its own connection; the whole answer.
QByteArray fetch(quint16 port, const char* target)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    if (!client.waitForConnected(5000))
        return {};
    client.write(QByteArray("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    const bool ended = QTest::qWaitFor([&] {
        answer += client.readAll();
        return client.state() == QAbstractSocket::UnconnectedState;
    }, 10000);
    EXPECT_TRUE(ended) << target << ": the answer did not end";
    return answer + client.readAll();
}

TEST_F(Server, EventsAndMetricsTellTheJudgedReading)
{
    Thresholds thresholds;
    thresholds.warning = parseAlertRange(u"~:30").range;
    thresholds.critical = parseAlertRange(u"~:40").range;
    session.setThresholds(thresholds);
    start();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(request("/events"));
    QByteArray stream;
    const auto waitForEvent = [&](const std::function<bool(const QJsonObject&)>& wanted) {
        return QTest::qWaitFor([&] {
            stream += client.readAll();
            const QList<QJsonObject> events = eventsIn(stream);
            return !events.isEmpty() && wanted(events.last());
        }, 10000);
    };
    const auto stateIs = [](const char* name) {
        return [name](const QJsonObject& e) { return e[QStringLiteral("state")].toString() == QLatin1String(name); };
    };
    ASSERT_TRUE(waitForEvent(stateIs("unknown"))) << stream.constData();
    EXPECT_EQ(eventsIn(stream).last()[QStringLiteral("cause")].toString(), QStringLiteral("noReading"));

    ASSERT_TRUE(sensor.send(SimulatedSensor::frameFor(20.0) + "\r\n"));
    ASSERT_TRUE(waitForEvent(stateIs("ok"))) << stream.constData();
    QJsonObject event = eventsIn(stream).last();
    EXPECT_EQ(event[QStringLiteral("thresholds")][QStringLiteral("warning")][QStringLiteral("upper")].toString(),
              QStringLiteral("30 \u00B0C"));
    EXPECT_EQ(event[QStringLiteral("thresholds")][QStringLiteral("critical")][QStringLiteral("upper")].toString(),
              QStringLiteral("40 \u00B0C"));

    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    ASSERT_TRUE(waitForEvent(stateIs("warning"))) << stream.constData();
    event = eventsIn(stream).last();
    EXPECT_EQ(event[QStringLiteral("cause")].toString(), QStringLiteral("past"));
    EXPECT_EQ(event[QStringLiteral("side")].toInt(), 1);
    EXPECT_EQ(event[QStringLiteral("range")].toString(), QStringLiteral("~:30"));
    EXPECT_EQ(event[QStringLiteral("value")].toString(), QStringLiteral("38.3 \u00B0C"));
    EXPECT_TRUE(event[QStringLiteral("current")].toBool());
    const QByteArray portLabel = "port=\"" + sensor.devicePath().toUtf8() + '"';
    QByteArray metrics = fetch(port, "/metrics");
    EXPECT_TRUE(metrics.contains("\nzelvitor_temperature_celsius{" + portLabel + "} 38.2979\n")) << metrics.constData();
    EXPECT_TRUE(metrics.contains("\nzelvitor_state{" + portLabel + ",state=\"warning\"} 1\n")) << metrics.constData();
    EXPECT_TRUE(
        metrics.contains("\nzelvitor_threshold_celsius{" + portLabel + ",level=\"critical\",bound=\"upper\"} 40\n"))
        << metrics.constData();
    EXPECT_TRUE(fetch(port, "/reading").endsWith(", \"current\": true}"));

    // The sensor goes quiet past the freshness limit: the page greys, the
    // temperature leaves the metrics, the time of the last reading stays.
    session.setSilenceLimit(300);
    ASSERT_TRUE(waitForEvent(stateIs("unknown"))) << stream.constData();
    event = eventsIn(stream).last();
    EXPECT_EQ(event[QStringLiteral("cause")].toString(), QStringLiteral("stale"));
    EXPECT_FALSE(event[QStringLiteral("current")].toBool());
    EXPECT_TRUE(event[QStringLiteral("open")].toBool());
    metrics = fetch(port, "/metrics");
    EXPECT_FALSE(metrics.contains("\nzelvitor_temperature_celsius{")) << metrics.constData();
    EXPECT_TRUE(metrics.contains("\nzelvitor_last_reading_timestamp_seconds{" + portLabel + "} "));
    EXPECT_TRUE(metrics.contains("\nzelvitor_port_up{" + portLabel + "} 1\n"));
    EXPECT_TRUE(metrics.contains("\nzelvitor_state{" + portLabel + ",state=\"unknown\"} 1\n")) << metrics.constData();
    EXPECT_TRUE(fetch(port, "/reading").endsWith(", \"current\": false}"));

    // A reading again: current, judged afresh.
    session.setSilenceLimit(0);
    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    ASSERT_TRUE(waitForEvent(stateIs("warning"))) << stream.constData();
    EXPECT_TRUE(eventsIn(stream).last()[QStringLiteral("current")].toBool());
}

TEST_F(Server, OneConnectionCarriesRequestsInOrderUntilClose)
{
    start();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(request("/reading") + "HEAD /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n"
                 + request("/metrics", "Connection: close\r\n"));
    QByteArray answers;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        answers += client.readAll();
        return client.state() == QAbstractSocket::UnconnectedState;
    }, 10000)) << answers.constData();
    answers += client.readAll();
    EXPECT_EQ(answers.count("HTTP/1.1 "), 3) << answers.constData();
    const qsizetype notFound = answers.indexOf("HTTP/1.1 404 Not Found");
    const qsizetype head = answers.indexOf("HTTP/1.1 200 OK");
    const qsizetype get = answers.indexOf("HTTP/1.1 200 OK", head + 1);
    EXPECT_TRUE(notFound == 0 && head > notFound && get > head) << answers.constData();
    // The HEAD answer has no body: the next status line follows its head.
    EXPECT_EQ(answers.indexOf("\r\n\r\n", head) + 4, get);
    EXPECT_TRUE(answers.mid(get).contains("Connection: close"));
    EXPECT_TRUE(answers.endsWith("zelvitor_port_losses_total{port=\"" + sensor.devicePath().toUtf8() + "\"} 0\n"));
}

TEST_F(Server, BytesThatAreNoRequestAreAnsweredAndTheConnectionEnds)
{
    start();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
    QByteArray answer;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        answer += client.readAll();
        return client.state() == QAbstractSocket::UnconnectedState;
    }, 10000));
    answer += client.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 Bad Request\r\n")) << answer.constData();
    EXPECT_TRUE(answer.contains("Connection: close"));
}

TEST_F(Server, LaggingEventStreamGetsOnlyTheLatestStateAndStays)
{
    start();
    StuckClient stuck(port);
    ASSERT_TRUE(stuck.connected());
    stuck.write(request("/events"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->eventClientCount() == 1; }, 5000));

    const int rounds = 40;
    sendFrames(rounds);
    EXPECT_EQ(server->eventClientCount(), 1);
    // At most one state waits in the server for the stream, not every reading.
    EXPECT_LT(server->backlogBytes(), 2048);

    const QString latest = session.lastReading()->take;
    QByteArray stream;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        stuck.read(stream);
        const QList<QJsonObject> events = eventsIn(stream);
        return !events.isEmpty()
            && events.last()[QStringLiteral("reading")][QStringLiteral("frame")].toString() == latest;
    }, 10000)) << "the latest reading never came; " << stream.size() << " bytes";
    const qsizetype events = eventsIn(stream).size();
    EXPECT_LT(events, rounds * 100) << "every reading was queued for the stream";
    EXPECT_EQ(readings, rounds * 100) << "the session missed readings";
}

TEST_F(Server, StalledEventStreamIsDropped)
{
    HttpServer::Limits limits;
    limits.keepAliveMs = 200;
    limits.stallTimeoutMs = 1500;
    limits.sendBufferBytes = 4096; // fills sooner
    start(limits);
    StuckClient stuck(port);
    stuck.write(request("/events"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->eventClientCount() == 1; }, 5000));
    int rounds = 0;
    do {
        sendFrames(1);
        ++rounds;
        QTest::qWait(100);
    } while (rounds < 200 && server->backlogBytes() == 0);
    ASSERT_GT(server->backlogBytes(), 0) << "the stream never filled up";
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->eventClientCount() == 0; }, 15000));
    // Reset, not closed: the system would otherwise go on offering the
    // client what it never takes. The client sees the reset at once; or, when
    // its full receive queue made it drop part of what was sent (so that the
    // reset lies beyond what it expects and is ignored, as Linux does with
    // some sizes of event), as soon as it reads again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stuck.reset(); }, 5000) || stuck.resetWhenRead(5000))
        << "still connected";
}

TEST_F(Server, ClientThatTakesNoAnswersIsHeldBackThenDroppedWhileOthersAreServed)
{
    HttpServer::Limits limits;
    limits.idleTimeoutMs = 1500;
    start(limits);
    StuckClient stuck(port);
    // Some 30 MB of answers asked for, none read.
    stuck.write(request("/comic-neue-bold-italic.otf").repeated(1000));
    qint64 most = 0;
    for (int i = 0; i < 20; ++i) {
        QTest::qWait(20);
        stuck.write();
        most = std::max(most, server->backlogBytes());
    }
    EXPECT_LE(most, limits.pauseAtBytes + 64 * 1024) << "answers piled up for a client that takes none";

    // Meanwhile another client is served and readings go on.
    sendFrames(1, 10);
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(other.waitForConnected(5000));
    other.write(request("/reading", "Connection: close\r\n"));
    QByteArray answer;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        answer += other.readAll();
        return other.state() == QAbstractSocket::UnconnectedState;
    }, 10000));
    answer += other.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK")) << answer.constData();
    EXPECT_TRUE(answer.endsWith("}")) << answer.constData();

    EXPECT_TRUE(QTest::qWaitFor([&] { return stuck.reset(); }, 15000)) << "the stuck client is still served";
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->clientCount() == 0; }, 5000));
}

TEST_F(Server, RequestThatNeverEndsIsCutOffAfterTheIdleTime)
{
    HttpServer::Limits limits;
    limits.idleTimeoutMs = 500;
    start(limits);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("GET / HTTP/1.1\r\nHo");
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 10000));
    EXPECT_EQ(server->clientCount(), 0);
}

TEST_F(Server, ClientsBeyondTheLimitAreTurnedAway)
{
    HttpServer::Limits limits;
    limits.maxClients = 2;
    start(limits);
    QTcpSocket first;
    QTcpSocket second;
    for (QTcpSocket* s : {&first, &second}) {
        s->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(s->waitForConnected(5000));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->clientCount() == 2; }, 5000));

    QTcpSocket third;
    third.connectToHost(QHostAddress::LocalHost, port);
    QByteArray answer;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        answer += third.readAll();
        return third.state() == QAbstractSocket::UnconnectedState && !answer.isEmpty();
    }, 10000));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 503 Service Unavailable\r\n")) << answer.constData();

    first.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->clientCount() == 1; }, 5000));
    QTcpSocket fourth;
    fourth.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(fourth.waitForConnected(5000));
    fourth.write(request("/metrics"));
    answer.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        answer += fourth.readAll();
        return answer.contains("zelvitor_port_losses_total{");
    }, 10000));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n"));
}

TEST_F(Server, ClientBeyondTheLimitThatSendsAtOnceReadsTheWhole503)
{
    start();
    // The limit taken by event streams that stay open and quiet.
    std::vector<std::unique_ptr<QTcpSocket>> streams;
    for (int i = 0; i < HttpServer::Limits {}.maxClients; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, port);
        s->write(request("/events"));
        // Served as they come: the server's backlog is shorter than the limit.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server->eventClientCount() == i + 1; }, 5000)) << i;
        streams.push_back(std::move(s));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->eventClientCount() == HttpServer::Limits {}.maxClients; }, 10000))
        << server->eventClientCount();

    // Each time, the request is in the server's hands before it even
    // accepts the connection.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at {};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        const QByteArray get = request("/metrics");
        ASSERT_EQ(::send(fd, get.constData(), size_t(get.size()), MSG_NOSIGNAL), get.size());
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        QByteArray answer;
        int error = 0;
        const bool ended = QTest::qWaitFor([&] {
            char chunk[4096];
            while (true) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n > 0) {
                    answer.append(chunk, n);
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return false;
                error = n < 0 ? errno : 0;
                return true;
            }
        }, 10000);
        ::close(fd);
        ASSERT_TRUE(ended) << answer.constData();
        EXPECT_EQ(error, 0) << std::strerror(error) << "\n" << answer.constData();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 503 Service Unavailable\r\n")) << answer.constData();
        EXPECT_TRUE(answer.contains("\r\nConnection: close\r\n")) << answer.constData();
        EXPECT_TRUE(answer.endsWith("\r\n\r\nToo many connections; try again later.\n")) << answer.constData();
    }
    // The streams were left alone.
    EXPECT_EQ(server->eventClientCount(), HttpServer::Limits {}.maxClients);
}

} // namespace
