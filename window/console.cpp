#include "console.h"

#include "decoder.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSocketNotifier>

#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvitor {

namespace {
int signalPipe[2] = {-1, -1};

void writeSignal(int sig)
{
    const char c = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}
} // namespace

ConsoleSession::ConsoleSession(std::FILE* out, std::FILE* err, QObject* parent)
    : QObject(parent)
    , out_(out)
    , err_(err)
{
    connect(&link.Timer1, &PollTimer::timeout, this, &ConsoleSession::Timer1_Timer);
    connect(&link, &PortLink::lost, this, &ConsoleSession::onLost);
}

bool ConsoleSession::start(const QString& settingsText, const QString& portText)
{
    const bool opened = runHandler([&] { link.open(settingsText, portText); },
                                   [&](const QString& message) { report(message); });
    if (!opened) {
        link.close();
        return false;
    }
    report(QStringLiteral("reading %1 at %2; Ctrl+C ends.").arg(link.com.portDescription(), settingsText));
    return true;
}

void ConsoleSession::stop()
{
    if (ended_)
        return;
    ended_ = true;
    link.close();
    QCoreApplication::exit(0);
}

void ConsoleSession::Timer1_Timer()
{
    const QString decimalSign = QLocale::system().decimalPoint();
    for (const QString& take : link.takeBursts()) {
        if (const std::optional<QString> shown = decodeFrame(take, decimalSign)) {
            const QByteArray line = shown->toUtf8() + '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), out_);
            std::fflush(out_);
        }
    }
}

void ConsoleSession::onLost(const QString& message)
{
    Timer1_Timer(); // what arrived before the loss is still shown
    if (ended_)
        return;
    report(message);
    ended_ = true;
    QCoreApplication::exit(2);
}

void ConsoleSession::report(const QString& message)
{
    const QByteArray text = "zelvitor: " + message.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), err_);
    std::fflush(err_);
}

void onTerminationSignal(QObject* context, std::function<void()> handler)
{
    if (signalPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
            return;
        ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
        struct sigaction sa {};
        sa.sa_handler = writeSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler = std::move(handler)] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
        handler();
    });
}

} // namespace zelvitor
