#include "process.h"

#include <QElapsedTimer>

#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

namespace zelvitor::testsupport {

bool waitUntilReading(QProcess& program, QByteArray& errors, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Accumulated, so that a word split over two reads is still found. The
    // line that starts with "reading", not any message with the word in it.
    while (!errors.startsWith("zelvitor: reading ") && !errors.contains("\nzelvitor: reading ")) {
        if (deadline.hasExpired() || program.state() == QProcess::NotRunning)
            return false;
        program.waitForReadyRead(20);
        errors += program.readAllStandardError();
    }
    return true;
}

long residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

namespace {

// The sum of one field of /proc/PID/task/*/schedstat.
qint64 schedstatSum(qint64 pid, int field)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (f.open(QIODevice::ReadOnly))
            total += f.readAll().trimmed().split(' ').value(field).toLongLong();
    }
    return total;
}

} // namespace

qint64 cpuNanoseconds(qint64 pid)
{
    return schedstatSum(pid, 0);
}

qint64 timesScheduled(qint64 pid)
{
    return schedstatSum(pid, 2);
}

void endGently(QProcess& program, int timeoutMs)
{
    if (program.state() == QProcess::NotRunning)
        return;
    program.terminate();
    if (!program.waitForFinished(timeoutMs)) {
        program.kill();
        program.waitForFinished(timeoutMs);
    }
}

const char* cannotRunAsNobody()
{
    if (::geteuid() != 0)
        return "needs root to switch to the user nobody";
    if (::access("/usr/bin/setpriv", X_OK) != 0)
        return "setpriv is missing; cannot run as an ordinary user";
    return nullptr;
}

QString startXvfb(QProcess& xvfb, QSize size, QString* error)
{
    // -displayfd: Xvfb writes the number of the display it chose once it
    // accepts connections. No reset when a client leaves: another program's
    // poll of the display must not make it refuse the next one.
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!xvfb.waitForStarted(5000)) {
        *error = QStringLiteral("Xvfb did not start: ") + xvfb.errorString();
        return {};
    }
    QByteArray number;
    QElapsedTimer waited;
    waited.start();
    while (!number.contains('\n') && xvfb.state() == QProcess::Running && waited.elapsed() < 20000) {
        xvfb.waitForReadyRead(200);
        number += xvfb.readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        *error = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(xvfb.readAllStandardError());
        endGently(xvfb);
        return {};
    }
    return QStringLiteral(":") + QString::fromLatin1(number.trimmed());
}

} // namespace zelvitor::testsupport
