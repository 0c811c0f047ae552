// What /history costs the server: a week at one reading a second in the
// history behind a real HttpServer on loopback, in a thread of its own, asked
// by a client in this thread. Per kind of request: the bytes of the answer,
// and the server thread's CPU time from before the request to the end of the
// answer (clock_gettime of the thread's CPU clock), median and 99th
// percentile over the requests, with the wall time the client waited.
// Goals: the 7-day JSON (default points) under 100 KB and under 20 ms of CPU.
//   history_bench [requests per kind, default 50]
#include "historyserver.h"
#include "latency.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <cstdio>
#include <vector>

#include <pthread.h>
#include <time.h>

using namespace zelvitor;

namespace {

double threadCpuMs(pthread_t thread)
{
    clockid_t clock;
    if (pthread_getcpuclockid(thread, &clock) != 0)
        return 0;
    timespec t {};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Figures {
    std::vector<double> cpuMs;
    std::vector<double> wallMs;
    qint64 bytes = 0; // of the body, the last time
    bool ok = true;
};

// Asks `target` `times` times, each on a connection of its own.
Figures measure(const bench::HistoryServerThread& server, const QByteArray& target, int times)
{
    Figures f;
    for (int i = 0; i < times; ++i) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.port);
        if (!client.waitForConnected(5000)) {
            f.ok = false;
            return f;
        }
        QElapsedTimer wall;
        const double before = threadCpuMs(server.thread);
        wall.start();
        client.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        qint64 received = 0;
        QByteArray head;
        while (client.state() == QAbstractSocket::ConnectedState || client.bytesAvailable() > 0) {
            if (client.bytesAvailable() == 0 && !client.waitForReadyRead(10000))
                break;
            const QByteArray piece = client.readAll();
            if (head.size() < 4096)
                head += piece.left(4096);
            received += piece.size();
        }
        const double wallMs = double(wall.nsecsElapsed()) / 1e6;
        const double cpu = threadCpuMs(server.thread) - before;
        const qsizetype bodyAt = head.indexOf("\r\n\r\n") + 4;
        if (!head.startsWith("HTTP/1.1 200 OK") || bodyAt < 4) {
            std::fprintf(stderr, "history_bench: %s: %s\n", target.constData(), head.left(200).constData());
            f.ok = false;
            return f;
        }
        f.bytes = received - bodyAt;
        f.cpuMs.push_back(cpu);
        f.wallMs.push_back(wallMs);
    }
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int times = argc > 1 ? std::max(1, atoi(argv[1])) : 50;

    HistoryModel model;
    bench::fillWeek(model, QDateTime::currentMSecsSinceEpoch());
    bench::HistoryServerThread server(model);
    if (!server.startListening())
        return 1;

    struct Kind {
        const char* name;
        QByteArray target;
        int times;
    };
    const std::vector<Kind> kinds {
        {"JSON 1 h", "/history?span=1h", times},
        {"JSON 24 h", "/history?span=24h", times},
        {"JSON 7 d (goal)", "/history?span=7d", times},
        {"JSON 7 d, points=5000", "/history?span=7d&points=5000", times},
        {"CSV 7 d, every reading", "/history?span=7d&format=csv", std::max(1, times / 10)},
    };
    std::printf("/history of a week at one reading a second (%lld readings), the server in a thread of its own\n",
                static_cast<long long>(model.size()));
    std::printf("%-24s %9s %12s %12s %12s %12s\n", "request", "times", "body", "CPU median", "CPU p99",
                "wall median");
    bool goals = true;
    for (const Kind& k : kinds) {
        const Figures f = measure(server, k.target, k.times);
        if (!f.ok) {
            std::printf("%-24s %9s\n", k.name, "failed");
            goals = false;
            continue;
        }
        const bench::Latency cpu = bench::summarise(f.cpuMs);
        const double wall = bench::median(f.wallMs);
        const QByteArray body = f.bytes >= 1 << 20 ? QByteArray::number(double(f.bytes) / (1 << 20), 'f', 1) + " MB"
                                                   : QByteArray::number(double(f.bytes) / 1024, 'f', 1) + " KB";
        std::printf("%-24s %9d %12s %9.2f ms %9.2f ms %9.2f ms\n", k.name, k.times, body.constData(), cpu.median,
                    cpu.p99, wall);
        if (k.target == "/history?span=7d") {
            const bool small = f.bytes < 100 * 1024;
            const bool quick = cpu.median < 20;
            goals = goals && small && quick;
            std::printf("%-24s %9s %12s %12s   goals: under 100 KB %s, under 20 ms CPU %s\n", "", "", "", "",
                        small ? "met" : "MISSED", quick ? "met" : "MISSED");
        }
    }
    server.quit();
    server.wait();
    return goals ? 0 : 1;
}
