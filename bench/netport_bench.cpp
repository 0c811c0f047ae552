// Measures network ports in process. First, how long opening one holds up
// the event loop when the connection cannot be made (refused, no such host,
// no answer), against the same loop left idle. Then how fast a line-ended
// frame becomes a reading through Debian's ser2net, raw and RFC 2217,
// against the pseudo-terminal read directly.
//   netport_bench [frames per kind, default 100]
#include "latency.h"
#include "netpeers.h"
#include "session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace zelvitor;
using testsupport::Ser2net;

namespace {

// Runs the event loop until `done` or the time is up, with a 1 ms timer;
// gives the longest time between two of its ticks, in milliseconds.
double longestStall(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QEventLoop loop;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (done() || clock.elapsed() > limitMs)
            loop.quit();
    });
    tick.start(1);
    loop.exec();
    return double(longest) / 1e6;
}

void opening(const char* label, const QString& port)
{
    ReadingSession session;
    bool over = false;
    QString message;
    const auto end = [&](const SerialError& e) {
        over = true;
        message = serialErrorText(e, QStringLiteral("press Open again"));
    };
    QObject::connect(&session, &ReadingSession::lost, end);
    QObject::connect(&session, &ReadingSession::failed, end);
    QElapsedTimer clock;
    clock.start();
    session.open(QStringLiteral("9600,n,8,1"), port);
    const double openMs = double(clock.nsecsElapsed()) / 1e6;
    const double stall = longestStall([&] { return over; }, 15000);
    std::printf("%-26s %12.3f %14.1f %16.1f\n", label, openMs, double(clock.elapsed()) / 1000.0, stall);
    std::printf("    %s\n", qPrintable(message.left(110)));
}

struct Figures : bench::Latency {
    int lost = 0;
};

Figures latency(SimulatedSensor& sensor, const QString& port, int frames)
{
    ReadingSession session;
    int readings = 0;
    QObject::connect(&session, &ReadingSession::reading, [&] { ++readings; });
    if (!session.open(QStringLiteral("9600,n,8,1"), port))
        return {{}, frames};
    // Until the connection carries frames (the greeting and settings first).
    for (int i = 0; i < 100 && readings == 0; ++i) {
        sensor.send(SimulatedSensor::frameFor(20) + "\r\n");
        longestStall([&] { return readings > 0; }, 100);
    }
    std::vector<double> ms;
    int lost = 0;
    QElapsedTimer clock;
    for (int i = 0; i < frames; ++i) {
        longestStall([] { return false; }, 20); // let the line go quiet
        const int before = readings;
        sensor.send(SimulatedSensor::frameFor(20 + i % 10) + "\r\n");
        clock.start();
        longestStall([&] { return readings > before; }, 1000);
        if (readings > before)
            ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        else
            ++lost;
    }
    return {bench::summarise(ms), lost};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;

    std::printf("Opening a network port that cannot be reached (connect timeout %d s)\n",
                NetworkPort::kConnectTimeoutMs / 1000);
    std::printf("%-26s %12s %14s %16s\n", "case", "open() ms", "failed after s", "longest stall ms");
    std::printf("%-26s %12s %14.1f %16.1f\n", "idle loop, 5 s", "-", 5.0, longestStall([] { return false; }, 5000));
    opening("refused", QStringLiteral("tcp://127.0.0.1:%1").arg(testsupport::freeLoopbackPort()));
    opening("no such host", QStringLiteral("rfc2217://no-such-host.invalid:2000"));
    testsupport::SilentPort silent;
    opening("no answer", QStringLiteral("tcp://127.0.0.1:%1").arg(silent.port()));

    std::printf("\nFrame to reading, %d line-ended frames each\n", frames);
    std::printf("%-26s %10s %10s %6s\n", "path", "median ms", "p99 ms", "lost");
    SimulatedSensor sensor;
    const auto row = [&](const char* label, const QString& port) {
        const Figures f = latency(sensor, port, frames);
        std::printf("%-26s %10.2f %10.2f %6d\n", label, f.median, f.p99, f.lost);
    };
    row("pseudo-terminal directly", sensor.devicePath());
    for (const auto mode : {Ser2net::Mode::Raw, Ser2net::Mode::Rfc2217}) {
        Ser2net server(mode, sensor.devicePath());
        if (!server.start()) {
            std::fprintf(stderr, "netport_bench: %s\n", qPrintable(server.error()));
            return 1;
        }
        row(mode == Ser2net::Mode::Raw ? "ser2net, tcp://" : "ser2net, rfc2217://", server.url());
    }
    return 0;
}
