#include "queuedoutput.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <climits>
#include <poll.h>
#include <unistd.h>
#endif

namespace zelvitor {

namespace {

// Whether a write of at most PIPE_BUF bytes to `stream` returns at once: the
// descriptor says it takes more (a pipe then has room for such a write whole,
// a terminal for a line), or that it failed (the write then fails at once).
// A file always takes more.
bool takesALineNow(std::FILE* stream, qsizetype size)
{
#ifdef Q_OS_UNIX
    if (size > PIPE_BUF)
        return false;
    pollfd p {::fileno(stream), POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
#else
    Q_UNUSED(stream);
    Q_UNUSED(size);
    return false;
#endif
}

} // namespace

bool writeAll(std::FILE* stream, const QByteArray& bytes)
{
#ifdef Q_OS_UNIX
    // Straight to the descriptor: one write per line, and the error of this
    // very write in errno.
    const int fd = ::fileno(stream);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
#else
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size())
        && std::fflush(stream) == 0;
#endif
}

// What the event loop's side and the writing thread share. The thread keeps
// it alive after the QueuedOutput is gone, should it be left blocked.
struct QueuedOutput::Shared {
    std::FILE* stream = nullptr;
    std::mutex mutex;
    std::condition_variable wake; // a line to write, or the end
    std::condition_variable idle; // nothing left to write, or a failure
    std::deque<QByteArray> lines;
    qsizetype bytes = 0;
    QByteArray header;
    bool writing = false;
    bool ending = false;
    int error = 0;
    qint64 droppedSinceCaughtUp = 0;
    qint64 dropped = 0;
    // Whom the signals are for; null once it no longer listens.
    QueuedOutput* owner = nullptr;

    void run();
};

void QueuedOutput::Shared::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return ending || !lines.empty(); });
        if (ending)
            return;
        QByteArray next = lines.front();
        lines.pop_front();
        bytes -= next.size();
        if (!header.isEmpty()) {
            next.prepend(header);
            header.clear();
        }
        writing = true;
        lock.unlock();
        const bool written = writeAll(stream, next);
        const int writeError = errno;
        lock.lock();
        writing = false;
        if (!written) {
            error = writeError ? writeError : EIO;
            lines.clear();
            bytes = 0;
            if (owner)
                emit owner->failed(error);
            idle.notify_all();
            return;
        }
        if (lines.empty()) {
            if (droppedSinceCaughtUp > 0 && owner)
                emit owner->caughtUp(droppedSinceCaughtUp);
            droppedSinceCaughtUp = 0;
            idle.notify_all();
        }
    }
}

QueuedOutput::QueuedOutput(std::FILE* stream, QObject* parent)
    : QObject(parent)
    , shared_(std::make_shared<Shared>())
{
    shared_->stream = stream;
    shared_->owner = this;
}

QueuedOutput::~QueuedOutput()
{
    finish(0);
}

void QueuedOutput::setHeader(const QByteArray& header)
{
    const std::lock_guard lock(shared_->mutex);
    shared_->header = header;
}

void QueuedOutput::write(const QByteArray& line)
{
    {
        Shared& s = *shared_;
        const std::lock_guard lock(s.mutex);
        if (s.error || s.ending)
            return;
        // Nothing waits and the stream takes the line now: written here, in
        // one write that cannot block, without waking the thread. This is
        // the common case, a reader that keeps up.
        if (s.lines.empty() && !s.writing && takesALineNow(s.stream, s.header.size() + line.size())) {
            const QByteArray out = s.header.isEmpty() ? line : s.header + line;
            s.header.clear();
            if (!writeAll(s.stream, out)) {
                s.error = errno ? errno : EIO;
                // Told from the event loop, as a failure the thread meets is.
                QMetaObject::invokeMethod(
                    this, [this, error = s.error] { emit failed(error); }, Qt::QueuedConnection);
            }
            return;
        }
        s.lines.push_back(line);
        s.bytes += line.size();
        // The newest are kept; the last line queued always is.
        while (qsizetype(s.lines.size()) > kMaxLines || (s.bytes > kMaxBytes && s.lines.size() > 1)) {
            s.bytes -= s.lines.front().size();
            s.lines.pop_front();
            ++s.droppedSinceCaughtUp;
            ++s.dropped;
        }
    }
    if (!thread_.joinable())
        thread_ = std::thread([shared = shared_] { shared->run(); });
    shared_->wake.notify_one();
}

QueuedOutput::Outcome QueuedOutput::finish(int timeoutMs)
{
    Outcome outcome;
    bool blocked = false;
    {
        Shared& s = *shared_;
        std::unique_lock lock(s.mutex);
        if (thread_.joinable())
            s.idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&s] { return s.error != 0 || (s.lines.empty() && !s.writing); });
        blocked = s.writing;
        outcome.error = s.error;
        outcome.unwritten = qint64(s.lines.size()) + (s.writing ? 1 : 0);
        s.dropped += outcome.unwritten;
        outcome.dropped = s.dropped;
        s.lines.clear();
        s.bytes = 0;
        s.ending = true;
        s.owner = nullptr;
    }
    shared_->wake.notify_all();
    if (thread_.joinable()) {
        // A write that never returns would hold up the end of the process:
        // that thread is left to it, with what it shares.
        if (blocked)
            thread_.detach();
        else
            thread_.join();
    }
    return outcome;
}

} // namespace zelvitor
