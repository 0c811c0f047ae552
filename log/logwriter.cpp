#include "logwriter.h"

#include "readingtext.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zelvitor {

// The open file, and how to tell whether the path still names it.
#ifdef Q_OS_UNIX
struct LogWriter::File {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    bool empty = false;

    static QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

    ~File()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool open(const QByteArray& path, QString& why)
    {
        // Non-blocking, so that a FIFO without a reader or a full pipe never
        // holds the program; a regular file ignores it.
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
        if (fd < 0) {
            why = systemText(errno);
            return false;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            why = systemText(errno);
            return false;
        }
        device = st.st_dev;
        inode = st.st_ino;
        empty = st.st_size == 0;
        return true;
    }
    bool isEmptyNow() const
    {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && st.st_size == 0;
    }
    // An advisory lock among programs that start the same file; given up
    // after a few milliseconds rather than waiting on a program that holds it.
    bool lock() const
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno != EWOULDBLOCK && errno != EINTR)
                return false;
            ::usleep(500);
        }
        return false;
    }
    void unlock() const { ::flock(fd, LOCK_UN); }
    // False when the path now names another file or none (moved, deleted).
    bool stillAt(const QByteArray& path) const
    {
        struct stat st {};
        return ::stat(path.constData(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
    }
    bool write(const QByteArray& bytes, QString& why)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : ENOSPC;
                why = systemText(error);
                dropPartial(done);
                return false;
            }
            done += n;
        }
        return true;
    }
    // A full disk can take part of a line: take it back when nothing was
    // appended after it, so that the file keeps only whole lines.
    void dropPartial(qsizetype written) const
    {
        if (written == 0)
            return;
        struct stat st {};
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end >= written && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == end)
            (void)!::ftruncate(fd, end - written);
    }
};
#else
// Elsewhere: Qt's file, unbuffered; a moved file is noticed by its absence.
struct LogWriter::File {
    QFile file;
    bool empty = false;

    bool open(const QByteArray& path, QString& why)
    {
        file.setFileName(QFile::decodeName(path));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            why = file.errorString();
            return false;
        }
        empty = file.size() == 0;
        return true;
    }
    bool isEmptyNow() const { return file.size() == 0; }
    bool lock() const { return false; }
    void unlock() const {}
    bool stillAt(const QByteArray& path) const { return QFile::exists(QFile::decodeName(path)); }
    bool write(const QByteArray& bytes, QString& why)
    {
        if (file.write(bytes) == bytes.size())
            return true;
        why = file.errorString();
        return false;
    }
};
#endif

LogWriter::LogWriter(const QString& path, QObject* parent)
    : QObject(parent)
    , path_(QFileInfo(path).absoluteFilePath())
    , encodedPath_(QFile::encodeName(path_))
{
}

LogWriter::~LogWriter()
{
    // One last try for rows kept while the file could not be written.
    if (!backlog_.empty())
        flush();
}

bool LogWriter::open()
{
    QString why;
    if (ensureOpen(why))
        return true;
    noteFailure(why);
    return false;
}

void LogWriter::write(const Reading& reading)
{
    // While all is well, straight to the file.
    QString why;
    if (backlog_.empty() && !failing_ && ensureOpen(why) && writeLine(reading.csvRow(), why)) {
        ++rowsWritten_;
        return;
    }
    backlog_.push_back(reading.csvRow());
    if (qsizetype(backlog_.size()) > kMaxBacklog) {
        backlog_.pop_front();
        ++lostRows_;
    }
    flush();
}

void LogWriter::flush()
{
    QString why;
    while (!backlog_.empty()) {
        if (!ensureOpen(why) || !writeLine(backlog_.front(), why))
            break;
        backlog_.pop_front();
        ++rowsWritten_;
        if (failing_)
            ++keptRows_;
    }
    if (!backlog_.empty()) {
        noteFailure(why);
        return;
    }
    if (!failing_)
        return;
    failing_ = false;
    failingWhy_.clear();
    // The row of the reading that brought recovery is not one that was kept.
    const qint64 late = keptRows_ - 1;
    QString message = tr("The log file %1 is written again.").arg(path_);
    if (late > 0)
        message += QLatin1Char(' ') + tr("Readings kept meanwhile and added now: %1.").arg(late);
    if (lostRows_ > 0)
        message += QLatin1Char(' ')
            + tr("Older readings that could not be kept (at most %1 are): %2.").arg(kMaxBacklog).arg(lostRows_);
    keptRows_ = 0;
    lostRows_ = 0;
    emit recovered(message);
}

bool LogWriter::ensureOpen(QString& why)
{
    if (file_ && file_->stillAt(encodedPath_))
        return true;
    // Moved or deleted under us (rotation), or not open yet: a new file.
    closeFile();
    auto file = std::make_unique<File>();
    if (!file->open(encodedPath_, why))
        return false;
    file_ = std::move(file);
    return true;
}

bool LogWriter::writeLine(const QByteArray& line, QString& why)
{
    if (!file_->empty)
        return file_->write(line, why);
    // A new or empty file gets the header with its first row, in one write.
    // Another program may start the same file at the same moment: the one
    // that holds the lock writes the header, the other finds it there.
    const bool locked = file_->lock();
    const bool header = file_->isEmptyNow();
    const bool written = file_->write(header ? QByteArray(kCsvHeader) + '\n' + line : line, why);
    if (locked)
        file_->unlock();
    if (written)
        file_->empty = false;
    return written;
}

void LogWriter::noteFailure(const QString& why)
{
    // Opened again at the next try: the folder, the rights or the file
    // system may have changed by then.
    closeFile();
    if (failing_ && why == failingWhy_)
        return;
    failing_ = true;
    failingWhy_ = why;
    emit failed(tr("Cannot write the log file %1: %2. The readings go on; they are kept and written when the file "
                   "can be written again (tried at each reading). Check that the folder exists, that you may write "
                   "there and that the disk has room.")
                    .arg(path_, why));
}

void LogWriter::closeFile()
{
    file_.reset();
}

} // namespace zelvitor
