// For the benchmarks of /history and the live page: a week at one reading a
// second in a history, served by a real HttpServer on loopback in a thread
// of its own, so that the client's waits hold up nothing of it.
#pragma once

#include "historymodel.h"
#include "httpserver.h"
#include "readingstate.h"

#include <QThread>

#include <cstdio>
#include <future>

#include <pthread.h>

namespace zelvitor::bench {

// A week at one reading a second up to `nowUtcMs`: a slow swing with noise,
// as a room's temperature might go.
inline void fillWeek(HistoryModel& model, qint64 nowUtcMs)
{
    const qint64 week = qint64(HistoryModel::kMaxPoints) * 1000;
    for (qint64 i = 0; i < HistoryModel::kMaxPoints; ++i) {
        const qint64 tenThousandths = 200000 + ((i / 60) % 500) * 40 - 10000 + (i * 7919) % 300;
        model.add({nowUtcMs - week + i * 1000, Currency::fromTenThousandths(tenThousandths)});
    }
}

// The server and its session, made and run in the thread's own event loop.
// After ready: port (0 when it could not listen, said on standard error)
// and the thread, for its CPU clock.
class HistoryServerThread : public QThread {
public:
    HistoryServerThread(const HistoryModel& history, Thresholds thresholds = {})
        : history_(history)
        , thresholds_(std::move(thresholds))
    {
    }
    quint16 port = 0;
    pthread_t thread {};
    std::promise<void> ready;

    // Starts it and waits until it listens; false when it cannot.
    bool startListening()
    {
        std::future<void> listening = ready.get_future();
        start();
        listening.wait();
        return port != 0;
    }

protected:
    void run() override
    {
        ReadingSession session;
        session.setThresholds(thresholds_);
        HttpServer server(session);
        server.setHistory(&history_);
        if (!server.listen({QHostAddress(QHostAddress::LocalHost), 0})) {
            std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
            ready.set_value();
            return;
        }
        port = quint16(server.url().port());
        thread = pthread_self();
        ready.set_value();
        exec();
    }

private:
    const HistoryModel& history_;
    Thresholds thresholds_;
};

} // namespace zelvitor::bench
