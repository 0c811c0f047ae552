#include "logwriter.h"

#include "logreader.h"
#include "readingtext.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <optional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zelvitor {

namespace {

// New logs: read and written by their owner, read by the owner's group (a
// monitoring group may read them), nothing for others. The umask may take
// more.
constexpr int kNewFileMode = 0640;

// The header line, and whether a line is one (of today's logs or older).
QByteArray headerLine()
{
    return QByteArray(kCsvHeader) + '\n';
}

bool isHeader(QByteArrayView start)
{
    const qsizetype end = start.indexOf('\n');
    return parseLogRow(end < 0 ? start : start.first(end)).kind == LogRow::Header;
}

} // namespace

// The open file, and how to tell whether the path still names it and whether
// it was cut short.
#ifdef Q_OS_UNIX
struct LogWriter::File {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    bool regular = false;
    bool followsLinks = false;
    // The start and the end of the file are looked at before the next row:
    // a new or empty file gets the header, a last line without its line end
    // gets one, and a file cut short gets the header unless it has one.
    bool lookFirst = true;
    bool cut = false;
    // Its size as last seen, and the least it has unless something cut it:
    // what it had when seen and what was written to it since.
    off_t seenSize = 0;
    off_t leastSize = 0;
    QByteArray path;

    static QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

    ~File()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // True when no one but this user and root may change what the folder of
    // `path` holds: it belongs to one of them, and neither its group nor
    // others may write it (a sticky folder is one for many, as /tmp).
    static bool folderIsOurs(const QByteArray& path)
    {
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray folder = slash <= 0 ? QByteArray("/") : path.left(slash);
        struct stat st {};
        return ::stat(folder.constData(), &st) == 0 && (st.st_uid == ::geteuid() || st.st_uid == 0)
            && (st.st_mode & (S_IWGRP | S_IWOTH | S_ISVTX)) == 0;
    }
    bool open(const QByteArray& at, QString& why)
    {
        path = at;
        // A link there is followed only in a folder of one's own: in one that
        // others may write, a link planted at the path would have the log
        // append to whatever file it points to.
        followsLinks = folderIsOurs(path);
        // Non-blocking, so that a FIFO without a reader or a full pipe never
        // holds the program; a regular file ignores it.
        const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK
            | (followsLinks ? 0 : O_NOFOLLOW);
        fd = ::open(path.constData(), flags, kNewFileMode);
        if (fd < 0) {
            const int error = errno;
            struct stat st {};
            if (error == ELOOP && !followsLinks && ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
                why = LogWriter::tr("it is a symbolic link in a folder that others may write, and the log follows no link there; "
                         "give the path of the file itself");
            else
                why = systemText(error);
            return false;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            why = systemText(errno);
            return false;
        }
        device = st.st_dev;
        inode = st.st_ino;
        regular = S_ISREG(st.st_mode);
        seenSize = leastSize = st.st_size;
        return true;
    }
    // False when the path now names another file or none (moved, deleted).
    // Else notes its size, and whether it is less than was written (cut).
    bool stillAt()
    {
        struct stat st {};
        if (::stat(path.constData(), &st) != 0 || st.st_dev != device || st.st_ino != inode)
            return false;
        seenSize = st.st_size;
        if (regular && seenSize < leastSize)
            cut = lookFirst = true;
        return true;
    }
    std::optional<qint64> sizeNow()
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return std::nullopt;
        seenSize = st.st_size;
        return qint64(st.st_size);
    }
    // Up to `count` bytes of the file from `offset`, through a descriptor of
    // their own (this one only writes); empty when they cannot be read.
    QByteArray read(qint64 offset, qint64 count) const
    {
        const int in = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK
                                                    | (followsLinks ? 0 : O_NOFOLLOW));
        if (in < 0)
            return {};
        QByteArray bytes(count, Qt::Uninitialized);
        struct stat st {};
        ssize_t n = -1;
        if (::fstat(in, &st) == 0 && st.st_dev == device && st.st_ino == inode)
            n = ::pread(in, bytes.data(), size_t(count), off_t(offset));
        ::close(in);
        bytes.resize(n > 0 ? n : 0);
        return bytes;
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
        leastSize = seenSize + done;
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
    bool regular = true;
    bool lookFirst = true;
    bool cut = false;
    qint64 seenSize = 0;
    qint64 leastSize = 0;
    QByteArray path;

    bool open(const QByteArray& at, QString& why)
    {
        path = at;
        file.setFileName(QFile::decodeName(path));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup)) {
            why = file.errorString();
            return false;
        }
        seenSize = leastSize = file.size();
        return true;
    }
    bool stillAt()
    {
        if (!QFile::exists(file.fileName()))
            return false;
        seenSize = file.size();
        if (seenSize < leastSize)
            cut = lookFirst = true;
        return true;
    }
    std::optional<qint64> sizeNow()
    {
        seenSize = file.size();
        return seenSize;
    }
    QByteArray read(qint64 offset, qint64 count) const
    {
        QFile in(file.fileName());
        if (!in.open(QIODevice::ReadOnly) || !in.seek(offset))
            return {};
        return in.read(count);
    }
    bool lock() const { return false; }
    void unlock() const {}
    bool write(const QByteArray& bytes, QString& why)
    {
        if (file.write(bytes) == bytes.size()) {
            leastSize = seenSize + bytes.size();
            return true;
        }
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
        ++droppedRows_;
    }
    flush();
}

qint64 LogWriter::finish()
{
    if (!backlog_.empty())
        flush();
    return rowsLost();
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
    if (file_ && file_->stillAt())
        return true;
    // Moved or deleted under us (rotation), or not open yet: a new file.
    closeFile();
    auto file = std::make_unique<File>();
    if (!file->open(encodedPath_, why))
        return false;
    file_ = std::move(file);
    return true;
}

QByteArray LogWriter::startOfWrite()
{
    const std::optional<qint64> size = file_->sizeNow();
    if (!size)
        return {};
    if (*size == 0)
        return headerLine();
    if (!file_->regular)
        return {};
    QByteArray start;
    // A last line without its line end (an editor, a program that was cut
    // off) is ended, so that the row does not join it.
    const QByteArray last = file_->read(*size - 1, 1);
    if (last.size() == 1 && last[0] != '\n')
        start += '\n';
    // Cut short (copytruncate) and written again since, before it was noticed
    // here: the header, unless whoever wrote there first gave it.
    if (file_->cut && !isHeader(file_->read(0, 128)))
        start += headerLine();
    return start;
}

bool LogWriter::writeLine(const QByteArray& line, QString& why)
{
    if (!file_->lookFirst)
        return file_->write(line, why);
    // A new, empty, unended or cut file: what it needs goes with the row, in
    // one write. Another program may start the same file at the same moment:
    // the one that holds the lock writes the header, the other finds it there.
    const bool locked = file_->lock();
    const bool written = file_->write(startOfWrite() + line, why);
    if (locked)
        file_->unlock();
    if (written)
        file_->lookFirst = file_->cut = false;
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
