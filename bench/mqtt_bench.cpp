// What publishing to MQTT costs, against Debian's mosquitto on loopback, in
// one run: two programs in console mode on simulated sensors, one with
// --mqtt and one without.
//  - latency: from a frame's last byte written to the sensor's terminal to
//    its arrival at a subscriber (and, for comparison, to the program's line
//    on standard output), median and p99;
//  - CPU per reading of each program under a stream of frames;
//  - idle CPU of each with its port open (and the broker connected).
//   mqtt_bench [frames for the latency, default 1000] [idle seconds, default 10]
//              [frames for the CPU, default 2000]
#include "latency.h"
#include "mqttbroker.h"
#include "process.h"
#include "simsensor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace zelvitor;
using testsupport::cpuNanoseconds;
using testsupport::ReceivedMessage;

namespace {

qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Program {
    explicit Program(const char* l)
        : label(l)
    {
    }
    const char* label;
    SimulatedSensor sensor;
    QProcess process;
    QByteArray lineBuffer;

    bool start(const QStringList& extra)
    {
        QStringList args {QStringLiteral("--console"), QStringLiteral("--port"), sensor.devicePath()};
        process.start(QStringLiteral(ZELVITOR_BINARY), args + extra);
        QByteArray errors;
        if (!testsupport::waitUntilReading(process, errors, 10000)) {
            std::fprintf(stderr, "%s did not start reading: %s\n", label, errors.constData());
            return false;
        }
        return true;
    }
    // Lines the program printed since the last call.
    int takeLines()
    {
        lineBuffer += process.readAllStandardOutput();
        const int n = int(lineBuffer.count('\n'));
        lineBuffer = lineBuffer.mid(lineBuffer.lastIndexOf('\n') + 1);
        return n;
    }
    double cpuMs() const { return double(cpuNanoseconds(process.processId())) / 1e6; }
};

QByteArray frameNo(int i)
{
    // Distinct frames: the spare group counts.
    return SimulatedSensor::frameFor(20.0 + (i % 50) / 10.0, i % 1000);
}

int statesIn(const QList<ReceivedMessage>& messages)
{
    return int(std::count_if(messages.begin(), messages.end(),
                             [](const ReceivedMessage& m) { return m.topic == "bench/on/state"; }));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int latencyFrames = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    const int cpuFrames = argc > 3 ? std::max(1, atoi(argv[3])) : 2000;

    testsupport::TestBroker broker;
    QString error;
    if (!broker.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    testsupport::TestSubscriber subscriber(broker.port());
    if (!subscriber.subscribe({QStringLiteral("bench/on/#")})) {
        std::fprintf(stderr, "cannot subscribe\n");
        return 1;
    }
    Program on("with --mqtt");
    Program off("without --mqtt");
    if (!on.start({QStringLiteral("--mqtt"), QStringLiteral("mqtt://127.0.0.1:%1/bench/on").arg(broker.port())})
        || !off.start({}))
        return 1;
    if (!subscriber.waitUntil([](const auto& m) {
            return std::any_of(m.begin(), m.end(), [](const ReceivedMessage& r) { return r.payload == "online"; });
        })) {
        std::fprintf(stderr, "the program did not connect to the broker\n");
        return 1;
    }
    std::printf("mosquitto on 127.0.0.1:%u, QoS 1, retained; simulated sensors on pseudo-terminals\n",
                unsigned(broker.port()));

    // Latency, one frame at a time, 20 ms apart.
    std::vector<double> toSubscriber;
    std::vector<double> toLine;
    int lost = 0;
    for (int i = 0; i < latencyFrames; ++i) {
        const int before = statesIn(subscriber.messages());
        on.takeLines();
        on.sensor.send(frameNo(i) + "\r\n");
        const qint64 sent = monotonicNs();
        qint64 lineAt = 0;
        QElapsedTimer wait;
        wait.start();
        while (!lineAt && wait.elapsed() < 2000) {
            on.process.waitForReadyRead(100);
            if (on.takeLines() > 0)
                lineAt = monotonicNs();
        }
        const bool arrived =
            subscriber.waitUntil([&](const auto& m) { return statesIn(m) > before; }, 2000);
        if (!lineAt || !arrived) {
            ++lost;
            continue;
        }
        QList<ReceivedMessage> states = subscriber.messages();
        states.erase(std::remove_if(states.begin(), states.end(),
                                    [](const ReceivedMessage& m) { return m.topic != "bench/on/state"; }),
                     states.end());
        toSubscriber.push_back(double(states.last().arrivedNs - sent) / 1e6);
        toLine.push_back(double(lineAt - sent) / 1e6);
        QThread::msleep(20);
    }
    const bench::Latency mqtt = bench::summarise(toSubscriber);
    const bench::Latency line = bench::summarise(toLine);
    std::printf("latency over %d frames: to the subscriber median %.2f ms, p99 %.2f ms | to the program's line "
                "median %.2f ms, p99 %.2f ms | lost %d\n",
                latencyFrames, mqtt.median, mqtt.p99, line.median, line.p99, lost);
    std::fflush(stdout);

    // CPU per reading: the same stream of frames to both, 200 a second each.
    const int statesBefore = statesIn(subscriber.messages());
    const double onCpu0 = on.cpuMs();
    const double offCpu0 = off.cpuMs();
    int onLines = 0;
    int offLines = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < cpuFrames; ++i) {
        on.sensor.send(frameNo(i) + "\r\n");
        off.sensor.send(frameNo(i) + "\r\n");
        onLines += on.takeLines();
        offLines += off.takeLines();
        const qint64 due = qint64(i + 1) * 5;
        if (clock.elapsed() < due)
            QThread::msleep(ulong(due - clock.elapsed()));
    }
    QElapsedTimer drain;
    drain.start();
    while ((onLines < cpuFrames || offLines < cpuFrames) && drain.elapsed() < 10000) {
        on.process.waitForReadyRead(50);
        onLines += on.takeLines();
        off.process.waitForReadyRead(10);
        offLines += off.takeLines();
    }
    subscriber.waitUntil([&](const auto& m) { return statesIn(m) >= statesBefore + cpuFrames; }, 20000);
    const int published = statesIn(subscriber.messages()) - statesBefore;
    const double onPer = (on.cpuMs() - onCpu0) * 1000 / cpuFrames;
    const double offPer = (off.cpuMs() - offCpu0) * 1000 / cpuFrames;
    std::printf("CPU per reading over %d frames at 200/s: with --mqtt %.1f us, without %.1f us, difference %.1f us "
                "(shown %d and %d, published %d)\n",
                cpuFrames, onPer, offPer, onPer - offPer, onLines, offLines, published);
    std::fflush(stdout);

    // Idle: port open, broker connected, no frames.
    QThread::msleep(500);
    const double onIdle0 = on.cpuMs();
    const double offIdle0 = off.cpuMs();
    QElapsedTimer idle;
    idle.start();
    QThread::sleep(ulong(idleSeconds));
    const double seconds = double(idle.nsecsElapsed()) / 1e9;
    std::printf("idle over %d s, port open: with --mqtt (connected) %.3f ms CPU/s, without %.3f ms CPU/s\n",
                idleSeconds, (on.cpuMs() - onIdle0) / seconds, (off.cpuMs() - offIdle0) / seconds);

    for (Program* p : {&on, &off}) {
        p->process.terminate();
        p->process.waitForFinished(5000);
    }
    return 0;
}
