#pragma once

#include <QByteArray>
#include <QObject>

#include <cstdio>
#include <memory>
#include <thread>

namespace zelvitor {

// Lines for a stream that may stall (a paused terminal, a pipe nobody reads,
// a slow journal), written so that the event loop never waits on them: a
// line is written at once when nothing waits and the stream says it takes it
// (a write that cannot block), else it waits for a thread of its own. The
// thread writes each line with blocking writes, one write per line, in the
// order they came; the stream's descriptor is left
// as it is (it may be shared with other processes, so it is never switched
// to non-blocking). What waits is bounded: when it is full, the oldest line
// waiting is dropped, so that the newest are kept. Uses QtCore only.
class QueuedOutput : public QObject {
    Q_OBJECT
public:
    // At most this many lines, and this many bytes, wait to be written.
    static constexpr qsizetype kMaxLines = 1024;
    static constexpr qsizetype kMaxBytes = 256 * 1024;

    explicit QueuedOutput(std::FILE* stream, QObject* parent = nullptr);
    // Stops the thread; one still blocked in a write is left to the end of
    // the process (see finish).
    ~QueuedOutput() override;
    QueuedOutput(const QueuedOutput&) = delete;
    QueuedOutput& operator=(const QueuedOutput&) = delete;

    // Written once before the next line that is written: a header that no
    // dropping takes away.
    void setHeader(const QByteArray& header);
    // Queues one line; never waits. Nothing is queued once the stream has
    // failed or finish() was called.
    void write(const QByteArray& line);

    struct Outcome {
        int error = 0;        // errno of the write that failed; 0: none failed
        qint64 dropped = 0;   // lines dropped in all, while waiting or at the end
        qint64 unwritten = 0; // of which: still waiting when the time was up
    };
    // At the end, without an event loop: waits up to timeoutMs for what is
    // queued to be written, then stops the thread. A thread still blocked in
    // a write by then is left behind, detached; its lines are unwritten.
    Outcome finish(int timeoutMs);

signals:
    // The stream refused a line (errno); nothing more is written. EPIPE:
    // whoever read it has gone.
    void failed(int error);
    // Lines had to be dropped, and now all that waited is written: how many
    // were dropped since the stream last caught up.
    void caughtUp(qint64 dropped);

private:
    struct Shared;

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// Writes all of `bytes` to `stream`, with blocking writes straight to its
// descriptor (one write for all where the stream takes it); false with errno
// set when the stream refuses.
bool writeAll(std::FILE* stream, const QByteArray& bytes);

} // namespace zelvitor
