// What each output costs per reading: the program in console mode on the
// simulated sensor at a steady rate, alone and with the log, with one client
// on the live page's event stream, and with the log, MQTT (QoS 1, a real
// broker) and HTTP with one event stream together. The configurations take
// turns in each round, so that the machine's load falls on all alike.
// Per configuration: CPU time per reading in microseconds, from the
// nanoseconds of /proc/PID/task/*/schedstat, and wake-ups per reading (times
// the program's threads were given a CPU), with the ratio to the console
// alone of the same round.
// Given other builds of the program, it measures each of them the same way in
// the same rounds, so that a change can be weighed against what it changed.
//   output_bench [seconds per run, default 20] [frames per second, default 50] [rounds, default 3]
//                [PROGRAM ... (default: this build's)]
#include "latency.h"
#include "mqttbroker.h"
#include "process.h"
#include "simsensor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zelvitor;

namespace {

struct Config {
    const char* name;
    bool log;
    bool mqtt;
    bool eventStream;
    bool calibrated = false; // four calibration points, shown in Fahrenheit
};

constexpr Config kConfigs[] = {
    {"console alone", false, false, false},
    {"console, calibrated, in F", false, false, false, true},
    {"log", true, false, false},
    {"one event stream", false, false, true},
    {"log + MQTT QoS 1 + event stream", true, true, true},
};

struct Cost {
    double cpuUsPerReading = -1;
    double wakeupsPerReading = -1;
    int readings = 0;
    int sent = 0;
};

void runFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(ms - t.elapsed()));
}

Cost measure(const QString& binary, const Config& config, int seconds, int rate,
             const testsupport::TestBroker& broker, const QString& logPath)
{
    SimulatedSensor sensor;
    QProcess program;
    QStringList args {QStringLiteral("--console"), QStringLiteral("--port"), sensor.devicePath()};
    if (config.log)
        args << QStringLiteral("--log") << logPath;
    if (config.mqtt)
        args << QStringLiteral("--mqtt") << QStringLiteral("mqtt://127.0.0.1:%1/bench/output").arg(broker.port());
    if (config.eventStream)
        args << QStringLiteral("--http") << QStringLiteral("127.0.0.1:0");
    if (config.calibrated)
        args << QStringLiteral("--calibrate") << QStringLiteral("-18=-16.2,0=0.4,20=20.1,40=39.5")
             << QStringLiteral("--unit") << QStringLiteral("F");
    program.start(binary, args);
    QByteArray errors;
    if (!program.waitForStarted(5000) || !testsupport::waitUntilReading(program, errors, 10000)) {
        std::fprintf(stderr, "output_bench: the program did not start: %s\n", errors.constData());
        return {};
    }
    int lines = 0;
    QObject::connect(&program, &QProcess::readyReadStandardOutput,
                     [&] { lines += int(program.readAllStandardOutput().count('\n')); });
    QTcpSocket stream;
    int events = 0;
    if (config.eventStream) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("http://127\\.0\\.0\\.1:(\\d+)/")).match(QString::fromUtf8(errors));
        stream.connectToHost(QHostAddress::LocalHost, quint16(m.captured(1).toUInt()));
        if (!stream.waitForConnected(5000)) {
            std::fprintf(stderr, "output_bench: no event stream: %s\n", qPrintable(stream.errorString()));
            return {};
        }
        stream.write("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
        QObject::connect(&stream, &QTcpSocket::readyRead, [&] { events += int(stream.readAll().count("data: ")); });
    }
    runFor(1000); // the broker connected, the stream started

    Cost cost;
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frames, &QTimer::timeout, [&] {
        if (sensor.send(SimulatedSensor::frameFor(20.0 + (cost.sent % 50) / 10.0, cost.sent) + "\r\n", 0))
            ++cost.sent;
    });
    const qint64 pid = program.processId();
    lines = 0;
    const qint64 cpu0 = testsupport::cpuNanoseconds(pid);
    const qint64 wakeups0 = testsupport::timesScheduled(pid);
    frames.start(1000 / rate);
    runFor(seconds * 1000);
    frames.stop();
    runFor(300); // the last readings arrive
    const qint64 cpu = testsupport::cpuNanoseconds(pid) - cpu0;
    const qint64 wakeups = testsupport::timesScheduled(pid) - wakeups0;
    cost.readings = lines;
    if (lines > 0) {
        cost.cpuUsPerReading = double(cpu) / 1e3 / lines;
        cost.wakeupsPerReading = double(wakeups) / lines;
    }
    if (config.eventStream && events < lines / 2)
        std::fprintf(stderr, "output_bench: the event stream got %d events for %d readings\n", events, lines);
    testsupport::endGently(program);
    return cost;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const int rate = argc > 2 ? std::clamp(atoi(argv[2]), 1, 500) : 50;
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 3;

    testsupport::TestBroker broker;
    QString error;
    if (!broker.start(&error)) {
        std::fprintf(stderr, "output_bench: no broker: %s\n", qPrintable(error));
        return 1;
    }
    QStringList binaries;
    for (int i = 4; i < argc; ++i)
        binaries << QString::fromLocal8Bit(argv[i]);
    if (binaries.isEmpty())
        binaries << QStringLiteral(ZELVITOR_BINARY);
    QTemporaryDir dir;
    std::printf("zelvitor --console on the simulated sensor, %d frames/s for %d s a run, %d rounds\n", rate, seconds,
                rounds);
    std::printf("%-4s %-34s %6s %14s %10s %17s %9s\n", "", "", "round", "CPU/reading", "ratio", "wake-ups/reading",
                "readings");
    constexpr int n = int(std::size(kConfigs));
    const int b = int(binaries.size());
    std::vector<std::vector<double>> cpu(n * b), ratio(n * b), wakeups(n * b);
    for (int round = 1; round <= rounds; ++round) {
        for (int k = 0; k < b; ++k) {
            double alone = 0;
            for (int i = 0; i < n; ++i) {
                const Cost c = measure(binaries[k], kConfigs[i], seconds, rate, broker,
                                       dir.filePath(QStringLiteral("log-%1-%2-%3.csv").arg(round).arg(k).arg(i)));
                if (c.readings <= 0) {
                    // An older program without this output's options: the
                    // rest is still compared.
                    std::printf("#%-3d %-34s %6d %14s\n", k + 1, kConfigs[i].name, round, "not measured");
                    if (i == 0)
                        return 1;
                    continue;
                }
                if (i == 0)
                    alone = c.cpuUsPerReading;
                cpu[k * n + i].push_back(c.cpuUsPerReading);
                ratio[k * n + i].push_back(c.cpuUsPerReading / alone);
                wakeups[k * n + i].push_back(c.wakeupsPerReading);
                std::printf("#%-3d %-34s %6d %11.1f us %10.2f %17.2f %4d/%-4d\n", k + 1, kConfigs[i].name, round,
                            c.cpuUsPerReading, c.cpuUsPerReading / alone, c.wakeupsPerReading, c.readings, c.sent);
                std::fflush(stdout);
            }
        }
    }
    std::printf("\nmedians over the rounds:\n");
    for (int k = 0; k < b; ++k) {
        std::printf("#%d %s\n", k + 1, qPrintable(binaries[k]));
        for (int i = 0; i < n; ++i)
            if (!cpu[k * n + i].empty())
                std::printf("   %-34s %8.1f us per reading, %.2f times the console alone, %.2f wake-ups per reading\n",
                        kConfigs[i].name, bench::median(cpu[k * n + i]), bench::median(ratio[k * n + i]),
                        bench::median(wakeups[k * n + i]));
    }
    return 0;
}
