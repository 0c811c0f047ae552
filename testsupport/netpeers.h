// The peers the network port tests and benchmarks talk to, all on
// 127.0.0.1: Debian's ser2net as a serial device server, and a port that
// never answers. Uses QtCore and QtNetwork.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zelvitor::testsupport {

// ser2net with a YAML configuration written for one device, on a free port,
// started in the foreground, ready once it listens, ended by its process id.
class Ser2net {
public:
    enum class Mode { Raw, Rfc2217 };

    // Serves `device` in the given mode; with `banner` it greets each client
    // as Debian's default configuration does.
    Ser2net(Mode mode, const QString& device, bool banner = false);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Starts it (again on the same port after stop()) and waits until it
    // listens. False, with the reason in error(), when it does not.
    bool start(int timeoutMs = 10000);
    // SIGTERM to its process id, then waits for it to end.
    void stop();
    bool isRunning() const { return process_.state() != QProcess::NotRunning; }

    quint16 port() const { return port_; }
    // What the program is given: tcp://127.0.0.1:PORT or rfc2217://127.0.0.1:PORT.
    QString url() const;
    QString error() const { return error_; }
    // What it printed (with -d its log goes to standard output).
    QString output();

private:
    bool listening() const;

    Mode mode_;
    QString device_;
    bool banner_;
    quint16 port_ = 0;
    QTemporaryDir dir_;
    QProcess process_;
    QString error_;
    QString output_;
};

// A port on 127.0.0.1 that nothing listens on now.
quint16 freeLoopbackPort();

// A listening socket whose queue of connections is full: connecting to it
// gets no answer at all, as from a host that drops the packets.
class SilentPort {
public:
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    // 0 when it could not be set up.
    quint16 port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    quint16 port_ = 0;
};

} // namespace zelvitor::testsupport
