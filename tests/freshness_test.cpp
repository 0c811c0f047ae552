// A sensor that goes quiet, with every output on: the window, MQTT (on
// Debian's mosquitto), the metrics and the live page's data all stop passing
// the last reading off as current within the freshness limit and a second,
// the monitoring check says UNKNOWN, and all recover with the next reading.
// The times are measured and printed.
#include "form1.h"
#include "mqttbroker.h"
#include "outputs.h"
#include "simsensor.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <array>
#include <memory>
#include <optional>

using namespace zelvitor;
using testsupport::ReceivedMessage;
using testsupport::TestBroker;
using testsupport::TestSubscriber;

namespace {

constexpr int kLimitMs = 1000;

// What each output says of the reading now.
struct Faces {
    bool windowGrey = false;
    bool mqttOffline = false;
    bool metricsWithoutTemperature = false;
    bool readingNotCurrent = false;
};

class Freshness : public testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(broker.start(&error)) << error.toStdString();
        watcher = std::make_unique<TestSubscriber>(broker.port());
        ASSERT_TRUE(watcher->subscribe({QStringLiteral("zt/fresh/#")}));
        form.Text2->setText(sensor.devicePath());
        form.session.setSilenceLimit(kLimitMs);
        Thresholds thresholds;
        thresholds.warning = parseAlertRange(u"~:40").range;
        form.session.setThresholds(thresholds);
        std::optional<MqttSettings> mqtt =
            readMqttSettings(QStringLiteral("mqtt://127.0.0.1:%1/zt/fresh").arg(broker.port()), {}, {}, {}, {},
                             QStringLiteral("off"), &error);
        ASSERT_TRUE(mqtt) << error.toStdString();
        ASSERT_TRUE(outputs.addMqtt(std::move(*mqtt)));
        outputs.connectMqtt();
        http = outputs.serveHttp(QStringLiteral("127.0.0.1:0"));
        ASSERT_NE(http, nullptr) << reports.join(u'\n').toStdString();
        form.Form_Load();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.Command1->click();
        ASSERT_TRUE(form.session.isPolling()) << form.lastReport().toStdString();
    }

    QByteArray get(const QString& path)
    {
        QNetworkReply* reply = network.get(QNetworkRequest(http->url().resolved(QUrl(path))));
        const bool done = QTest::qWaitFor([&] { return reply->isFinished(); }, 5000);
        const QByteArray body = done ? reply->readAll() : QByteArray();
        reply->deleteLater();
        return body;
    }
    QByteArray lastAvailability() const
    {
        const QList<ReceivedMessage> said = watcher->messagesOn(QStringLiteral("zt/fresh/availability"));
        return said.isEmpty() ? QByteArray() : said.last().payload;
    }
    Faces faces()
    {
        Faces f;
        f.windowGrey = form.readingIsStale();
        f.mqttOffline = lastAvailability() == "offline";
        f.metricsWithoutTemperature = !get(QStringLiteral("/metrics")).contains("\nzelvitor_temperature_celsius{");
        f.readingNotCurrent = get(QStringLiteral("/reading")).contains("\"current\": false");
        return f;
    }
    // Milliseconds from `since` (UTC) until each face says `quiet`; -1 for
    // one that did not within the time given.
    std::array<qint64, 4> timesUntil(bool quiet, qint64 sinceUtcMs, int withinMs)
    {
        std::array<qint64, 4> at {-1, -1, -1, -1};
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < withinMs) {
            const Faces f = faces();
            const qint64 now = QDateTime::currentMSecsSinceEpoch() - sinceUtcMs;
            const bool seen[4] = {f.windowGrey == quiet, f.mqttOffline == quiet, f.metricsWithoutTemperature == quiet,
                                  f.readingNotCurrent == quiet};
            bool all = true;
            for (int i = 0; i < 4; ++i) {
                if (seen[i] && at[size_t(i)] < 0)
                    at[size_t(i)] = now;
                all = all && at[size_t(i)] >= 0;
            }
            if (all)
                break;
            QTest::qWait(20);
        }
        return at;
    }

    TestBroker broker;
    std::unique_ptr<TestSubscriber> watcher;
    SimulatedSensor sensor;
    Form1 form;
    QStringList reports;
    Outputs outputs {form.session, [this](Outputs::Kind, Severity, const QString& m) { reports << m; }};
    HttpServer* http = nullptr;
    QNetworkAccessManager network;
};

TEST_F(Freshness, AQuietSensorIsToldByEveryOutputWithinTheLimitAndASecondAndAllRecover)
{
    static const char* const kFaces[4] = {"window greyed", "MQTT offline", "/metrics without temperature",
                                          "page data not current"};
    sensor.startStream(21.5, 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.session.hasCurrentReading(); }, 5000));
    const std::array<qint64, 4> current = timesUntil(false, QDateTime::currentMSecsSinceEpoch(), 5000);
    for (int i = 0; i < 4; ++i)
        ASSERT_GE(current[size_t(i)], 0) << kFaces[i] << " while readings come";

    sensor.stopStream();
    QTest::qWait(50);
    ASSERT_TRUE(form.session.lastReading());
    const qint64 lastReading = form.session.lastReading()->timeUtcMs;
    const std::array<qint64, 4> quiet = timesUntil(true, lastReading, kLimitMs + 3000);

    // The monitoring check on a sensor that says nothing, given the same time.
    SimulatedSensor silent;
    QProcess check;
    QElapsedTimer checkClock;
    checkClock.start();
    check.start(QStringLiteral(ZELVITOR_BINARY),
                {QStringLiteral("--check"), QStringLiteral("--port"), silent.devicePath(), QStringLiteral("--timeout"),
                 QString::number(kLimitMs / 1000)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return check.state() == QProcess::NotRunning; }, kLimitMs + 5000));
    const qint64 checkMs = checkClock.elapsed();
    EXPECT_EQ(check.exitCode(), 3) << check.readAllStandardOutput().constData();

    sensor.startStream(21.5, 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.session.hasCurrentReading(); }, 5000));
    const qint64 back = form.session.lastReading()->timeUtcMs;
    const std::array<qint64, 4> recovered = timesUntil(false, back, 3000);
    sensor.stopStream();

    std::printf("freshness limit %d ms; from the last reading until it was told (ms), and from the first reading "
                "back until recovered (ms):\n",
                kLimitMs);
    for (int i = 0; i < 4; ++i)
        std::printf("  %-30s %6lld %6lld\n", kFaces[i], static_cast<long long>(quiet[size_t(i)]),
                    static_cast<long long>(recovered[size_t(i)]));
    std::printf("  %-30s %6lld (exit status %d)\n", "--check UNKNOWN", static_cast<long long>(checkMs),
                check.exitCode());
    for (int i = 0; i < 4; ++i) {
        EXPECT_GE(quiet[size_t(i)], kLimitMs - 50) << kFaces[i] << " said before the limit";
        EXPECT_GE(quiet[size_t(i)], 0) << kFaces[i] << " never said";
        EXPECT_LE(quiet[size_t(i)], kLimitMs + 1000) << kFaces[i];
        EXPECT_GE(recovered[size_t(i)], 0) << kFaces[i] << " never recovered";
        EXPECT_LE(recovered[size_t(i)], 1000) << kFaces[i];
    }
    EXPECT_LE(checkMs, kLimitMs + 1000);
}

} // namespace
