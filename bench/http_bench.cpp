// What the HTTP output costs: the program in console mode on the simulated
// sensor, with --http and a live page's event stream connected against
// without --http, in one run, alternating so that the machine's load falls
// on both alike. Per configuration: CPU time per reading while frames
// stream, and CPU time per second while the port is open and nothing comes.
//   http_bench [seconds of frames per run, default 20] [idle seconds, default 10]
//              [frames per second, default 20] [runs of each, default 2]
#include "process.h"
#include "simsensor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace zelvitor;
using testsupport::cpuNanoseconds;

namespace {

struct Figures {
    double cpuPerReadingMs = 0;
    double idleMsPerSecond = 0;
    double idleWithStreamMsPerSecond = -1;
    int readings = 0;
    int sent = 0;
    int events = 0;
};

// Runs the event loop for the given time.
void runFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(ms - t.elapsed()));
}

double cpuMsPerSecond(qint64 pid, int ms)
{
    const qint64 cpu0 = cpuNanoseconds(pid);
    QElapsedTimer wall;
    wall.start();
    runFor(ms);
    return double(cpuNanoseconds(pid) - cpu0) / 1e6 / (double(wall.nsecsElapsed()) / 1e9);
}

enum class Mode { Off, Listening, Stream };

bool measure(Mode mode, int seconds, int idleSeconds, int rate, Figures& f)
{
    const bool http = mode != Mode::Off;
    SimulatedSensor sensor;
    QProcess program;
    QStringList args {QStringLiteral("--console"), QStringLiteral("--port"), sensor.devicePath()};
    if (http)
        args << QStringLiteral("--http") << QStringLiteral("127.0.0.1:0");
    program.start(QStringLiteral(ZELVITOR_BINARY), args);
    QByteArray errors;
    if (!testsupport::waitUntilReading(program, errors, 10000)) {
        std::fprintf(stderr, "the program did not start reading: %s\n", errors.constData());
        return false;
    }
    const qint64 pid = program.processId();
    int lines = 0;
    QObject::connect(&program, &QProcess::readyReadStandardOutput,
                     [&] { lines += int(program.readAllStandardOutput().count('\n')); });

    runFor(500);
    f.idleMsPerSecond = cpuMsPerSecond(pid, idleSeconds * 1000);

    std::unique_ptr<QTcpSocket> stream;
    if (mode == Mode::Stream) {
        static const QRegularExpression url(QStringLiteral("http://127\\.0\\.0\\.1:(\\d+)/"));
        const QRegularExpressionMatch m = url.match(QString::fromUtf8(errors));
        stream = std::make_unique<QTcpSocket>();
        stream->connectToHost(QHostAddress::LocalHost, quint16(m.captured(1).toUInt()));
        if (!stream->waitForConnected(5000)) {
            std::fprintf(stderr, "no event stream: %s\n", qPrintable(stream->errorString()));
            return false;
        }
        stream->write("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
        QObject::connect(stream.get(), &QTcpSocket::readyRead,
                         [&] { f.events += int(stream->readAll().count("data: ")); });
        runFor(500);
        f.idleWithStreamMsPerSecond = cpuMsPerSecond(pid, idleSeconds * 1000);
        f.events = 0;
    }

    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frames, &QTimer::timeout, [&] {
        if (sensor.send(SimulatedSensor::frameFor(20.0 + (f.sent % 50) / 10.0, f.sent) + "\r\n", 0))
            ++f.sent;
    });
    lines = 0;
    const qint64 cpu0 = cpuNanoseconds(pid);
    frames.start(1000 / rate);
    runFor(seconds * 1000);
    frames.stop();
    runFor(300); // the last readings arrive
    const qint64 cpu = cpuNanoseconds(pid) - cpu0;
    f.readings = lines;
    f.cpuPerReadingMs = lines > 0 ? double(cpu) / 1e6 / lines : 0;

    program.terminate();
    program.waitForFinished(5000);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    const int rate = argc > 3 ? std::clamp(atoi(argv[3]), 1, 500) : 20;
    const int runs = argc > 4 ? std::max(1, atoi(argv[4])) : 2;
    std::printf("zelvitor --console on the simulated sensor; %d frames/s for %d s per run; idle %d s; "
                "the event stream is a raw client reading /events\n",
                rate, seconds, idleSeconds);
    std::printf("%-34s %16s %18s %22s %9s %7s\n", "", "CPU per reading", "idle, open port",
                "idle, stream connected", "readings", "events");
    const char* labels[] = {"without --http", "--http, no client", "--http, one event stream"};
    double sums[3] = {0, 0, 0};
    for (int run = 0; run < runs; ++run) {
        for (Mode mode : {Mode::Off, Mode::Listening, Mode::Stream}) {
            Figures f;
            if (!measure(mode, seconds, idleSeconds, rate, f))
                return 1;
            sums[int(mode)] += f.cpuPerReadingMs;
            char streamIdle[32] = "-";
            if (f.idleWithStreamMsPerSecond >= 0)
                std::snprintf(streamIdle, sizeof streamIdle, "%.3f ms/s", f.idleWithStreamMsPerSecond);
            std::printf("%-34s %13.4f ms %13.3f ms/s %22s %4d/%-4d %7s\n", labels[int(mode)], f.cpuPerReadingMs,
                        f.idleMsPerSecond, streamIdle, f.readings, f.sent,
                        mode == Mode::Stream ? qPrintable(QString::number(f.events)) : "-");
            std::fflush(stdout);
        }
    }
    std::printf("mean CPU per reading: %.4f ms without --http, %.4f ms with it and no client, %.4f ms with an "
                "event stream\n",
                sums[0] / runs, sums[1] / runs, sums[2] / runs);
    return 0;
}
