#pragma once

#include <QSerialPort>
#include <QString>

#include <optional>

namespace zelvitor {

// The device a path stands for, with every symbolic link followed
// ("/dev/serial/by-id/usb-…" gives "/dev/ttyUSB1"). Resolved again at each
// open, so that a device that came back under another number is found, and so
// that every name of one device gets the same lock. The path as given when it
// leads nowhere: opening it then fails as "no such device".
QString resolvedDevicePath(const QString& path);

// One reader per port: an exclusive advisory lock (flock) on the open port,
// the kind other serial terminals take. False when another program holds one;
// true where the system has no such locks.
bool lockOpenPort(const QSerialPort& port);

// Whether the open port's line is still there: not hung up, not in error.
// A read that found nothing on a line still up means that another reader
// took the bytes, not that the device went away.
bool lineStillUp(const QSerialPort& port);

// Reads what is left on the open port into `into` with a read of its own,
// once the library reported an error: the system's words for that read's
// failure, or nothing when it failed without any (the end of the line:
// hung up) or found nothing to read. The library's own error text may
// carry an error number that another call left behind.
QString readWhatIsLeft(const QSerialPort& port, QByteArray& into);

// A program that has a device open or locked.
struct PortHolder {
    qint64 pid = 0;
    QString program; // its name as the system gives it, e.g. "tio"

    friend bool operator==(const PortHolder& a, const PortHolder& b)
    {
        return a.pid == b.pid && a.program == b.program;
    }
};

// Who holds the device (a resolved path): the program named by a serial lock
// file for it, if that program still runs, else the first other process with
// the device open. Nothing when that cannot be told (another user's
// processes are hidden from an ordinary user).
std::optional<PortHolder> findPortHolder(const QString& device, qint64 exceptPid);

// "held by tio (process 4242)", or "held by another program".
QString describeHolder(const std::optional<PortHolder>& holder);

} // namespace zelvitor
