// What an open port that brings nothing costs, with every output on against
// none: the program in console mode on an idle simulated sensor, once plain,
// once with the log, MQTT to a real broker, HTTP with a live-page client on
// its event stream, reconnect and silence reporting, in one run.
//   idle_bench [seconds per run, default 10] [rounds, default 2]
#include "mqttbroker.h"
#include "process.h"
#include "simsensor.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace zelvitor;

namespace {

struct Run {
    const char* name;
    bool outputs;
};

struct Cost {
    double cpuMsPerSecond = -1;
    double wakeupsPerSecond = -1;
};

// What one idle run costs; negative figures on failure.
Cost idleCost(bool outputs, int seconds, testsupport::TestBroker& broker, const QString& logPath)
{
    SimulatedSensor sensor;
    QProcess program;
    QStringList args {QStringLiteral("--console"), QStringLiteral("--port"), sensor.devicePath()};
    if (outputs)
        args << QStringLiteral("--log") << logPath << QStringLiteral("--mqtt")
             << QStringLiteral("mqtt://127.0.0.1:%1/bench/idle").arg(broker.port()) << QStringLiteral("--http")
             << QStringLiteral("0") << QStringLiteral("--reconnect") << QStringLiteral("--stale")
             << QStringLiteral("30");
    program.start(QStringLiteral(ZELVITOR_BINARY), args);
    QByteArray errors;
    if (!program.waitForStarted(5000) || !testsupport::waitUntilReading(program, errors, 10000)) {
        std::fprintf(stderr, "idle_bench: the program did not start: %s\n", errors.constData());
        return {};
    }
    // A reading, so that every output has something it keeps up to date.
    sensor.send(SimulatedSensor::frameFor(21.5) + "\r\n");
    QTcpSocket events;
    if (outputs) {
        (void)QTest::qWaitFor(
            [&] {
                errors += program.readAllStandardError();
                return errors.contains("http://");
            },
            5000);
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("http://127\\.0\\.0\\.1:(\\d+)/"))
                                              .match(QString::fromUtf8(errors));
        if (!m.hasMatch()) {
            std::fprintf(stderr, "idle_bench: no HTTP address in: %s\n", errors.constData());
            return {};
        }
        events.connectToHost(QStringLiteral("127.0.0.1"), quint16(m.captured(1).toUInt()));
        events.waitForConnected(3000);
        events.write("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
        events.flush();
    }
    QTest::qWait(1500); // let connections settle
    const qint64 pid = program.processId();
    const qint64 cpuBefore = testsupport::cpuNanoseconds(pid);
    const qint64 wakeupsBefore = testsupport::timesScheduled(pid);
    QTest::qWait(seconds * 1000);
    const Cost cost {double(testsupport::cpuNanoseconds(pid) - cpuBefore) / 1e6 / seconds,
                     double(testsupport::timesScheduled(pid) - wakeupsBefore) / seconds};
    program.terminate();
    program.waitForFinished(5000);
    return cost;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 2;

    testsupport::TestBroker broker;
    QString error;
    if (!broker.start(&error)) {
        std::fprintf(stderr, "idle_bench: cannot start mosquitto: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("idle.csv"));

    std::printf("idle open port, %d s a run, %d rounds; per round: CPU ms per second / wake-ups per second\n",
                seconds, rounds);
    const Run runs[] = {{"no outputs", false},
                        {"log, MQTT, HTTP + event stream, reconnect, stale", true}};
    QList<QList<Cost>> figures(2);
    for (int round = 0; round < rounds; ++round)
        for (int i = 0; i < 2; ++i)
            figures[i] << idleCost(runs[i].outputs, seconds, broker, log);
    for (int i = 0; i < 2; ++i) {
        std::printf("%-50s", runs[i].name);
        for (const Cost& c : figures[i])
            std::printf("  %.3f / %.2f", c.cpuMsPerSecond, c.wakeupsPerSecond);
        std::printf("\n");
    }
    return 0;
}
