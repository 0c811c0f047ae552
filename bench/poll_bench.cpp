// Measures, on the simulated sensor, what the receive poll costs and how fast
// a reading reaches standard output: the program's console mode against the
// blind 1 ms poll.
//   poll_bench [idle seconds, default 5] [frames per kind, default 100]
#include "latency.h"
#include "process.h"
#include "simsensor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zelvitor;
using testsupport::cpuNanoseconds;

namespace {

struct Figures : bench::Latency {
    int lost = 0;
};

// Sends frames one at a time and times each until its line is read.
// With pieces > 1 each frame goes out in that many pieces 5 ms apart, as a
// USB adapter delivers it; the time runs from the last piece.
Figures latency(SimulatedSensor& sensor, QProcess& program, const QByteArray& lineEnd, int frames, int pauseMs,
                int pieces = 1)
{
    std::vector<double> ms;
    int lost = 0;
    QElapsedTimer clock;
    for (int i = 0; i < frames; ++i) {
        program.readAllStandardOutput();
        const QByteArray frame = SimulatedSensor::frameFor(20 + i % 10) + lineEnd;
        const qsizetype step = (frame.size() + pieces - 1) / pieces;
        for (qsizetype at = 0; at < frame.size(); at += step) {
            if (at > 0)
                QThread::msleep(5);
            sensor.send(frame.mid(at, step));
        }
        clock.start();
        bool shown = false;
        while (!shown && clock.elapsed() < 1000) {
            if (program.canReadLine() || program.waitForReadyRead(1000)) {
                if (program.canReadLine()) {
                    program.readLine();
                    shown = true;
                }
            }
        }
        if (shown)
            ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        else
            ++lost;
        QThread::msleep(pauseMs);
    }
    return {bench::summarise(ms), lost};
}

void run(const char* label, const QString& binary, QStringList args, int idleSeconds, int frames, int gapMs)
{
    SimulatedSensor sensor;
    QProcess program;
    args << sensor.devicePath();
    program.start(binary, args);
    QByteArray errors;
    if (!testsupport::waitUntilReading(program, errors, 5000)) {
        std::fprintf(stderr, "%s did not start reading: %s\n", label, errors.constData());
        return;
    }
    QThread::msleep(500);

    const qint64 cpu0 = cpuNanoseconds(program.processId());
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(idleSeconds);
    const double idle = double(cpuNanoseconds(program.processId()) - cpu0) / 1e6 / (double(wall.nsecsElapsed()) / 1e9);

    const Figures ended = latency(sensor, program, "\r\n", frames, 20);
    const Figures bare = latency(sensor, program, "", frames, gapMs + 30);
    const Figures split = latency(sensor, program, "", frames / 4 + 1, gapMs + 30, 3);

    std::printf("%-22s idle %8.3f ms CPU/s | line-ended median %6.2f ms, p99 %6.2f ms, lost %d/%d"
                " | bare median %6.2f ms, p99 %6.2f ms, lost %d/%d | bare in 3 pieces: lost %d/%d\n",
                label, idle, ended.median, ended.p99, ended.lost, frames, bare.median, bare.p99, bare.lost, frames,
                split.lost, frames / 4 + 1);
    std::fflush(stdout);
    program.kill();
    program.waitForFinished();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int idleSeconds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int frames = argc > 2 ? std::max(1, atoi(argv[2])) : 100;
    const int gapMs = 50;
    std::printf("simulated sensor on a pseudo-terminal; idle %d s; %d frames of each kind; quiet gap %d ms\n",
                idleSeconds, frames, gapMs);
    run("zelvitor --console", QStringLiteral(ZELVITOR_BINARY),
        {QStringLiteral("--console"), QStringLiteral("--gap"), QString::number(gapMs), QStringLiteral("--port")},
        idleSeconds, frames, gapMs);
    run("blind 1 ms poll", QStringLiteral(BLIND_POLL_BINARY), {}, idleSeconds, frames, gapMs);
    return 0;
}
