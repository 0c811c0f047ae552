// The MQTT output against Debian's mosquitto broker, started here on a free
// 127.0.0.1 port: the program itself in console mode on a simulated sensor,
// and the publisher in this process where the test needs to hold its clock.
#include "mqttbroker.h"
#include "mqttpublisher.h"
#include "programrun.h"
#include "qt_printers.h"
#include "session.h"
#include "simsensor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace zelvitor;
using testsupport::ReceivedMessage;
using testsupport::TestBroker;
using testsupport::TestSubscriber;

namespace {

// Distinct frames, each a reading of its own.
QByteArray frameNo(int i)
{
    return SimulatedSensor::frameFor(20.0 + i, i);
}

QByteArray frameIn(const ReceivedMessage& m)
{
    return QJsonDocument::fromJson(m.payload).object().value(u"frame").toString().toLatin1();
}

QList<QByteArray> framesIn(const QList<ReceivedMessage>& messages, const QByteArray& topic)
{
    QList<QByteArray> frames;
    for (const ReceivedMessage& m : messages)
        if (m.topic == topic)
            frames.append(frameIn(m));
    return frames;
}

QList<QByteArray> payloadsIn(const QList<ReceivedMessage>& messages, const QByteArray& topic)
{
    QList<QByteArray> payloads;
    for (const ReceivedMessage& m : messages)
        if (m.topic == topic)
            payloads.append(m.payload);
    return payloads;
}

// Runs a tool the test needs (openssl, mosquitto_passwd); false when it fails.
bool runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForStarted(5000))
        return false;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << ": " << p.readAll().constData();
        return false;
    }
    return true;
}

class MqttProgram : public testing::Test, protected testsupport::ConsoleRun {
protected:
    MqttProgram()
        : ConsoleRun(QStringLiteral(ZELVITOR_BINARY))
    {
    }
    // The program ends before the broker.
    void TearDown() override
    {
        end();
    }

    QString address(const QString& prefix) const
    {
        return QStringLiteral("mqtt://127.0.0.1:%1/%2").arg(broker.port()).arg(prefix);
    }
    // Sends a frame and waits until the program shows it.
    void sendShown(const QByteArray& frame)
    {
        const qsizetype before = lines().size();
        ASSERT_TRUE(sensor.send(frame + "\r\n"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return lines().size() > before; }, 5000)) << errors().toStdString();
    }
    int endProgram()
    {
        program.terminate();
        return waitForExit(10000);
    }

    TestBroker broker;
};

bool hasPayload(const QList<ReceivedMessage>& messages, const QByteArray& topic, const QByteArray& payload)
{
    return payloadsIn(messages, topic).contains(payload);
}

bool lastPayloadIs(const QList<ReceivedMessage>& messages, const QByteArray& topic, const QByteArray& payload)
{
    const QList<QByteArray> payloads = payloadsIn(messages, topic);
    return !payloads.isEmpty() && payloads.last() == payload;
}

QJsonObject lastConfigOn(const TestSubscriber& watcher, const QString& topic)
{
    const QList<ReceivedMessage> configs = watcher.messagesOn(topic);
    return configs.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(configs.last().payload).object();
}

// The topics Home Assistant watches for the entity's availability.
QStringList availabilityTopicsOf(const QJsonObject& config)
{
    QStringList topics;
    for (const QJsonValue& entry : config[u"availability"].toArray())
        topics.append(entry.toObject()[u"topic"].toString());
    return topics;
}

TEST_F(MqttProgram, PublishesEachReadingWithStatusAndDiscovery)
{
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    TestSubscriber watcher(broker.port());
    ASSERT_TRUE(watcher.subscribe({QStringLiteral("zt/a/#"), QStringLiteral("homeassistant/#")}));
    startReading({QStringLiteral("--mqtt"), address(QStringLiteral("zt/a"))});
    ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return hasPayload(m, "zt/a/status", "online"); }))
        << errors().toStdString();

    const QList<QByteArray> sent {frameNo(1), frameNo(2), frameNo(3)};
    for (const QByteArray& frame : sent)
        sendShown(frame);
    ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return framesIn(m, "zt/a/state").size() >= 3; }));
    EXPECT_EQ(framesIn(watcher.messages(), "zt/a/state"), sent);

    // Each state is the reading's JSON, sent with QoS 1; its display is the line shown.
    const QRegularExpression shape(QString::fromLatin1(
        R"re(^\{"temperature": -?\d+\.\d{4}, "display": "([^"]*)", )re"
        R"re("time": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d", "frame": "\d{15}", )re"
        R"re("state": "ok", "raw_c": -?\d+\.\d{4}\}$)re"));
    const QList<ReceivedMessage> states = watcher.messagesOn(QStringLiteral("zt/a/state"));
    for (qsizetype i = 0; i < states.size(); ++i) {
        const auto match = shape.match(QString::fromUtf8(states[i].payload));
        ASSERT_TRUE(match.hasMatch()) << states[i].payload.constData();
        EXPECT_EQ(match.captured(1), lines().at(i));
        EXPECT_EQ(states[i].qos, 1);
    }

    // Home Assistant's config for this sensor: a pseudo-terminal has no USB
    // serial number, so the prefix and the port name it.
    const QString id = sensorIdentity(QStringLiteral("zt/a"), sensor.devicePath(), {}).uniqueId;
    const QByteArray configTopic = discoveryTopic(id).toUtf8();
    const QList<QByteArray> configs = payloadsIn(watcher.messages(), configTopic);
    ASSERT_EQ(configs.size(), 1) << id.toStdString();
    const QJsonObject config = QJsonDocument::fromJson(configs.first()).object();
    EXPECT_EQ(config[u"state_topic"].toString(), QStringLiteral("zt/a/state"));
    EXPECT_EQ(availabilityTopicsOf(config),
              (QStringList {QStringLiteral("zt/a/status"), QStringLiteral("zt/a/availability")}));
    EXPECT_EQ(config[u"unique_id"].toString(), id);

    // Whoever subscribes later finds the last reading, the status and the
    // config kept by the broker.
    TestSubscriber late(broker.port());
    ASSERT_TRUE(late.subscribe({QStringLiteral("zt/a/#"), QString::fromUtf8(configTopic)}));
    ASSERT_TRUE(late.waitUntil([](const auto& m) { return m.size() >= 4; }));
    for (const ReceivedMessage& m : late.messages()) {
        EXPECT_TRUE(m.retained) << m.topic.constData();
        if (m.topic == "zt/a/state")
            EXPECT_EQ(frameIn(m), sent.last());
        else if (m.topic == "zt/a/status" || m.topic == "zt/a/availability")
            EXPECT_EQ(m.payload, "online") << m.topic.constData();
        else
            EXPECT_EQ(m.topic, configTopic);
    }

    // Home Assistant starting again gets the config again.
    ASSERT_TRUE(watcher.publish(QStringLiteral("homeassistant/status"), "online"));
    EXPECT_TRUE(watcher.waitUntil([&](const auto& m) { return payloadsIn(m, configTopic).size() == 2; }));

    // A clean end says "offline" itself (the broker drops the will on a
    // clean disconnect).
    EXPECT_EQ(endProgram(), 0);
    EXPECT_TRUE(watcher.waitUntil([](const auto& m) { return payloadsIn(m, "zt/a/status").endsWith("offline"); }));
    EXPECT_FALSE(errors().contains(QLatin1String("MQTT"))) << errors().toStdString();
}

TEST_F(MqttProgram, DiscoveryOffLeavesHomeAssistantAlone)
{
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    TestSubscriber watcher(broker.port());
    ASSERT_TRUE(watcher.subscribe({QStringLiteral("zt/b/#"), QStringLiteral("homeassistant/#")}));
    startReading(
        {QStringLiteral("--mqtt"), address(QStringLiteral("zt/b")), QStringLiteral("--mqtt-discovery"), "off"});
    sendShown(frameNo(1));
    ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return framesIn(m, "zt/b/state").size() == 1; }));
    ASSERT_TRUE(watcher.publish(QStringLiteral("homeassistant/status"), "online"));
    sendShown(frameNo(2));
    ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return framesIn(m, "zt/b/state").size() == 2; }));
    for (const ReceivedMessage& m : watcher.messages())
        EXPECT_FALSE(m.topic.startsWith("homeassistant/sensor/")) << m.topic.constData();
}

TEST_F(MqttProgram, KilledProgramLeavesOfflineAsItsLastWill)
{
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    TestSubscriber watcher(broker.port());
    ASSERT_TRUE(watcher.subscribe({QStringLiteral("zt/k/status")}));
    startReading({QStringLiteral("--mqtt"), address(QStringLiteral("zt/k"))});
    ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return hasPayload(m, "zt/k/status", "online"); }));

    program.kill(); // SIGKILL: nothing of the program's own runs
    ASSERT_TRUE(program.waitForFinished(5000));
    ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return payloadsIn(m, "zt/k/status").endsWith("offline"); }));

    TestSubscriber late(broker.port());
    ASSERT_TRUE(late.subscribe({QStringLiteral("zt/k/status")}));
    ASSERT_TRUE(late.waitUntil([](const auto& m) { return !m.isEmpty(); }));
    EXPECT_EQ(late.messages().first().payload, "offline");
    EXPECT_TRUE(late.messages().first().retained);
}

TEST_F(MqttProgram, WindowSaysOnlineUntilItIsClosed)
{
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    TestSubscriber watcher(broker.port());
    ASSERT_TRUE(watcher.subscribe({QStringLiteral("zt/w/status")}));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    const QStringList args {QStringLiteral("--mqtt"), address(QStringLiteral("zt/w"))};

    ProgramRun::start(args);
    ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return hasPayload(m, "zt/w/status", "online"); }))
        << errors().toStdString();
    EXPECT_EQ(endProgram(), 0);
    EXPECT_TRUE(watcher.waitUntil([](const auto& m) { return payloadsIn(m, "zt/w/status").endsWith("offline"); }));

    // With the broker down the window runs all the same and closes at once.
    broker.stop();
    ProgramRun::start(args);
    EXPECT_FALSE(program.waitForFinished(1000)) << errors().toStdString();
    EXPECT_EQ(endProgram(), 0);
}

// The collector has a persistent session and the broker keeps sessions over
// its restart, so what the program sends after the restart reaches the
// collector whichever of the two reconnects first.
TEST_F(MqttProgram, ReadingsTakenWhileTheBrokerIsDownArriveOnceAndInOrder)
{
    broker.setPersistent(true);
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    TestSubscriber collector(broker.port(), QStringLiteral("zelvitor-test-collector"), false);
    ASSERT_TRUE(collector.subscribe({QStringLiteral("zt/c/state")}));
    startReading({QStringLiteral("--mqtt"), address(QStringLiteral("zt/c"))});
    sendShown(frameNo(0));
    ASSERT_TRUE(collector.waitUntil([](const auto& m) { return framesIn(m, "zt/c/state").size() == 1; }));

    broker.stop();
    ASSERT_TRUE(says(QStringLiteral("Lost the connection to the MQTT broker"), 20000)) << errors().toStdString();
    // The display goes on meanwhile.
    for (int i = 1; i <= 5; ++i)
        sendShown(frameNo(i));

    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    ASSERT_TRUE(says(QStringLiteral("answers again; 5 reading(s) taken meanwhile"), 40000))
        << errors().toStdString();
    // One more after the reconnect: a reading sent twice would come before it.
    sendShown(frameNo(6));
    const QList<QByteArray> expected {frameNo(0), frameNo(1), frameNo(2), frameNo(3),
                                      frameNo(4), frameNo(5), frameNo(6)};
    EXPECT_TRUE(collector.waitUntil([](const auto& m) { return framesIn(m, "zt/c/state").size() >= 7; }, 30000));
    EXPECT_EQ(framesIn(collector.messages(), "zt/c/state"), expected);
    EXPECT_EQ(errors().count(QLatin1String("Lost the connection")), 1) << errors().toStdString();
    EXPECT_EQ(errors().count(QLatin1String("answers again")), 1) << errors().toStdString();
}

TEST_F(MqttProgram, BrokerDownAtStartDelaysNothingAndGetsTheReadingsLater)
{
    broker.setPersistent(true);
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    {
        // The collector's session, kept by the broker while it is down.
        TestSubscriber collector(broker.port(), QStringLiteral("zelvitor-test-late-collector"), false);
        ASSERT_TRUE(collector.subscribe({QStringLiteral("zt/d/state")}));
    }
    broker.stop();

    startReading({QStringLiteral("--mqtt"), address(QStringLiteral("zt/d"))});
    ASSERT_TRUE(says(QStringLiteral("Cannot reach the MQTT broker"), 20000)) << errors().toStdString();
    for (int i = 1; i <= 3; ++i)
        sendShown(frameNo(i));

    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    ASSERT_TRUE(says(QStringLiteral("answers now; 3 reading(s) taken meanwhile"), 40000))
        << errors().toStdString();
    sendShown(frameNo(4));
    TestSubscriber collector(broker.port(), QStringLiteral("zelvitor-test-late-collector"), false);
    ASSERT_TRUE(collector.subscribe({QStringLiteral("zt/d/state")}));
    EXPECT_TRUE(collector.waitUntil([](const auto& m) { return framesIn(m, "zt/d/state").size() >= 4; }));
    EXPECT_EQ(framesIn(collector.messages(), "zt/d/state"),
              (QList<QByteArray> {frameNo(1), frameNo(2), frameNo(3), frameNo(4)}));
    EXPECT_EQ(errors().count(QLatin1String("Cannot reach")), 1) << errors().toStdString();
}

// With thresholds: a second entity, "problem", on the same device, on while
// the reading is past a threshold; the temperature for machines stays in
// Celsius whatever unit people read.
TEST_F(MqttProgram, ThresholdsAddAProblemEntityThatFollowsTheState)
{
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    TestSubscriber watcher(broker.port());
    ASSERT_TRUE(watcher.subscribe({QStringLiteral("zt/p/#"), QStringLiteral("homeassistant/#")}));
    startReading({QStringLiteral("--mqtt"), address(QStringLiteral("zt/p")), QStringLiteral("--unit"),
                  QStringLiteral("F"), QStringLiteral("--warning"), QStringLiteral("~:75"),
                  QStringLiteral("--critical"), QStringLiteral("~:95")});
    const QString id = sensorIdentity(QStringLiteral("zt/p"), sensor.devicePath(), {}).uniqueId;
    const QString sensorTopic = discoveryTopic(id);
    const QString problemConfigTopic = problemDiscoveryTopic(id);
    ASSERT_TRUE(watcher.waitUntil([&](const auto& m) {
        return !payloadsIn(m, sensorTopic.toUtf8()).isEmpty() && !payloadsIn(m, problemConfigTopic.toUtf8()).isEmpty();
    })) << errors().toStdString();

    const QJsonObject temperature = lastConfigOn(watcher, sensorTopic);
    EXPECT_EQ(temperature[u"unit_of_measurement"].toString(), QStringLiteral("\u00B0C"));
    // Thresholds without --stale: the judged default freshness limit, 60 s.
    EXPECT_EQ(temperature[u"expire_after"].toInt(), 60);
    EXPECT_EQ(temperature[u"origin"].toObject()[u"name"].toString(), QStringLiteral("Zelvitor"));
    const QJsonObject problem = lastConfigOn(watcher, problemConfigTopic);
    EXPECT_EQ(problem[u"device_class"].toString(), QStringLiteral("problem"));
    EXPECT_EQ(problem[u"state_topic"].toString(), QStringLiteral("zt/p/problem"));
    EXPECT_EQ(problem[u"device"], temperature[u"device"]);
    EXPECT_NE(problem[u"unique_id"].toString(), temperature[u"unique_id"].toString());
    EXPECT_EQ(availabilityTopicsOf(problem), availabilityTopicsOf(temperature));
    // No reading yet: nothing current to judge.
    ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return lastPayloadIs(m, "zt/p/availability", "offline"); }));
    EXPECT_TRUE(payloadsIn(watcher.messages(), "zt/p/problem").isEmpty());

    struct Step {
        const char* name;
        double celsius; // the thresholds are in °F: 75 °F is 23.9 °C, 95 °F is 35 °C
        const char* state;
        const char* problem;
    };
    const Step steps[] {
        {"Within", 21.0, "ok", "OFF"},
        {"PastTheWarning", 26.0, "warning", "ON"},
        {"PastTheCritical", 36.0, "critical", "ON"},
        {"BackWithin", 21.0, "ok", "OFF"},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const QByteArray frame = SimulatedSensor::frameFor(step.celsius, ++n);
        sendShown(frame);
        ASSERT_TRUE(watcher.waitUntil([&](const auto& m) {
            return framesIn(m, "zt/p/state").contains(frame) && lastPayloadIs(m, "zt/p/problem", step.problem);
        })) << payloadsIn(watcher.messages(), "zt/p/problem").join(' ').constData();
        const QJsonObject state =
            QJsonDocument::fromJson(watcher.messagesOn(QStringLiteral("zt/p/state")).last().payload).object();
        EXPECT_EQ(state[u"state"].toString(), QLatin1String(step.state));
        EXPECT_NEAR(state[u"temperature"].toDouble(), step.celsius, 0.01) << "Celsius for machines";
        EXPECT_TRUE(lastPayloadIs(watcher.messages(), "zt/p/availability", "online"));
    }

    // Home Assistant starting again finds the problem as it is now.
    TestSubscriber late(broker.port());
    ASSERT_TRUE(late.subscribe({QStringLiteral("zt/p/problem")}));
    ASSERT_TRUE(late.waitUntil([](const auto& m) { return !m.isEmpty(); }));
    EXPECT_EQ(late.messages().first().payload, "OFF");
    EXPECT_TRUE(late.messages().first().retained);
}

TEST_F(MqttProgram, WithoutThresholdsAProblemEntityLeftFromAnEarlierRunGoes)
{
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    const QString id = sensorIdentity(QStringLiteral("zt/n"), sensor.devicePath(), {}).uniqueId;
    const QString problemConfigTopic = problemDiscoveryTopic(id);
    TestSubscriber watcher(broker.port());
    ASSERT_TRUE(watcher.subscribe({QStringLiteral("zt/n/#"), QStringLiteral("homeassistant/#")}));
    // What a run with thresholds left on the broker.
    ASSERT_TRUE(watcher.publish(problemConfigTopic, R"({"device_class": "problem"})", true));
    ASSERT_TRUE(watcher.publish(QStringLiteral("zt/n/problem"), "ON", true));
    startReading({QStringLiteral("--mqtt"), address(QStringLiteral("zt/n"))});
    // An empty retained message removes each.
    ASSERT_TRUE(watcher.waitUntil([&](const auto& m) {
        return lastPayloadIs(m, problemConfigTopic.toUtf8(), {}) && lastPayloadIs(m, "zt/n/problem", {});
    })) << errors().toStdString();
    sendShown(frameNo(1));
    ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return framesIn(m, "zt/n/state").size() == 1; }));
    EXPECT_TRUE(lastPayloadIs(watcher.messages(), "zt/n/problem", {})) << "nothing judged without thresholds";

    // The temperature stays, without an expiry: no freshness limit was set.
    const QJsonObject temperature = lastConfigOn(watcher, discoveryTopic(id));
    EXPECT_FALSE(temperature.isEmpty());
    EXPECT_FALSE(temperature.contains(u"expire_after"));
    EXPECT_EQ(temperature[u"origin"].toObject()[u"name"].toString(), QStringLiteral("Zelvitor"));

    TestSubscriber late(broker.port());
    // The sensor's config last: the broker sends what it keeps in the order subscribed.
    ASSERT_TRUE(late.subscribe({problemConfigTopic, QStringLiteral("zt/n/problem"), discoveryTopic(id)}));
    ASSERT_TRUE(late.waitUntil([](const auto& m) { return !m.isEmpty(); }));
    QTest::qWait(200);
    ASSERT_EQ(late.messages().size(), 1);
    EXPECT_EQ(late.messages().first().topic, discoveryTopic(id).toUtf8());
}

// Home Assistant shows the sensor unavailable, not its last value, while no
// reading is current; the program's own presence on PREFIX/status is another
// matter.
TEST_F(MqttProgram, AvailabilityGoesOfflineWhenTheReadingGoesStaleAndOnlineWithTheNext)
{
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    TestSubscriber watcher(broker.port());
    ASSERT_TRUE(watcher.subscribe({QStringLiteral("zt/s/#"), QStringLiteral("homeassistant/#")}));
    startReading({QStringLiteral("--mqtt"), address(QStringLiteral("zt/s")), QStringLiteral("--stale"),
                  QStringLiteral("1")});
    ASSERT_TRUE(watcher.waitUntil([](const auto& m) {
        return hasPayload(m, "zt/s/status", "online") && lastPayloadIs(m, "zt/s/availability", "offline");
    })) << errors().toStdString();
    const QString id = sensorIdentity(QStringLiteral("zt/s"), sensor.devicePath(), {}).uniqueId;
    ASSERT_TRUE(
        watcher.waitUntil([&](const auto& m) { return !payloadsIn(m, discoveryTopic(id).toUtf8()).isEmpty(); }));
    EXPECT_EQ(lastConfigOn(watcher, discoveryTopic(id))[u"expire_after"].toInt(), 1);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        QElapsedTimer quiet;
        sendShown(frameNo(round));
        quiet.start();
        ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return lastPayloadIs(m, "zt/s/availability", "online"); }));
        // The new value first, then that it is current.
        const QList<ReceivedMessage> m = watcher.messages();
        qsizetype readingAt = -1, onlineAt = -1;
        for (qsizetype i = 0; i < m.size(); ++i) {
            if (m[i].topic == "zt/s/state" && frameIn(m[i]) == frameNo(round))
                readingAt = i;
            if (m[i].topic == "zt/s/availability" && m[i].payload == "online")
                onlineAt = i;
        }
        EXPECT_GE(readingAt, 0);
        EXPECT_LT(readingAt, onlineAt);

        // Quiet past the limit.
        ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return lastPayloadIs(m, "zt/s/availability", "offline"); },
                                      5000));
        EXPECT_GE(quiet.elapsed(), 900) << "offline only once the limit has passed";
    }
    // The program was there all along.
    EXPECT_EQ(payloadsIn(watcher.messages(), "zt/s/status"), QList<QByteArray> {"online"});
    EXPECT_EQ(payloadsIn(watcher.messages(), "zt/s/availability"),
              (QList<QByteArray> {"offline", "online", "offline", "online", "offline"}));

    EXPECT_EQ(endProgram(), 0);
    EXPECT_TRUE(watcher.waitUntil([](const auto& m) { return lastPayloadIs(m, "zt/s/status", "offline"); }));
}

TEST_F(MqttProgram, WithoutAFreshnessLimitOnlyAPortNoLongerReadMakesTheReadingUnavailable)
{
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    TestSubscriber watcher(broker.port());
    ASSERT_TRUE(watcher.subscribe({QStringLiteral("zt/l/#")}));
    // Waiting for the port once it is lost: the program goes on.
    startReading({QStringLiteral("--mqtt"), address(QStringLiteral("zt/l")), QStringLiteral("--reconnect")});
    ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return hasPayload(m, "zt/l/status", "online"); }));
    sendShown(frameNo(1));
    ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return lastPayloadIs(m, "zt/l/availability", "online"); }));
    QTest::qWait(1500);
    EXPECT_TRUE(lastPayloadIs(watcher.messages(), "zt/l/availability", "online")) << "a quiet sensor is not stale";

    sensor.hangUp();
    ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return lastPayloadIs(m, "zt/l/availability", "offline"); }))
        << errors().toStdString();
    EXPECT_EQ(program.state(), QProcess::Running);
    EXPECT_EQ(payloadsIn(watcher.messages(), "zt/l/status"), QList<QByteArray> {"online"});
}

constexpr char kPassword[] = "s3cret pass";

// A broker that speaks only TLS and wants a password, with a CA and a
// certificate for "localhost" made here.
class MqttOverTls : public MqttProgram {
protected:
    void SetUp() override
    {
        const QString dir = broker.directory();
        const auto path = [&](const char* name) { return dir + u'/' + QLatin1String(name); };
        const QStringList ec {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                              QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        ASSERT_TRUE(runTool(QStringLiteral("openssl"),
                            QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + ec
                                + QStringList {QStringLiteral("-keyout"), path("ca.key"), QStringLiteral("-out"),
                                               path("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                               QStringLiteral("-subj"), QStringLiteral("/CN=Zelvitor test CA")}));
        ASSERT_TRUE(runTool(QStringLiteral("openssl"),
                            QStringList {QStringLiteral("req")} + ec
                                + QStringList {QStringLiteral("-keyout"), path("server.key"), QStringLiteral("-out"),
                                               path("server.csr"), QStringLiteral("-subj"),
                                               QStringLiteral("/CN=localhost")}));
        broker.writeFile(QStringLiteral("san.cnf"), "subjectAltName=DNS:localhost\n");
        ASSERT_TRUE(runTool(QStringLiteral("openssl"),
                            {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path("server.csr"),
                             QStringLiteral("-CA"), path("ca.pem"), QStringLiteral("-CAkey"), path("ca.key"),
                             QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), path("server.pem"),
                             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                             path("san.cnf")}));
        // mosquitto_passwd reads the password twice from its input, never
        // from its command line.
        ASSERT_TRUE(runTool(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-c"), path("passwd"), "zuser"},
                            QByteArray(kPassword) + '\n' + kPassword + '\n'));
        broker.setExtraConfig(QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\nallow_anonymous false\n"
                                             "password_file %4\n")
                                  .arg(path("ca.pem"), path("server.pem"), path("server.key"), path("passwd")));
        QString error;
        ASSERT_TRUE(broker.start(&error)) << error.toStdString();
        caFile = path("ca.pem");
        passwordFile = writePrivate("password", QByteArray(kPassword) + '\n');
    }

    QString writePrivate(const char* name, const QByteArray& content)
    {
        const QString file = broker.writeFile(QLatin1String(name), content);
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        return file;
    }
    QString tlsAddress(const QString& host, const QString& prefix) const
    {
        return QStringLiteral("mqtts://zuser@%1:%2/%3").arg(host).arg(broker.port()).arg(prefix);
    }
    testsupport::BrokerLogin login() const
    {
        return {QStringLiteral("zuser"), kPassword, caFile, QStringLiteral("localhost")};
    }

    QString caFile;
    QString passwordFile;
};

TEST_F(MqttOverTls, PublishesWithTheCertificateCheckedAndThePasswordFromAFile)
{
    TestSubscriber watcher(broker.port(), {}, true, login());
    ASSERT_TRUE(watcher.subscribe({QStringLiteral("zt/e/#")}));
    startReading({QStringLiteral("--mqtt"), tlsAddress(QStringLiteral("localhost"), QStringLiteral("zt/e")),
                  QStringLiteral("--mqtt-ca"), caFile, QStringLiteral("--mqtt-password-file"), passwordFile});
    ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return hasPayload(m, "zt/e/status", "online"); }))
        << errors().toStdString() << broker.log().toStdString();
    sendShown(frameNo(7));
    ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return framesIn(m, "zt/e/state").size() == 1; }));
    EXPECT_EQ(framesIn(watcher.messages(), "zt/e/state"), QList<QByteArray> {frameNo(7)});
    EXPECT_EQ(endProgram(), 0);
    EXPECT_TRUE(watcher.waitUntil([](const auto& m) { return payloadsIn(m, "zt/e/status").endsWith("offline"); }));
    EXPECT_FALSE(errors().contains(QLatin1String(kPassword)));
}

struct RefusalCase {
    const char* name;
    const char* host;
    bool withCa;
    const char* password;
    const char* expected;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class MqttOverTlsRefused : public MqttOverTls, public testing::WithParamInterface<RefusalCase> {};

// Each failure is said once, however often the program tries again, and the
// display goes on.
TEST_P(MqttOverTlsRefused, SaysWhyOnceAndGoesOn)
{
    const RefusalCase& c = GetParam();
    QStringList args {QStringLiteral("--mqtt"), tlsAddress(QLatin1String(c.host), QStringLiteral("zt/f"))};
    if (c.withCa)
        args << QStringLiteral("--mqtt-ca") << caFile;
    args << QStringLiteral("--mqtt-password-file") << writePrivate("given", QByteArray(c.password) + '\n');
    startReading(args);
    ASSERT_TRUE(says(QString::fromUtf8(c.expected), 20000)) << errors().toStdString();
    sendShown(frameNo(1));
    // Two attempts at least, a second apart (the broker logs each as "New
    // connection from" or, when TLS fails early, "Client connection from").
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return broker.log().count(QLatin1String("connection from 127.0.0.1")) >= 2; }, 10000))
        << broker.log().toStdString();
    sendShown(frameNo(2));
    EXPECT_EQ(errors().count(QLatin1String("Cannot reach the MQTT broker")), 1) << errors().toStdString();
    EXPECT_FALSE(errors().contains(QLatin1String(c.password)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MqttOverTlsRefused,
    testing::Values(
        RefusalCase {"WrongPassword", "localhost", true, "not the password", "not authorised"},
        RefusalCase {"CertificateForAnotherName", "127.0.0.1", true, kPassword,
                     "the broker's certificate was refused: IP address mismatch"},
        RefusalCase {"UnknownCa", "localhost", false, kPassword, "the broker's certificate was refused"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each demo gets a pseudo-terminal of its own, yet it is one sensor for
// Home Assistant: runs after runs leave one entity. The user may give
// the id and the name.
TEST_F(MqttProgram, DemoRunsShareOneEntityAndTheUserMayNameIt)
{
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    const QString demoTopic = discoveryTopic(sensorIdentity(QStringLiteral("zt/d"), kDemoSensorPort, {}).uniqueId);
    TestSubscriber watcher(broker.port());
    ASSERT_TRUE(watcher.subscribe({QStringLiteral("homeassistant/#")}));
    const QStringList demo {QStringLiteral("--console"), QStringLiteral("--demo"), QStringLiteral("--mqtt"),
                            address(QStringLiteral("zt/d"))};

    std::unique_ptr<SimulatedSensor> holder; // what the first run had, taken by another program
    for (int run = 1; run <= 2; ++run) {
        ProgramRun::start(demo);
        ASSERT_TRUE(watcher.waitUntil([&](const auto& m) { return payloadsIn(m, demoTopic.toUtf8()).size() >= run; }))
            << "run " << run << ": " << errors().toStdString();
        EXPECT_EQ(endProgram(), 0);
        if (!holder)
            holder = std::make_unique<SimulatedSensor>();
    }
    TestSubscriber late(broker.port());
    ASSERT_TRUE(late.subscribe({QStringLiteral("homeassistant/sensor/#")}));
    ASSERT_TRUE(late.waitUntil([](const auto& m) { return !m.isEmpty(); }));
    QTest::qWait(300); // any other retained config comes at once
    QStringList kept;
    for (const ReceivedMessage& m : late.messages())
        kept.append(QString::fromUtf8(m.topic));
    EXPECT_EQ(kept, QStringList {demoTopic});
    EXPECT_EQ(lastConfigOn(watcher, demoTopic)[u"device"].toObject()[u"name"].toString(),
              QStringLiteral("Zelvitor demo"));

    // An id and a name of the user's.
    const QString given = discoveryTopic(QStringLiteral("lab-fridge"));
    ProgramRun::start(demo
                      + QStringList {QStringLiteral("--sensor-id"), QStringLiteral("lab-fridge"),
                                     QStringLiteral("--name"), QStringLiteral("Lab fridge")});
    ASSERT_TRUE(watcher.waitUntil([&](const auto& m) { return !payloadsIn(m, given.toUtf8()).isEmpty(); }))
        << errors().toStdString();
    const QJsonObject config = lastConfigOn(watcher, given);
    EXPECT_EQ(config[u"unique_id"].toString(), QStringLiteral("lab-fridge"));
    EXPECT_EQ(config[u"device"].toObject()[u"name"].toString(), QStringLiteral("Lab fridge"));
    EXPECT_EQ(endProgram(), 0);
}

// The publisher in this process: the test decides when the event loop runs,
// so that the broker and the subscriber are ready before it reconnects.
Reading readingNo(int i)
{
    Reading r;
    r.timeUtcMs = 1'797'000'000'000 + i;
    r.value = Currency::fromTenThousandths(200000 + i);
    r.display = QStringLiteral("20 \u00B0C");
    r.take = QString::fromLatin1(frameNo(i));
    return r;
}

TEST(MqttPublisher, FullQueueDropsTheOldestWithOneMessage)
{
    TestBroker broker;
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    broker.stop(); // its port is known and nothing listens there

    MqttSettings settings;
    settings.broker = *parseBrokerAddress(QStringLiteral("mqtt://127.0.0.1:%1/zt/g").arg(broker.port()), &error);
    settings.discovery = false;
    settings.waitingBound = 3;
    auto publisher = MqttPublisher::create(settings, &error);
    ASSERT_TRUE(publisher) << error.toStdString();
    QStringList reports;
    QObject::connect(publisher.get(), &MqttPublisher::report, [&](const QString& m) { reports.append(m); });
    publisher->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.isEmpty(); }, 10000));
    EXPECT_TRUE(reports.first().contains(QLatin1String("Cannot reach"))) << reports.first().toStdString();

    for (int i = 1; i <= 6; ++i)
        publisher->publishReading(readingNo(i));
    EXPECT_EQ(publisher->waitingCount(), 3);
    EXPECT_EQ(reports.filter(QStringLiteral("the oldest is dropped")).size(), 1) << reports.join(u'\n').toStdString();

    // Broker and subscriber get ready while the publisher's event loop stands still.
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    TestSubscriber subscriber(broker.port());
    ASSERT_TRUE(subscriber.subscribe({QStringLiteral("zt/g/state")}));
    ASSERT_TRUE(subscriber.waitUntil([](const auto& m) { return m.size() >= 3; }, 20000));
    EXPECT_EQ(framesIn(subscriber.messages(), "zt/g/state"), (QList<QByteArray> {frameNo(4), frameNo(5), frameNo(6)}));
    EXPECT_TRUE(publisher->isConnected());
    const QString back = reports.last();
    EXPECT_TRUE(back.contains(QLatin1String("answers now; 3 reading(s) taken meanwhile"))) << back.toStdString();
    EXPECT_TRUE(back.contains(QLatin1String("3 older reading(s) were dropped"))) << back.toStdString();
}

// Readings libmosquitto had sent when the broker went away unanswered are
// sent again by libmosquitto itself; those that waited here come after them.
TEST(MqttPublisher, ReadingsUnansweredAtACrashComeBeforeThoseThatWaited)
{
    TestBroker broker;
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    MqttSettings settings;
    settings.broker = *parseBrokerAddress(QStringLiteral("mqtt://127.0.0.1:%1/zt/i").arg(broker.port()), &error);
    settings.discovery = false;
    auto publisher = MqttPublisher::create(settings, &error);
    ASSERT_TRUE(publisher) << error.toStdString();
    QStringList reports;
    QObject::connect(publisher.get(), &MqttPublisher::report, [&](const QString& m) { reports.append(m); });
    publisher->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher->isConnected(); }, 10000));

    broker.freeze();
    for (int i = 1; i <= 3; ++i)
        publisher->publishReading(readingNo(i)); // handed over, never acknowledged
    EXPECT_EQ(publisher->waitingCount(), 0);
    broker.crash();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !publisher->isConnected(); }, 10000));
    for (int i = 4; i <= 5; ++i)
        publisher->publishReading(readingNo(i)); // these wait here
    EXPECT_EQ(publisher->waitingCount(), 2);

    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    TestSubscriber subscriber(broker.port());
    ASSERT_TRUE(subscriber.subscribe({QStringLiteral("zt/i/state")}));
    ASSERT_TRUE(subscriber.waitUntil([](const auto& m) { return m.size() >= 5; }, 20000));
    publisher->publishReading(readingNo(6));
    ASSERT_TRUE(subscriber.waitUntil([](const auto& m) { return m.size() >= 6; }));
    EXPECT_EQ(framesIn(subscriber.messages(), "zt/i/state"),
              (QList<QByteArray> {frameNo(1), frameNo(2), frameNo(3), frameNo(4), frameNo(5), frameNo(6)}));
    EXPECT_EQ(reports.filter(QStringLiteral("Lost the connection")).size(), 1) << reports.join(u'\n').toStdString();
}

TEST(MqttPublisher, AnotherSensorReplacesTheDiscoveryConfigOfTheLastOne)
{
    TestBroker broker;
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    TestSubscriber watcher(broker.port());
    ASSERT_TRUE(watcher.subscribe({QStringLiteral("homeassistant/sensor/#")}));

    MqttSettings settings;
    settings.broker = *parseBrokerAddress(QStringLiteral("mqtt://127.0.0.1:%1/zt/h").arg(broker.port()), &error);
    auto publisher = MqttPublisher::create(settings, &error);
    ASSERT_TRUE(publisher) << error.toStdString();
    const SensorIdentity first = sensorIdentity(QStringLiteral("zt/h"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FIRST1"));
    const SensorIdentity second = sensorIdentity(QStringLiteral("zt/h"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("SECOND2"));
    publisher->setSensorIdentity(first);
    publisher->start();
    ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return m.size() == 1; }));
    publisher->setSensorIdentity(second);
    ASSERT_TRUE(watcher.waitUntil([](const auto& m) { return m.size() == 3; }));

    const QList<ReceivedMessage> m = watcher.messages();
    EXPECT_EQ(m[0].topic, discoveryTopic(first.uniqueId).toUtf8());
    EXPECT_EQ(m[1].topic, discoveryTopic(first.uniqueId).toUtf8());
    EXPECT_TRUE(m[1].payload.isEmpty()) << "an empty retained config removes the entry";
    EXPECT_EQ(m[2].topic, discoveryTopic(second.uniqueId).toUtf8());
    EXPECT_TRUE(m[2].payload.contains("SECOND2"));
}


// The window opens another port while the first is still read: the
// session goes on polling, and the entity of the first port gives way to
// that of the second.
TEST(MqttPublisher, OpeningAnotherPortReplacesTheEntitiesOfTheFirst)
{
    TestBroker broker;
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    TestSubscriber watcher(broker.port());
    ASSERT_TRUE(watcher.subscribe({QStringLiteral("homeassistant/#")}));

    MqttSettings settings;
    settings.broker = *parseBrokerAddress(QStringLiteral("mqtt://127.0.0.1:%1/zt/p").arg(broker.port()), &error);
    auto publisher = MqttPublisher::create(settings, &error);
    ASSERT_TRUE(publisher) << error.toStdString();
    ReadingSession session;
    Thresholds thresholds; // a problem entity too
    thresholds.critical = parseAlertRange(u"50").range;
    session.setThresholds(thresholds);
    publisher->attach(session);
    publisher->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher->isConnected(); }, 10000));

    SimulatedSensor first;
    SimulatedSensor second;
    const SensorIdentity one = sensorIdentity(QStringLiteral("zt/p"), first.devicePath(), {});
    const SensorIdentity two = sensorIdentity(QStringLiteral("zt/p"), second.devicePath(), {});
    ASSERT_NE(one.uniqueId, two.uniqueId);
    ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), first.devicePath()));
    ASSERT_TRUE(watcher.waitUntil(
        [&](const auto& m) { return !payloadsIn(m, problemDiscoveryTopic(one.uniqueId).toUtf8()).isEmpty(); }));
    ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), second.devicePath()));
    ASSERT_TRUE(session.isPolling());

    // Both entities of the first port removed (an empty retained config),
    // both of the second published.
    EXPECT_TRUE(watcher.waitUntil([&](const auto& m) {
        return !payloadsIn(m, problemDiscoveryTopic(two.uniqueId).toUtf8()).isEmpty();
    })) << "no config for the port opened second";
    const QList<ReceivedMessage> m = watcher.messages();
    EXPECT_EQ(payloadsIn(m, discoveryTopic(one.uniqueId).toUtf8()).value(1, "none"), QByteArray());
    EXPECT_EQ(payloadsIn(m, problemDiscoveryTopic(one.uniqueId).toUtf8()).value(1, "none"), QByteArray());
    EXPECT_EQ(lastConfigOn(watcher, discoveryTopic(two.uniqueId))[u"unique_id"].toString(), two.uniqueId);
    EXPECT_EQ(lastConfigOn(watcher, problemDiscoveryTopic(two.uniqueId))[u"state_topic"].toString(),
              QStringLiteral("zt/p/problem"));
}

} // namespace
