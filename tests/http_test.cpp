// The program's HTTP output, end to end: the real binary in console mode on
// the simulated sensor with --http on a free loopback port, asked by real
// clients (Qt's QNetworkAccessManager and curl), its metrics checked by
// Prometheus' promtool; clients that never read must not hold up readings.
#include "process.h"
#include "programrun.h"
#include "qt_printers.h"
#include "reading.h"
#include "simsensor.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zelvitor;

namespace {

const QByteArray kFrame = "200000100000001";

struct Fetched {
    int status = 0;
    QByteArray type;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

class Http : public testing::Test, protected testsupport::ConsoleRun {
protected:
    Http()
        : ConsoleRun(QStringLiteral(ZELVITOR_BINARY))
    {
    }

    // Starts the program with --http on a free port and waits until it
    // reads the port; `base` is then where it serves.
    void start(const QString& address = QStringLiteral("127.0.0.1:0"), QStringList args = {})
    {
        args << QStringLiteral("--http") << address;
        ASSERT_NO_FATAL_FAILURE(startReading(args));
        static const QRegularExpression url(QStringLiteral("live page at (http://\\S+/),"));
        const QRegularExpressionMatch m = url.match(errors());
        ASSERT_TRUE(m.hasMatch()) << errors().toStdString();
        base = QUrl(m.captured(1));
    }

    Fetched fetch(const QString& path, const QByteArray& verb = "GET")
    {
        QNetworkRequest request(base.resolved(QUrl(path)));
        QNetworkReply* reply = network.sendCustomRequest(request, verb);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 10000)) << path.toStdString();
        Fetched f;
        f.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        f.type = reply->rawHeader("Content-Type");
        f.body = reply->readAll();
        f.error = reply->error();
        reply->deleteLater();
        return f;
    }

    QNetworkAccessManager network;
    QUrl base;
};

// The value of the one sample of a metric in the text format.
QByteArray sample(const QByteArray& text, const QByteArray& series)
{
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1);
    return {};
}

TEST_F(Http, MetricsFollowTheReadingsAndPassPromtool)
{
    start();
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    ASSERT_TRUE(sensor.send("no frame\r\n"));
    ASSERT_TRUE(sensor.send("100000067000003\r\n"));
    ASSERT_TRUE(waitForLines(2));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    const Fetched metrics = fetch(QStringLiteral("/metrics"));
    ASSERT_EQ(metrics.status, 200) << metrics.error;
    EXPECT_EQ(metrics.type, "text/plain; version=0.0.4; charset=utf-8");
    const QByteArray port = "{port=\"" + sensor.devicePath().toUtf8() + "\"}";
    const QByteArray& text = metrics.body;
    EXPECT_EQ(sample(text, "zelvitor_temperature_celsius" + port), "2.1277") << text.constData();
    EXPECT_EQ(sample(text, "zelvitor_readings_total" + port), "2");
    EXPECT_EQ(sample(text, "zelvitor_no_frame_takes_total" + port), "1");
    EXPECT_EQ(sample(text, "zelvitor_port_losses_total" + port), "0");
    EXPECT_EQ(sample(text, "zelvitor_port_up" + port), "1");
    // Without thresholds or a calibration: ok while current, nothing more.
    EXPECT_EQ(sample(text, "zelvitor_state{port=\"" + sensor.devicePath().toUtf8() + "\",state=\"ok\"}"), "1");
    EXPECT_FALSE(text.contains("zelvitor_threshold_celsius")) << text.constData();
    EXPECT_FALSE(text.contains("zelvitor_raw_temperature_celsius")) << text.constData();
    const double at = sample(text, "zelvitor_last_reading_timestamp_seconds" + port).toDouble();
    EXPECT_GE(at, double(before) / 1000 - 0.001);
    EXPECT_LE(at, double(after) / 1000 + 0.001);

    QProcess promtool;
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(promtool.waitForStarted(10000)) << "promtool (Debian's prometheus package) is missing";
    promtool.write(text);
    promtool.closeWriteChannel();
    ASSERT_TRUE(promtool.waitForFinished(30000));
    EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAll().constData();
    EXPECT_EQ(promtool.readAll(), "");
}

// What promtool says of a metrics text; empty when it passes.
QByteArray promtoolComplaint(const QByteArray& text)
{
    QProcess promtool;
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!promtool.waitForStarted(10000))
        return "promtool (Debian's prometheus package) is missing";
    promtool.write(text);
    promtool.closeWriteChannel();
    if (!promtool.waitForFinished(30000))
        return "promtool did not finish";
    const QByteArray said = promtool.readAll();
    if (promtool.exitCode() == 0 && said.isEmpty())
        return {};
    return said + "exit " + QByteArray::number(promtool.exitCode());
}

// Thresholds in Fahrenheit, a freshness limit of a second and a sensor that
// streams, then pauses: the metrics give the thresholds in Celsius and the
// state, and end the temperature series once the reading is no longer current.
TEST_F(Http, MetricsEndTheTemperatureWhenTheReadingGetsOld)
{
    start(QStringLiteral("127.0.0.1:0"),
          {QStringLiteral("--stale"), QStringLiteral("1"), QStringLiteral("--unit"), QStringLiteral("F"),
           QStringLiteral("--warning"), QStringLiteral("~:86"), QStringLiteral("--critical"),
           QStringLiteral("@-40:14")});
    sensor.startStream(25.0, 100);
    ASSERT_TRUE(waitForLines(3));
    const QByteArray port = sensor.devicePath().toUtf8();
    const QByteArray label = "{port=\"" + port + "\"}";
    const auto stateOf = [&](const QByteArray& text, const char* state) {
        return sample(text, "zelvitor_state{port=\"" + port + "\",state=\"" + state + "\"}");
    };
    const auto threshold = [&](const QByteArray& text, const char* labels) {
        return sample(text, "zelvitor_threshold_celsius{port=\"" + port + "\"," + labels + '}');
    };
    QByteArray text = fetch(QStringLiteral("/metrics")).body;
    EXPECT_FALSE(sample(text, "zelvitor_temperature_celsius" + label).isEmpty()) << text.constData();
    EXPECT_EQ(stateOf(text, "ok"), "1") << text.constData();
    EXPECT_EQ(stateOf(text, "unknown"), "0");
    EXPECT_EQ(threshold(text, "level=\"warning\",bound=\"upper\""), "30");
    EXPECT_EQ(threshold(text, "level=\"critical\",bound=\"lower\",inside=\"true\""), "-40");
    EXPECT_EQ(threshold(text, "level=\"critical\",bound=\"upper\",inside=\"true\""), "-10");
    EXPECT_FALSE(text.contains("level=\"warning\",bound=\"lower\"")) << "an infinite end";
    EXPECT_EQ(promtoolComplaint(text), "") << text.constData();
    QJsonObject reading = QJsonDocument::fromJson(fetch(QStringLiteral("/reading")).body).object();
    EXPECT_TRUE(reading[QStringLiteral("current")].toBool(false));
    EXPECT_EQ(reading[QStringLiteral("state")].toString(), QStringLiteral("ok"));

    // The build's version, as --version tells it.
    QProcess version;
    version.start(QStringLiteral(ZELVITOR_BINARY), {QStringLiteral("--version")});
    ASSERT_TRUE(version.waitForFinished(10000));
    const QByteArray versionText = version.readAllStandardOutput().trimmed();
    ASSERT_TRUE(versionText.startsWith("zelvitor ")) << versionText.constData();
    EXPECT_EQ(sample(text, "zelvitor_build_info{version=\"" + versionText.mid(9) + "\"}"), "1") << text.constData();

    // The sensor pauses.
    sensor.stopStream();
    const QByteArray lastTime = sample(text, "zelvitor_last_reading_timestamp_seconds" + label);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        text = fetch(QStringLiteral("/metrics")).body;
        return sample(text, "zelvitor_temperature_celsius" + label).isEmpty();
    }, 10000)) << text.constData();
    EXPECT_EQ(stateOf(text, "unknown"), "1") << text.constData();
    EXPECT_EQ(stateOf(text, "ok"), "0");
    EXPECT_EQ(sample(text, "zelvitor_port_up" + label), "1");
    EXPECT_GE(sample(text, "zelvitor_last_reading_timestamp_seconds" + label).toDouble(), lastTime.toDouble());
    EXPECT_EQ(threshold(text, "level=\"warning\",bound=\"upper\""), "30");
    EXPECT_EQ(promtoolComplaint(text), "") << text.constData();
    reading = QJsonDocument::fromJson(fetch(QStringLiteral("/reading")).body).object();
    EXPECT_FALSE(reading[QStringLiteral("current")].toBool(true));

    // Readings again: the series is back.
    sensor.startStream(25.0, 100);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        text = fetch(QStringLiteral("/metrics")).body;
        return !sample(text, "zelvitor_temperature_celsius" + label).isEmpty();
    }, 10000)) << text.constData();
    EXPECT_EQ(stateOf(text, "ok"), "1") << text.constData();
}

// The reading before the calibration, only while there is one and only while
// the reading is current.
TEST_F(Http, RawTemperatureWithACalibration)
{
    start(QStringLiteral("127.0.0.1:0"),
          {QStringLiteral("--offset"), QStringLiteral("1.5"), QStringLiteral("--stale"), QStringLiteral("1")});
    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    ASSERT_TRUE(waitForLines(1));
    const QByteArray label = "{port=\"" + sensor.devicePath().toUtf8() + "\"}";
    QByteArray text = fetch(QStringLiteral("/metrics")).body;
    EXPECT_EQ(sample(text, "zelvitor_temperature_celsius" + label), "39.7979") << text.constData();
    EXPECT_EQ(sample(text, "zelvitor_raw_temperature_celsius" + label), "38.2979") << text.constData();
    EXPECT_EQ(promtoolComplaint(text), "") << text.constData();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        text = fetch(QStringLiteral("/metrics")).body;
        return sample(text, "zelvitor_temperature_celsius" + label).isEmpty();
    }, 10000)) << text.constData();
    EXPECT_FALSE(text.contains("zelvitor_raw_temperature_celsius{")) << text.constData();
}

TEST_F(Http, ReadingIsTheJsonOfEveryOutput)
{
    start();
    const Fetched none = fetch(QStringLiteral("/reading"));
    EXPECT_EQ(none.status, 404);
    EXPECT_TRUE(none.body.startsWith("No reading yet")) << none.body.constData();

    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    ASSERT_TRUE(waitForLines(1));
    const Fetched reading = fetch(QStringLiteral("/reading"));
    ASSERT_EQ(reading.status, 200);
    EXPECT_EQ(reading.type, "application/json");
    const QJsonObject o = QJsonDocument::fromJson(reading.body).object();
    EXPECT_EQ(reading.body.left(24), "{\"temperature\": 38.2979,");
    EXPECT_EQ(o[QStringLiteral("display")].toString(), QStringLiteral("38.3 \u00B0C"));
    EXPECT_EQ(o[QStringLiteral("frame")].toString(), QString::fromLatin1(kFrame));
    EXPECT_TRUE(QDateTime::fromString(o[QStringLiteral("time")].toString(), Qt::ISODateWithMs).isValid());
    EXPECT_EQ(o[QStringLiteral("state")].toString(), QStringLiteral("ok"));
    EXPECT_TRUE(o[QStringLiteral("current")].toBool(false)) << reading.body.constData();
}

struct CurlCase {
    const char* name;
    QStringList args; // curl's, before the URL
    const char* path;
    const char* status; // "HTTP/1.1 200 OK"
    const char* field;  // a header field line the answer has, or nullptr
    bool body;          // whether a body follows the head
    friend void PrintTo(const CurlCase& c, std::ostream* os) { *os << c.name; }
};

class HttpCurl : public Http, public testing::WithParamInterface<CurlCase> {};

TEST_P(HttpCurl, AnswersWhatOnlyReadsAndNothingElse)
{
    const CurlCase& c = GetParam();
    start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), QStringList {QStringLiteral("-sS"), QStringLiteral("-i"),
                                                    QStringLiteral("--max-time"), QStringLiteral("10")}
                                           + c.args + QStringList {base.resolved(QUrl(c.path)).toString()});
    ASSERT_TRUE(curl.waitForFinished(20000));
    const QByteArray answer = curl.readAllStandardOutput();
    ASSERT_EQ(curl.exitCode(), 0) << curl.readAllStandardError().constData();
    EXPECT_TRUE(answer.startsWith(QByteArray(c.status) + "\r\n")) << answer.constData();
    if (c.field) {
        EXPECT_TRUE(answer.contains(QByteArray("\r\n") + c.field + "\r\n")) << answer.constData();
    }
    EXPECT_TRUE(answer.contains("\r\nContent-Security-Policy: default-src 'none'; ")) << answer.constData();
    const qsizetype end = answer.indexOf("\r\n\r\n");
    EXPECT_EQ(end + 4 < answer.size(), c.body) << answer.constData();
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpCurl,
    testing::Values(
        CurlCase{"Page", {}, "/", "HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8", true},
        CurlCase{"HeadOfMetrics", {QStringLiteral("--head")}, "/metrics", "HTTP/1.1 200 OK",
                 "Content-Type: text/plain; version=0.0.4; charset=utf-8", false},
        CurlCase{"PostToMetrics", {QStringLiteral("--data"), QStringLiteral("x=1")}, "/metrics",
                 "HTTP/1.1 405 Method Not Allowed", "Allow: GET, HEAD", true},
        CurlCase{"DeleteReading", {QStringLiteral("-X"), QStringLiteral("DELETE")}, "/reading",
                 "HTTP/1.1 405 Method Not Allowed", "Allow: GET, HEAD", true},
        CurlCase{"OtherPath", {}, "/config", "HTTP/1.1 404 Not Found", nullptr, true},
        CurlCase{"ForeignHost", {QStringLiteral("-H"), QStringLiteral("Host: rebound.example")}, "/reading",
                 "HTTP/1.1 421 Misdirected Request", nullptr, true},
        CurlCase{"Http10", {QStringLiteral("--http1.0")}, "/metrics", "HTTP/1.1 200 OK", "Connection: close", true},
        CurlCase{"Http10ForeignHost",
                 {QStringLiteral("--http1.0"), QStringLiteral("-H"), QStringLiteral("Host: rebound.example")},
                 "/reading", "HTTP/1.1 421 Misdirected Request", nullptr, true},
        CurlCase{"OversizedHeader", {QStringLiteral("-H"), QStringLiteral("X-Big: ") + QString(9000, u'a')},
                 "/metrics", "HTTP/1.1 431 Request Header Fields Too Large", "Connection: close", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Http, ListensOnIpv6Loopback)
{
    start(QStringLiteral("[::1]:0"));
    EXPECT_EQ(base.host(), QStringLiteral("::1"));
    EXPECT_FALSE(errors().contains(QStringLiteral("open to the network"))) << errors().toStdString();
    const Fetched metrics = fetch(QStringLiteral("/metrics"));
    EXPECT_EQ(metrics.status, 200) << metrics.error;
}

TEST_F(Http, PortInUseEndsWithStatus1AndOneMessage)
{
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(taken.serverPort());
    ConsoleRun::start({QStringLiteral("--http"), address});
    EXPECT_EQ(waitForExit(), 1);
    EXPECT_EQ(errors().count(u'\n'), 1) << errors().toStdString();
    EXPECT_TRUE(errors().startsWith(QStringLiteral("zelvitor: cannot serve HTTP on ") + address + QStringLiteral(": ")))
        << errors().toStdString();
    EXPECT_TRUE(errors().contains(QStringLiteral("another program uses this port"))) << errors().toStdString();
}

TEST_F(Http, BadAddressEndsWithStatus1AndOneMessage)
{
    ProgramRun::start({QStringLiteral("--console"), QStringLiteral("--http"), QStringLiteral("::1:8080")});
    EXPECT_EQ(waitForExit(), 1);
    EXPECT_EQ(errors().count(u'\n'), 1) << errors().toStdString();
    EXPECT_TRUE(errors().contains(QStringLiteral("[::1]:8080"))) << errors().toStdString();
}

// A client with the smallest receive buffer that never reads.
int stuckClient(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int size = 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

TEST_F(Http, ClientsThatNeverReadDoNotHoldUpReadings)
{
    start();
    const auto port = quint16(base.port());
    const long memoryBefore = testsupport::residentKiB(program.processId());
    // An event stream, a client asking for megabytes of answers, and a
    // request that never ends: none of them reads a byte.
    const int events = stuckClient(port);
    const int greedy = stuckClient(port);
    const int unfinished = stuckClient(port);
    ASSERT_TRUE(events >= 0 && greedy >= 0 && unfinished >= 0);
    const auto sendSome = [](int fd, QByteArray& bytes) {
        const ssize_t n = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        if (n > 0)
            bytes.remove(0, n);
    };
    QByteArray stream = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QByteArray requests = QByteArray("GET /comic-neue-bold-italic.otf HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").repeated(2000);
    QByteArray partial = "GET /metrics HTTP/1.1\r\nHo";
    sendSome(events, stream);
    sendSome(unfinished, partial);

    const int frames = 100;
    for (int i = 0; i < frames; ++i) {
        sendSome(greedy, requests);
        ASSERT_TRUE(sensor.send(SimulatedSensor::frameFor(20.0 + i % 10, i) + "\r\n"));
        QTest::qWait(20);
    }
    EXPECT_TRUE(waitForLines(frames)) << lines().size() << " of " << frames << " readings shown";
    EXPECT_EQ(lines().size(), frames);
    const Fetched reading = fetch(QStringLiteral("/reading"));
    EXPECT_EQ(reading.status, 200);
    EXPECT_TRUE(reading.body.contains(SimulatedSensor::frameFor(20.0 + (frames - 1) % 10, frames - 1)))
        << reading.body.constData();
    const long memoryAfter = testsupport::residentKiB(program.processId());
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory in quarantine, so growth says nothing there.
    (void)memoryBefore;
    (void)memoryAfter;
#else
    EXPECT_LT(memoryAfter - memoryBefore, 16 * 1024) << "resident memory grew from " << memoryBefore << " to "
                                                     << memoryAfter << " KiB";
#endif
    for (int fd : {events, greedy, unfinished})
        ::close(fd);
}

} // namespace
