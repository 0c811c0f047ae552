#include "simsensor.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

// Pseudo-terminals are a Unix thing; elsewhere there is no simulated sensor.
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace zelvitor {

SimulatedSensor::SimulatedSensor(QObject* parent)
    : QObject(parent)
{
#ifndef Q_OS_UNIX
    throw std::runtime_error(
        tr("cannot create a pseudo-terminal for the simulated sensor: this system has none").toStdString());
#else
    termios raw {};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    int slave = -1;
    char name[128] = {};
    if (::openpty(&master_, &slave, name, &raw, nullptr) != 0)
        throw std::runtime_error(tr("cannot create a pseudo-terminal for the simulated sensor: %1")
                                     .arg(QString::fromLocal8Bit(std::strerror(errno)))
                                     .toStdString());
    // The port side is opened by whoever reads it; we only keep the device side.
    ::close(slave);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    path_ = QString::fromLocal8Bit(name);
    room_ = new QSocketNotifier(master_, QSocketNotifier::Write, this);
    room_->setEnabled(false);
    connect(room_, &QSocketNotifier::activated, this, [this] { finishFrame(); });
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &SimulatedSensor::sendNext);
    clock_.start();
#endif
}

SimulatedSensor::~SimulatedSensor()
{
    hangUp();
}

QByteArray SimulatedSensor::frameFor(double celsius, int spare)
{
    const long a = 51200;
    const double duty = std::clamp(0.320 + 0.0047 * celsius, 0.0, 1.0);
    const long b = std::lround(a * (1.0 - duty));
    const auto group = [](long v) { return QByteArray::number(v).rightJustified(3, '0'); };
    return group(a / 256) + group(a % 256) + group(b / 256) + group(b % 256) + group(spare % 1000);
}

qsizetype SimulatedSensor::writeNow(const char* bytes, qsizetype size)
{
    qsizetype done = 0;
#ifdef Q_OS_UNIX
    while (done < size && master_ >= 0) {
        const ssize_t n = ::write(master_, bytes + done, size_t(size - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
#else
    Q_UNUSED(bytes);
    Q_UNUSED(size);
#endif
    return done;
}

bool SimulatedSensor::finishFrame()
{
    unfinished_.remove(0, writeNow(unfinished_.constData(), unfinished_.size()));
    if (room_)
        room_->setEnabled(!unfinished_.isEmpty() && master_ >= 0);
    return unfinished_.isEmpty();
}

bool SimulatedSensor::send(const QByteArray& bytes, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // A streamed frame still unfinished goes first, or the two would mix.
    const QByteArray all = std::exchange(unfinished_, {}) + bytes;
    finishFrame();
    qsizetype done = 0;
    while (done < all.size()) {
        if (master_ < 0)
            return false;
        const qsizetype n = writeNow(all.constData() + done, all.size() - done);
        done += n;
        if (done == all.size())
            break;
        if (n == 0 && errno != EAGAIN && errno != EINTR)
            return false;
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
#ifdef Q_OS_UNIX
        pollfd p { master_, POLLOUT, 0 };
        ::poll(&p, 1, int(std::min<qint64>(left < 0 ? 100 : left, 100)));
#endif
    }
    return true;
}

void SimulatedSensor::startStream(double celsius, int intervalMs, const QByteArray& lineEnd, bool drift)
{
    celsius_ = celsius;
    drift_ = drift;
    lineEnd_ = lineEnd;
    timer_.start(intervalMs);
}

void SimulatedSensor::stopStream()
{
    timer_.stop();
}

double SimulatedSensor::temperatureNow() const
{
    if (!drift_)
        return celsius_;
    const double seconds = clock_.elapsed() / 1000.0;
    return celsius_ + 2.0 * std::sin(seconds / 10.0) + 0.3 * std::sin(seconds * 1.3);
}

void SimulatedSensor::sendNext()
{
    // Nobody reading fills the line; then frames are left out as a real
    // device would drop them, instead of piling up here. A frame the line
    // took only part of is finished first, as room comes.
    if (!finishFrame())
        return;
    const QByteArray frame = frameFor(temperatureNow(), framesSent_ % 256) + lineEnd_;
    const qsizetype taken = writeNow(frame.constData(), frame.size());
    if (taken == 0)
        return;
    ++framesSent_;
    unfinished_ = frame.mid(taken);
    finishFrame();
}

QString SimulatedSensor::portSideSettings() const
{
#ifndef Q_OS_UNIX
    return {};
#else
    termios t {};
    // On Linux the device side of a pseudo-terminal reports the port side's settings.
    if (master_ < 0 || ::tcgetattr(master_, &t) != 0)
        return {};
    static constexpr std::pair<speed_t, int> rates[] = {
        {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
        {B200, 200},       {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
        {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
        {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
    };
    QString baud = QStringLiteral("?");
    for (const auto& [code, rate] : rates)
        if (cfgetospeed(&t) == code)
            baud = QString::number(rate);
    const bool odd = t.c_cflag & PARODD;
    const bool stick = t.c_cflag & CMSPAR;
    const QString parity = stick ? (odd ? QStringLiteral("m") : QStringLiteral("s"))
                                 : (odd ? QStringLiteral("o") : QStringLiteral("-"));
    return QStringLiteral("%1,%2,%3").arg(baud, parity).arg(t.c_cflag & CSTOPB ? 2 : 1);
#endif
}

void SimulatedSensor::hangUp()
{
    timer_.stop();
    unfinished_.clear();
    if (room_) {
        delete room_;
        room_ = nullptr;
    }
#ifdef Q_OS_UNIX
    if (master_ >= 0)
        ::close(master_);
#endif
    master_ = -1;
}

} // namespace zelvitor
