#include "termination.h"

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <QMetaObject>

#include <csignal>

#include <qt_windows.h>
#endif

namespace zelvitor {

#ifdef Q_OS_UNIX
namespace {

int signalPipe[2] = {-1, -1};

void writeSignal(int sig)
{
    const int saved = errno;
    const unsigned char c = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char buffer[16];
        ssize_t n;
        while ((n = ::read(signalPipe[0], buffer, sizeof buffer)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                emit received(buffer[i]);
    });
    struct sigaction sa {};
    sa.sa_handler = writeSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

void ignoreBrokenPipe()
{
    ::signal(SIGPIPE, SIG_IGN);
}
#elif defined(Q_OS_WIN)
namespace {

// Called on a thread of the system's: only passes the event on.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    int sig = 0;
    switch (event) {
    case CTRL_C_EVENT:
        sig = SIGINT;
        break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        sig = SIGTERM;
        break;
    default:
        return FALSE;
    }
    TerminationSignals* notifier = &TerminationSignals::instance();
    QMetaObject::invokeMethod(notifier, [notifier, sig] { emit notifier->received(sig); }, Qt::QueuedConnection);
    // Closing the console ends the process once this returns: give the
    // program a moment to close its port and its log.
    if (event == CTRL_CLOSE_EVENT)
        ::Sleep(2000);
    return TRUE;
}

} // namespace

TerminationSignals::TerminationSignals()
{
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void ignoreBrokenPipe() {}
#else
TerminationSignals::TerminationSignals() = default;
void ignoreBrokenPipe() {}
#endif

TerminationSignals& TerminationSignals::instance()
{
    static TerminationSignals* const notifier = new TerminationSignals;
    return *notifier;
}

} // namespace zelvitor
