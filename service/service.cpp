#include "service.h"

#include <sys/stat.h>

#include <algorithm>

#ifdef ZELVITOR_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace zelvitor {

QByteArray journalPrefix(Severity severity)
{
    switch (severity) {
    case Severity::Error:
        return QByteArrayLiteral("<3>"); // LOG_ERR
    case Severity::Warning:
        return QByteArrayLiteral("<4>"); // LOG_WARNING
    case Severity::Info:
        break;
    }
    return QByteArrayLiteral("<6>"); // LOG_INFO
}

bool journalStreamNames(const QByteArray& journalStream, dev_t device, ino_t inode)
{
    const QList<QByteArray> parts = journalStream.split(':');
    if (parts.size() != 2)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong d = parts[0].toULongLong(&deviceOk);
    const qulonglong i = parts[1].toULongLong(&inodeOk);
    return deviceOk && inodeOk && d == qulonglong(device) && i == qulonglong(inode);
}

bool isJournalStream(int fd)
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    if (stream.isEmpty())
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    return journalStreamNames(stream, st.st_dev, st.st_ino);
}

qint64 watchdogPingIntervalMs(quint64 watchdogUsec)
{
    return std::max<qint64>(1, qint64(watchdogUsec / 2000));
}

ServiceNotifier::ServiceNotifier(QObject* parent)
    : QObject(parent)
{
#ifdef ZELVITOR_HAVE_SYSTEMD
    active_ = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
#endif
    connect(&watchdog_, &QTimer::timeout, this, [this] { send(QByteArrayLiteral("WATCHDOG=1")); });
}

ServiceNotifier::~ServiceNotifier()
{
    if (ready_)
        stopping();
}

void ServiceNotifier::ready(const QString& status)
{
    if (!active_ || ready_)
        return;
    ready_ = true;
    send("READY=1\nSTATUS=" + status.toUtf8());
#ifdef ZELVITOR_HAVE_SYSTEMD
    uint64_t usec = 0;
    // Also checks WATCHDOG_PID: a child started by the program pings nothing.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        watchdog_.start(int(std::min<qint64>(watchdogPingIntervalMs(usec), 24 * 3600 * 1000)));
        send(QByteArrayLiteral("WATCHDOG=1"));
    }
#endif
}

void ServiceNotifier::setStatus(const QString& status)
{
    if (active_)
        send("STATUS=" + status.toUtf8());
}

void ServiceNotifier::stopping()
{
    watchdog_.stop();
    if (!active_ || stopped_)
        return;
    stopped_ = true;
    send(QByteArrayLiteral("STOPPING=1"));
}

void ServiceNotifier::send(const QByteArray& state)
{
#ifdef ZELVITOR_HAVE_SYSTEMD
    // A status line holds no NUL; the protocol's lines are text.
    sd_notify(0, QByteArray(state).replace('\0', ' ').constData());
#else
    Q_UNUSED(state);
#endif
}

} // namespace zelvitor
