// Running as a system service: telling systemd when the program is ready,
// that it is alive and that it stops (sd_notify, when NOTIFY_SOCKET is set),
// and whether standard error is the journal, where messages carry a
// priority. Uses QtCore and, where the build found it, libsystemd.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <sys/types.h>

namespace zelvitor {

// How much a message matters, as the journal's priorities see it.
enum class Severity { Error, Warning, Info };

// "<3>", "<4>" or "<6>": the prefix that gives a line written to a journal
// stream its priority.
QByteArray journalPrefix(Severity severity);

// Whether JOURNAL_STREAM's value ("device:inode", in decimal) names the file
// with this device and inode number.
bool journalStreamNames(const QByteArray& journalStream, dev_t device, ino_t inode);

// Whether the descriptor is the journal stream that systemd connected
// (JOURNAL_STREAM names it); false in a terminal, a pipe or a file.
bool isJournalStream(int fd);

// Half the watchdog period: how often to ping so that one late ping is no
// restart. At least 1 ms.
qint64 watchdogPingIntervalMs(quint64 watchdogUsec);

// The program's side of the service manager's notify protocol. Does nothing
// unless the program runs under systemd with NOTIFY_SOCKET set and was built
// with libsystemd.
class ServiceNotifier : public QObject {
    Q_OBJECT
public:
    explicit ServiceNotifier(QObject* parent = nullptr);
    ~ServiceNotifier() override;

    // Whether anything listens.
    bool active() const { return active_; }

    // READY=1 with the status line, then WATCHDOG=1 pings on the event loop
    // when the unit has WatchdogSec= (WATCHDOG_USEC): a stuck loop stops them
    // and systemd restarts the service.
    void ready(const QString& status);
    // The status line that "systemctl status" shows.
    void setStatus(const QString& status);
    // STOPPING=1; the pings end. Also sent on destruction if not yet sent.
    void stopping();

private:
    void send(const QByteArray& state);

    bool active_ = false;
    bool ready_ = false;
    bool stopped_ = false;
    QTimer watchdog_;
};

} // namespace zelvitor
