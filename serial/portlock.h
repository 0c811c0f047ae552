#pragma once

#include "serialport.h"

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
bool lockOpenPort(const SerialPort& port);

// Whether the open port's line is still there: not hung up, not in error.
// A read that found nothing on a line still up means that another reader
// took the bytes, not that the device went away.
bool lineStillUp(const SerialPort& port);

// Reads what is left on the open port into `into` with a read of its own,
// once the library reported an error: the system's words for that read's
// failure, or nothing when it failed without any (the end of the line:
// hung up) or found nothing to read. The library's own error text may
// carry an error number that another call left behind.
QString readWhatIsLeft(const SerialPort& port, QByteArray& into);

// A program that has a device open or locked.
struct PortHolder {
    qint64 pid = 0;
    QString program; // its name as the system gives it, e.g. "tio"

    friend bool operator==(const PortHolder& a, const PortHolder& b)
    {
        return a.pid == b.pid && a.program == b.program;
    }
};

// A serial lock file of a device ("/var/lock/LCK..ttyUSB0") that stands for
// no program using the device. Such a file counts only when it is an
// ordinary file whose first line is the number of a running process that
// has the device open (holding its flock or not). Anything else in its place
// is stale: left behind, or put there by anyone, as the lock folder is
// writable by all.
struct StaleLock {
    enum class What {
        Folder,
        Link,           // a symbolic link, leading anywhere or nowhere
        NotAFile,       // a named pipe, a socket, a device
        NoProcessId,    // its first line is no process number
        ProcessEnded,   // pid
        ProcessElsewhere, // pid, program: it runs without the device open
    };
    QString path;
    What what = What::NotAFile;
    qint64 pid = 0;
    QString program;
    bool removed = false; // else this user may not remove it

    friend bool operator==(const StaleLock& a, const StaleLock& b)
    {
        return a.path == b.path && a.what == b.what && a.pid == b.pid && a.program == b.program
            && a.removed == b.removed;
    }
};

// What the lock file that opening a device takes stands for: a program
// using the device (perhaps this one), or nothing, being stale or absent.
struct LockFileState {
    std::optional<PortHolder> holder;
    std::optional<StaleLock> stale;
};

// Looks at the lock file that opening the device (a resolved path) takes,
// where the serial port library takes it, and removes it when it is stale,
// so that past a lock file that stands for nobody only the device's flock
// decides whether the port is free.
LockFileState clearStaleLock(const QString& device);

// Who holds the device (a resolved path): the process holding its flock,
// else the program named by a serial lock file for it that has the device
// open, else the first other process with the device open. Nothing when
// that cannot be told (another user's processes are hidden from an
// ordinary user).
std::optional<PortHolder> findPortHolder(const QString& device, qint64 exceptPid);

// "held by tio (process 4242)", or "held by another program".
QString describeHolder(const std::optional<PortHolder>& holder);

} // namespace zelvitor
