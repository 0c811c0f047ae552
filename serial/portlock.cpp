#include "portlock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <poll.h>
#include <sys/file.h>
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
    return pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

// The serial lock file for the device, where serial programs (Qt's among
// them) look for it: "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for
// /dev/pts/3. Its first line is the holder's process id.
std::optional<PortHolder> holderFromLockFile(const QString& device, qint64 exceptPid)
{
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(u'/', u'_');
    static const char* const directories[] = {"/var/lock", "/run/lock", "/etc/locks", "/var/spool/locks",
                                              "/var/spool/uucp", "/tmp", "/var/tmp", "/var/lock/lockdev"};
    for (const char* directory : directories) {
        QFile lock(QLatin1String(directory) + QLatin1String("/LCK..") + name);
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        bool ok = false;
        const qint64 pid = lock.readLine(64).trimmed().toLongLong(&ok);
        if (ok && pid != exceptPid && isRunning(pid))
            return PortHolder {pid, programOf(pid)};
    }
    return std::nullopt;
}

// The first other process with a descriptor open on the device.
std::optional<PortHolder> holderFromOpenFiles(const QString& device, qint64 exceptPid)
{
    const QByteArray target = QFile::encodeName(device);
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
        const QByteArray fdDir = "/proc/" + QByteArray(entry->d_name) + "/fd";
        DIR* fds = ::opendir(fdDir.constData());
        if (!fds)
            continue;
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            char link[4096];
            const QByteArray path = fdDir + '/' + fd->d_name;
            const ssize_t n = ::readlink(path.constData(), link, sizeof link);
            if (n == target.size() && target == QByteArray::fromRawData(link, n)) {
                found = PortHolder {pid, programOf(pid)};
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}
#endif

} // namespace

QString resolvedDevicePath(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

bool lockOpenPort(const QSerialPort& port)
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

bool lineStillUp(const QSerialPort& port)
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

QString readWhatIsLeft(const QSerialPort& port, QByteArray& into)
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
    Q_UNUSED(port);
    Q_UNUSED(into);
    return {};
#endif
}

std::optional<PortHolder> findPortHolder(const QString& device, qint64 exceptPid)
{
#ifdef Q_OS_UNIX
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
