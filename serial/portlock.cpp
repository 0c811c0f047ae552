#include "portlock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace zelvitor {

namespace {

#ifdef Q_OS_UNIX
// Printable and short: a process may give itself any name.
QString cleanName(const QByteArray& raw)
{
    QString name;
    for (char c : raw.left(64)) {
        if (c == '\n' || c == '\0')
            break;
        name += (c >= 0x20 && c < 0x7f) ? QChar(QLatin1Char(c)) : QChar(u'?');
    }
    return name;
}

QString programOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return cleanName(comm.read(256));
}

bool isRunning(qint64 pid)
{
    // EPERM: it runs, as another user's.
    return pid > 0 && pid <= INT_MAX && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// Where the serial port library looks for lock files, in its order.
const char* const kLockDirectories[] = {"/var/lock",       "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
                                        "/tmp",            "/var/tmp",   "/var/lock/lockdev", "/run/lock"};

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3.
QString lockFileName(const QString& device)
{
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(u'/', u'_');
    return QLatin1String("LCK..") + name;
}

// The lock file that opening the device takes: in the first folder that
// can be read and either has one already or can be written to, as the
// serial port library chooses it.
QString lockFilePath(const QString& device)
{
    const QString name = lockFileName(device);
    for (const char* directory : kLockDirectories) {
        const QFileInfo folder {QString::fromLatin1(directory)};
        const QString path = QLatin1String(directory) + u'/' + name;
        if (folder.isReadable() && (QFile::exists(path) || folder.isWritable()))
            return path;
    }
    return {};
}

// The processes holding a flock on the device, as the system lists them.
QList<qint64> flockHolders(const QString& device)
{
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return {};
    // "1: FLOCK  ADVISORY  WRITE 4242 00:19:6 0 EOF": the process, then the
    // file system's device in hexadecimal and the file's inode.
    const QByteArray file = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' + QByteArray::number(quint64(st.st_ino));
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return {};
    QList<qint64> holders;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A waiter's line has "->" after the number.
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[5] != file)
            continue;
        bool ok = false;
        const qint64 pid = fields[4].toLongLong(&ok);
        if (ok && pid > 0)
            holders << pid;
    }
    return holders;
}

// Whether the process has the device open: nothing when its descriptors
// cannot be seen (another user's, to an ordinary user).
std::optional<bool> hasOpen(qint64 pid, const QString& device)
{
    const QByteArray target = QFile::encodeName(device);
    const QByteArray fdDir = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR* fds = ::opendir(fdDir.constData());
    if (!fds)
        return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
    bool found = false;
    while (const dirent* fd = ::readdir(fds)) {
        if (fd->d_name[0] == '.')
            continue;
        char link[4096];
        const QByteArray path = fdDir + '/' + fd->d_name;
        const ssize_t n = ::readlink(path.constData(), link, sizeof link);
        if (n == target.size() && target == QByteArray::fromRawData(link, n)) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

// What a lock file stands for: the program using the device that it
// names, or what makes it stale. Nothing at all when there is none.
LockFileState judgeLockFile(const QString& path, const QString& device)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return {};
    StaleLock stale;
    stale.path = path;
    if (S_ISDIR(st.st_mode)) {
        stale.what = StaleLock::What::Folder;
        return {std::nullopt, stale};
    }
    if (S_ISLNK(st.st_mode)) {
        stale.what = StaleLock::What::Link;
        return {std::nullopt, stale};
    }
    if (!S_ISREG(st.st_mode)) {
        stale.what = StaleLock::What::NotAFile; // reading a named pipe would wait for a writer
        return {std::nullopt, stale};
    }
    // Without following a link put there since, and without waiting.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    char text[64];
    const ssize_t n = fd >= 0 ? ::read(fd, text, sizeof text) : -1;
    if (fd >= 0)
        ::close(fd);
    if (n < 0) {
        stale.what = StaleLock::What::NotAFile;
        return {std::nullopt, stale};
    }
    // The process number on the first line: as the serial port library
    // writes it, or right-aligned in ten places as UUCP programs do.
    const QByteArray first = QByteArray(text, n).split('\n').first().trimmed();
    bool ok = !first.isEmpty() && std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; });
    const qint64 pid = ok ? first.toLongLong(&ok) : 0;
    if (!ok || pid <= 0 || pid > INT_MAX) {
        stale.what = StaleLock::What::NoProcessId;
        return {std::nullopt, stale};
    }
    stale.pid = pid;
    if (!isRunning(pid)) {
        stale.what = StaleLock::What::ProcessEnded;
        return {std::nullopt, stale};
    }
    const PortHolder holder {pid, programOf(pid)};
    // A process whose descriptors cannot be seen is taken at its word.
    if (flockHolders(device).contains(pid) || hasOpen(pid, device).value_or(true))
        return {holder, std::nullopt};
    stale.what = StaleLock::What::ProcessElsewhere;
    stale.program = holder.program;
    return {std::nullopt, stale};
}

// The program using the device that a lock file for it names, if one does.
std::optional<PortHolder> holderFromLockFile(const QString& device, qint64 exceptPid)
{
    const QString name = lockFileName(device);
    for (const char* directory : kLockDirectories) {
        const LockFileState judged = judgeLockFile(QLatin1String(directory) + u'/' + name, device);
        if (judged.holder && judged.holder->pid != exceptPid)
            return judged.holder;
    }
    return std::nullopt;
}

// The first other process with a descriptor open on the device.
std::optional<PortHolder> holderFromOpenFiles(const QString& device, qint64 exceptPid)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    std::optional<PortHolder> found;
    while (!found) {
        const dirent* entry = ::readdir(proc);
        if (!entry)
            break;
        char* end = nullptr;
        const qint64 pid = std::strtoll(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == exceptPid)
            continue;
        if (hasOpen(pid, device).value_or(false))
            found = PortHolder {pid, programOf(pid)};
    }
    ::closedir(proc);
    return found;
}
#endif

} // namespace

QString resolvedDevicePath(const QString& path)
{
#ifdef Q_OS_WIN
    // COM ports are names of the system's, not files.
    return path;
#endif
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

bool lockOpenPort(const SerialPort& port)
{
#ifdef Q_OS_UNIX
    if (::flock(port.handle(), LOCK_EX | LOCK_NB) == 0)
        return true;
    return errno != EWOULDBLOCK;
#else
    Q_UNUSED(port);
    return true;
#endif
}

bool lineStillUp(const SerialPort& port)
{
#ifdef Q_OS_UNIX
    pollfd p {port.handle(), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
#else
    Q_UNUSED(port);
    return false;
#endif
}

QString readWhatIsLeft(const SerialPort& port, QByteArray& into)
{
#ifdef Q_OS_UNIX
    char buffer[4096];
    // Bounded: a line that keeps sending is not lost, and is read on later.
    for (int i = 0; i < 64; ++i) {
        const ssize_t n = ::read(port.handle(), buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, qsizetype(n));
            continue;
        }
        if (n == 0)
            return {};
        const int error = errno; // of this read, before anything else can change it
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return {};
        return QString::fromLocal8Bit(std::strerror(error));
    }
    return {};
#else
    // The port's own words for its failed read, which the port made itself.
    Q_UNUSED(into);
    return port.error() == SerialPort::NoError ? QString() : port.errorString();
#endif
}

LockFileState clearStaleLock(const QString& device)
{
#ifdef Q_OS_UNIX
    const QString path = lockFilePath(device);
    if (path.isEmpty())
        return {};
    LockFileState state = judgeLockFile(path, device);
    if (!state.stale)
        return state;
    // The entry itself, never what a link leads to; a folder only when empty.
    const QByteArray name = QFile::encodeName(path);
    state.stale->removed = (state.stale->what == StaleLock::What::Folder ? ::rmdir(name.constData())
                                                                         : ::unlink(name.constData()))
        == 0;
    return state;
#else
    Q_UNUSED(device);
    return {};
#endif
}

std::optional<PortHolder> findPortHolder(const QString& device, qint64 exceptPid)
{
#ifdef Q_OS_UNIX
    for (qint64 pid : flockHolders(device))
        if (pid != exceptPid && isRunning(pid))
            return PortHolder {pid, programOf(pid)};
    if (std::optional<PortHolder> holder = holderFromLockFile(device, exceptPid))
        return holder;
    return holderFromOpenFiles(device, exceptPid);
#else
    Q_UNUSED(device);
    Q_UNUSED(exceptPid);
    return std::nullopt;
#endif
}

QString describeHolder(const std::optional<PortHolder>& holder)
{
    if (!holder)
        return QCoreApplication::translate("PortLock", "held by another program");
    if (holder->program.isEmpty())
        return QCoreApplication::translate("PortLock", "held by process %1").arg(holder->pid);
    return QCoreApplication::translate("PortLock", "held by %1 (process %2)").arg(holder->program).arg(holder->pid);
}

} // namespace zelvitor
