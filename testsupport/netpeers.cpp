#include "netpeers.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvitor::testsupport {

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

SilentPort::SilentPort()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    // A queue of none still holds one connection; the filler takes it.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), size) != 0
        || ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        return;
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ >= 0 && ::connect(filler_, reinterpret_cast<sockaddr*>(&a), size) == 0)
        port_ = ntohs(a.sin_port);
}

SilentPort::~SilentPort()
{
    if (filler_ >= 0)
        ::close(filler_);
    if (listener_ >= 0)
        ::close(listener_);
}

Ser2net::Ser2net(Mode mode, const QString& device, bool banner)
    : mode_(mode)
    , device_(device)
    , banner_(banner)
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

Ser2net::~Ser2net()
{
    stop();
}

QString Ser2net::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(mode_ == Mode::Rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("tcp"))
        .arg(port_);
}

QString Ser2net::output()
{
    output_ += QString::fromLocal8Bit(process_.readAll());
    return output_;
}

bool Ser2net::start(int timeoutMs)
{
    error_.clear();
    if (isRunning())
        return true;
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder for the configuration");
        return false;
    }
    if (port_ == 0)
        port_ = freeLoopbackPort();
    // As in Debian's /etc/ser2net.yaml, but on 127.0.0.1 only.
    QByteArray yaml = "%YAML 1.1\n---\n";
    if (banner_)
        yaml += "define: &banner \\r\\nser2net port \\p device \\d [\\B] (Debian GNU/Linux)\\r\\n\\r\\n\n\n";
    yaml += "connection: &sensor\n";
    yaml += "    accepter: " + QByteArray(mode_ == Mode::Rfc2217 ? "telnet(rfc2217),tcp" : "tcp") + ",127.0.0.1,"
        + QByteArray::number(port_) + "\n";
    yaml += "    enable: on\n";
    yaml += "    options:\n";
    yaml += "      kickolduser: true\n";
    if (banner_)
        yaml += "      banner: *banner\n";
    yaml += "    connector: serialdev," + QFile::encodeName(device_) + ",9600n81,local\n";
    const QString config = dir_.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(yaml) != yaml.size()) {
        error_ = QStringLiteral("cannot write %1").arg(config);
        return false;
    }
    file.close();

    // -n: foreground; -d: log to standard output; -u: no UUCP lock files that
    // a test ended early could leave behind for the next pseudo-terminal.
    process_.start(QStringLiteral("ser2net"), {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-u"),
                                               QStringLiteral("-c"), config});
    if (!process_.waitForStarted(5000)) {
        error_ = QStringLiteral("ser2net did not start: %1").arg(process_.errorString());
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    while (!listening()) {
        if (!isRunning()) {
            error_ = QStringLiteral("ser2net ended: %1").arg(output());
            return false;
        }
        if (deadline.hasExpired()) {
            error_ = QStringLiteral("ser2net does not listen on port %1: %2").arg(port_).arg(output());
            return false;
        }
        process_.waitForReadyRead(20);
        output();
    }
    return true;
}

void Ser2net::stop()
{
    if (!isRunning())
        return;
    process_.terminate(); // SIGTERM to its process id
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
    output();
}

bool Ser2net::listening() const
{
    // A listening socket on 127.0.0.1:port in the kernel's table, so that
    // waiting for it does not make ser2net open the device for a probe.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = "0100007F:" + QByteArray::number(port_, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

} // namespace zelvitor::testsupport
