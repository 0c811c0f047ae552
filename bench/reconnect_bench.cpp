// Unplugs and replugs a simulated sensor many times under the program in
// console mode with --reconnect, and measures what that costs and how fast
// reading resumes:
// - open file descriptors and resident memory of the program after each
//   replug, against the figures after the first one (warm-up) and the last;
// - the time from the device's return (the link made again) to the first
//   reading on standard output, while the sensor sends a frame every 10 ms;
// - whether every frame sent once the program says it reads again is shown;
// - CPU while waiting for a missing port, against the same program on an
//   open, idle port, over the same time.
// The device is a pseudo-terminal behind a link in a temporary folder; no
// udev event comes for pseudo-terminals, so each return is found by the
// once-a-second try. The returns are spread evenly over the second between
// two tries.
//   reconnect_bench [cycles, default 100] [idle seconds, default 10]
// Exits 1 when a frame was lost, descriptors or memory grew, or the program
// did not come back.
#include "decoder.h"
#include "latency.h"
#include "process.h"
#include "replug.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace zelvitor;
using testsupport::cpuNanoseconds;
using testsupport::ReplugDevice;
using testsupport::residentKiB;

namespace {

int openDescriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

class Watched {
public:
    explicit Watched(QProcess& p) : p_(p) {}
    // Waits until standard error has `count` lines containing `word`.
    bool waitForMessages(const QByteArray& word, int count, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (errors_.count(word) < count) {
            if (clock.elapsed() > timeoutMs || p_.state() != QProcess::Running)
                return false;
            p_.waitForReadyRead(20);
            errors_ += p_.readAllStandardError();
        }
        return true;
    }
    // Lines read from standard output since the last call.
    QList<QByteArray> takeLines()
    {
        errors_ += p_.readAllStandardError();
        QList<QByteArray> lines;
        while (p_.canReadLine())
            lines << p_.readLine().trimmed();
        return lines;
    }
    QByteArray errors() const { return errors_; }

private:
    QProcess& p_;
    QByteArray errors_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;

    ReplugDevice device;
    device.plug();
    QProcess program;
    program.setReadChannel(QProcess::StandardOutput);
    program.start(QStringLiteral(ZELVITOR_BINARY), {QStringLiteral("--console"), QStringLiteral("--reconnect"),
                                                    QStringLiteral("--port"), device.link()});
    Watched watched(program);
    if (!program.waitForStarted(5000) || !watched.waitForMessages("reading", 1, 5000)) {
        std::fprintf(stderr, "the program did not start reading: %s\n", watched.errors().constData());
        return 1;
    }
    const qint64 pid = program.processId();
    std::printf("simulated sensor behind %s; %d unplug/replug cycles; frames every 10 ms while returning\n",
                qPrintable(device.link()), cycles);

    // Idle CPU on an open port with nothing coming, then while waiting.
    const auto cpuPerSecond = [&](int seconds) {
        const qint64 cpu0 = cpuNanoseconds(pid);
        QElapsedTimer wall;
        wall.start();
        QThread::sleep(seconds);
        return double(cpuNanoseconds(pid) - cpu0) / 1e6 / (double(wall.nsecsElapsed()) / 1e9);
    };
    const double idleOpen = cpuPerSecond(idleSeconds);
    device.unplug();
    int waits = 1;
    if (!watched.waitForMessages("waiting for", waits, 5000)) {
        std::fprintf(stderr, "no waiting message: %s\n", watched.errors().constData());
        return 1;
    }
    const double idleWaiting = cpuPerSecond(idleSeconds);
    std::printf("idle CPU over %d s: open port %.3f ms CPU/s, waiting for the port %.3f ms CPU/s\n", idleSeconds,
                idleOpen, idleWaiting);

    std::vector<double> returnMs;
    int lost = 0;
    int agains = 0;
    int fdsFirst = 0, fdsLast = 0, fdsMax = 0;
    long rssFirst = 0, rssLast = 0;
    QString rssTrace; // "cycle:KiB" now and then
    for (int cycle = 0; cycle < cycles; ++cycle) {
        if (cycle > 0) {
            device.unplug();
            if (!watched.waitForMessages("waiting for", ++waits, 5000)) {
                std::fprintf(stderr, "cycle %d: no waiting message\n", cycle);
                return 1;
            }
        }
        // The device returns at any moment of the program's once-a-second
        // try, spread evenly over the cycles.
        QThread::msleep(ulong(std::fmod(cycle * 0.618034, 1.0) * 1000));
        watched.takeLines();
        SimulatedSensor& sensor = device.plug();
        QElapsedTimer back;
        back.start();
        bool shown = false;
        while (!shown && back.elapsed() < 5000) {
            sensor.send(SimulatedSensor::frameFor(25.0) + "\r\n", 0);
            program.waitForReadyRead(10);
            shown = !watched.takeLines().isEmpty();
        }
        if (!shown) {
            std::fprintf(stderr, "cycle %d: no reading within 5 s of the return\n%s\n", cycle,
                         watched.errors().constData());
            return 1;
        }
        returnMs.push_back(double(back.nsecsElapsed()) / 1e6);
        if (!watched.waitForMessages("again", ++agains, 5000)) {
            std::fprintf(stderr, "cycle %d: no message that it reads again\n", cycle);
            return 1;
        }
        // Frames of the stream still on their way are left out; every frame
        // sent from now on must be shown, in order.
        const QByteArray streamed =
            decodeFrame(QString::fromLatin1(SimulatedSensor::frameFor(25.0)), u".").value_or(QString()).toUtf8();
        QList<QByteArray> expected;
        for (int k = 0; k < 5; ++k) {
            const QByteArray frame = SimulatedSensor::frameFor(-10.0 + 7.3 * k + 0.01 * cycle, k);
            expected << decodeFrame(QString::fromLatin1(frame), u".").value_or(QString()).toUtf8();
            sensor.send(frame + "\r\n");
        }
        QList<QByteArray> got;
        QElapsedTimer wait;
        wait.start();
        while (got.size() < expected.size() && wait.elapsed() < 3000) {
            program.waitForReadyRead(20);
            for (const QByteArray& line : watched.takeLines())
                if (line != streamed)
                    got << line;
        }
        if (got != expected)
            ++lost;

        const int fds = openDescriptors(pid);
        const long rss = residentKiB(pid);
        if (cycle == 0) {
            fdsFirst = fds;
            rssFirst = rss;
        }
        fdsMax = std::max(fdsMax, fds);
        fdsLast = fds;
        rssLast = rss;
        if (cycle == 0 || (cycle + 1) % 25 == 0)
            rssTrace += QStringLiteral(" %1:%2").arg(cycle + 1).arg(rss);
    }

    std::printf("time from the return to the first reading over %d returns: median %.0f ms, p90 %.0f ms, "
                "min %.0f ms, max %.0f ms\n",
                cycles, bench::percentile(returnMs, 0.5), bench::percentile(returnMs, 0.9),
                bench::percentile(returnMs, 0.0), bench::percentile(returnMs, 1.0));
    std::printf("open descriptors after the first replug %d, after the last %d (most %d); resident memory "
                "%ld KiB after the first, %ld KiB after the last\n",
                fdsFirst, fdsLast, fdsMax, rssFirst, rssLast);
    std::printf("resident memory (cycle:KiB):%s\n", qPrintable(rssTrace));
    std::printf("cycles with a frame lost after reading again: %d of %d\n", lost, cycles);
    std::fflush(stdout);
    program.terminate();
    program.waitForFinished(3000);

    const bool memoryFlat = rssLast - rssFirst < 1024;
    return (lost == 0 && fdsLast == fdsFirst && memoryFlat) ? 0 : 1;
}
