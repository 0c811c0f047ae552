#include "commcontrol.h"

#include "netport.h"
#include "portlist.h"
#include "portlock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zelvitor {

namespace {

using Reason = SerialError::Reason;

[[noreturn]] void badSettings(QStringView text, Reason reason, QStringView field = {})
{
    throw SerialError(SerialError::Kind::InvalidSettings, reason)
        .withTyped(text.toString())
        .withDetail(field.toString());
}

QStringList serialPortNames()
{
    QStringList names;
    for (const PortListing& port : availablePorts())
        names << port.device;
    names.sort();
    return names;
}

#ifdef Q_OS_UNIX
bool mayReadAndWrite(const QString& device)
{
    return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0;
}

// The group that owns the device; empty when that is root or cannot be told.
QString owningGroup(const QString& device)
{
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return {};
    if (const group* g = ::getgrgid(st.st_gid))
        return g->gr_gid == 0 ? QString() : QString::fromLocal8Bit(g->gr_name);
    return QString::number(st.st_gid);
}
#endif

// The library's own words for the call that just failed, unless it has none
// worth showing: it says "Unknown error" when nothing failed.
QString systemWords(const SerialPort& port)
{
    const QString reason = port.errorString();
    if (port.error() == SerialPort::NoError || reason == u"Unknown error")
        return {};
    return reason;
}

} // namespace

LineSettings parseLineSettings(QStringView text)
{
    const QList<QStringView> fields = text.split(u',');
    if (fields.size() != 4)
        throw SerialError(SerialError::Kind::InvalidSettings, Reason::SettingsFieldCount)
            .withTyped(text.toString())
            .withNumber(fields.size());

    LineSettings s;
    const QStringView baud = fields[0].trimmed();
    bool ok = false;
    const qint64 rate = baud.toLongLong(&ok);
    const bool allDigits = !baud.isEmpty()
        && std::all_of(baud.begin(), baud.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!ok || !allDigits || rate <= 0 || rate > std::numeric_limits<qint32>::max())
        badSettings(text, Reason::BadBaudRate, baud);
    s.baudRate = static_cast<qint32>(rate);

    // Looks a field up in a table of its accepted spellings.
    const auto lookUp = [](QStringView field, const auto& table) -> std::optional<decltype(table[0].second)> {
        for (const auto& [spelling, value] : table)
            if (field.compare(QLatin1String(spelling), Qt::CaseInsensitive) == 0)
                return value;
        return std::nullopt;
    };
    static constexpr std::pair<const char*, SerialPort::Parity> parities[] = {
        {"n", SerialPort::NoParity},   {"e", SerialPort::EvenParity},  {"o", SerialPort::OddParity},
        {"m", SerialPort::MarkParity}, {"s", SerialPort::SpaceParity},
    };
    static constexpr std::pair<const char*, SerialPort::DataBits> dataBits[] = {
        {"5", SerialPort::Data5}, {"6", SerialPort::Data6}, {"7", SerialPort::Data7}, {"8", SerialPort::Data8}};

    const QStringView parity = fields[1].trimmed();
    if (const auto value = lookUp(parity, parities))
        s.parity = *value;
    else
        badSettings(text, Reason::BadParity, parity);

    const QStringView data = fields[2].trimmed();
    if (const auto value = lookUp(data, dataBits))
        s.dataBits = *value;
    else
        badSettings(text, Reason::BadDataBits, data);

    const QStringView stop = fields[3].trimmed();
    if (stop == u"1") {
        s.stopBits = SerialPort::OneStop;
    } else if (stop == u"2") {
        s.stopBits = SerialPort::TwoStop;
    } else if (stop == u"1.5") {
#ifdef Q_OS_WIN
        s.stopBits = SerialPort::OneAndHalfStop;
#else
        badSettings(text, Reason::OneAndHalfStopBits, stop);
#endif
    } else {
        badSettings(text, Reason::BadStopBits, stop);
    }
    return s;
}

CommControl::CommControl(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<zelvitor::SerialError>();
    port_.setObjectName(QStringLiteral("serialPort"));
    connect(&port_, &SerialPort::readyRead, this, &CommControl::dataArrived);
    connect(&port_, &SerialPort::readyRead, this, [this] { emptyReads_ = 0; });
    connect(&port_, &SerialPort::errorOccurred, this, &CommControl::onError);
}

CommControl::~CommControl()
{
    // Disconnect first: closing must not emit into a half-destroyed owner.
    port_.disconnect(this);
    if (port_.isOpen())
        port_.close();
    if (net_) {
        net_->disconnect(this);
        net_->close();
    }
}

void CommControl::setSettings(const QString& text)
{
    const LineSettings parsed = parseLineSettings(text);
    if (address_.isNetwork() && net_ && net_->isOpen()) {
        net_->setSettings(parsed, text); // a refusal comes as openFailed()
    } else if (port_.isOpen()) {
        try {
            applySettings(parsed, text);
        } catch (const SerialError&) {
            // Refused part-way: the port goes back to the settings in effect.
            try {
                applySettings(settings_, settingsText_);
            } catch (const SerialError&) {
            }
            throw;
        }
    }
    settings_ = parsed;
    settingsText_ = text;
}

void CommControl::setPort(const PortAddress& port)
{
    if (portOpen() && (port.isNetwork() != address_.isNetwork() || port.device() != address_.device()))
        setPortOpen(false);
    address_ = port;
    if (port.kind() == PortAddress::Kind::Number)
        commPort_ = port.number();
    if (port.isNetwork())
        networkPort()->setAddress(port.network());
}

NetworkPort* CommControl::networkPort()
{
    if (!net_) {
        net_ = new NetworkPort(this);
        connect(net_, &NetworkPort::readyRead, this, &CommControl::dataArrived);
        connect(net_, &NetworkPort::ready, this, &CommControl::ready);
        connect(net_, &NetworkPort::openFailed, this, &CommControl::openFailed);
        connect(net_, &NetworkPort::lost, this, &CommControl::portLost);
    }
    return net_;
}

bool CommControl::portOpen() const
{
    return address_.isNetwork() ? net_->isOpen() : port_.isOpen();
}

bool CommControl::portReady() const
{
    return address_.isNetwork() ? net_->isReady() : port_.isOpen();
}

void CommControl::setPortOpen(bool open)
{
    if (address_.isNetwork()) {
        if (open)
            net_->open(settings_, settingsText_);
        else
            net_->close();
        return;
    }
    if (open == port_.isOpen())
        return;
    if (!open) {
        port_.close();
        return;
    }

    leftover_.clear();
    // Links are followed at each open, and the lock is named after the device.
    const QString device = resolvedDevicePath(address_.device());
    port_.setPortName(device);
    checkLockFile(device);
    if (!port_.open(QIODevice::ReadWrite))
        throw openError();
    if (!lockOpenPort(port_)) {
        const SerialError busy = busyError();
        port_.close();
        throw busy;
    }
    try {
        applySettings(settings_, settingsText_);
        port_.setFlowControl(SerialPort::NoFlowControl);
    } catch (...) {
        port_.close();
        throw;
    }
    // Whatever the device sent before we listened is stale, not a reading.
    port_.clear(SerialPort::AllDirections);
}

QString CommControl::input()
{
    QByteArray bytes = std::exchange(leftover_, {});
    if (address_.isNetwork())
        bytes += net_->readAll();
    else if (port_.isOpen())
        bytes += port_.readAll();
    return QString::fromLatin1(bytes);
}

void CommControl::applySettings(const LineSettings& s, const QString& text)
{
    const auto refuse = [&](ComPortSetting setting, quint32 value) {
        throw SerialError(SerialError::Kind::InvalidSettings, Reason::DeviceRefusedSetting)
            .on(address_)
            .withTyped(text)
            .withSetting(setting, value);
    };
    if (!port_.setBaudRate(s.baudRate))
        refuse(ComPortSetting::BaudRate, quint32(s.baudRate));
    if (!port_.setParity(s.parity))
        refuse(ComPortSetting::Parity, 0);
    if (!port_.setDataBits(s.dataBits))
        refuse(ComPortSetting::DataSize, quint32(s.dataBits));
    if (!port_.setStopBits(s.stopBits))
        refuse(ComPortSetting::StopSize, 0);
}

SerialError CommControl::openError() const
{
    const QString device = address_.device();
    switch (port_.error()) {
    case SerialPort::DeviceNotFoundError:
        return SerialError(SerialError::Kind::NoSuchDevice, Reason::NoSuchDevice)
            .on(address_)
            .withPorts(serialPortNames());
    case SerialPort::PermissionError:
#ifdef Q_OS_UNIX
        if (QFileInfo::exists(device) && !mayReadAndWrite(device))
            return SerialError(SerialError::Kind::PermissionDenied, Reason::PermissionDenied)
                .on(address_)
                .withDetail(owningGroup(device));
#endif
        return busyError();
    default:
        return SerialError(SerialError::Kind::Failed, Reason::OpenFailed).on(address_).withDetail(systemWords(port_));
    }
}

void CommControl::checkLockFile(const QString& device)
{
    // A device that is not there is said to be missing, lock file or not.
    if (!QFileInfo::exists(device))
        return;
    const LockFileState lock = clearStaleLock(device);
    // The library would take a lock file without a program name in it for
    // a stale one, even when its program is using the port.
    if (lock.holder)
        throw busyError();
    const std::optional<StaleLock>& stale = lock.stale;
    if (!stale)
        return;
    if (!stale->removed)
        throw SerialError(SerialError::Kind::Busy, Reason::StaleLockInTheWay).on(address_).withStaleLock(*stale);
    // The lock of a program that ended is what a crash leaves behind, and
    // every program that uses lock files removes it without a word. Anything
    // else there is worth one.
    if (stale->what == StaleLock::What::ProcessEnded)
        return;
    const SerialError notice =
        SerialError(SerialError::Kind::Notice, Reason::StaleLockRemoved).on(address_).withStaleLock(*stale);
    // Whoever keeps putting it back is told of once.
    if (lastNotice_ && lastNotice_->sameCauseAs(notice))
        return;
    lastNotice_ = notice;
    emit warning(notice);
}

SerialError CommControl::busyError() const
{
    return SerialError(SerialError::Kind::Busy, Reason::Busy)
        .on(address_)
        .withHolder(findPortHolder(resolvedDevicePath(address_.device()), QCoreApplication::applicationPid()));
}

void CommControl::onError(SerialPort::SerialPortError error)
{
    // Another reader of the line took the bytes first ("resource temporarily
    // unavailable", or a read of nothing): the port is still there. A line
    // that keeps failing so without a byte is lost after all.
    if ((error == SerialPort::ResourceError || error == SerialPort::ReadError) && port_.isOpen()
        && lineStillUp(port_) && ++emptyReads_ < kMaxEmptyReads) {
        port_.clearError();
        // The library stops listening after such an error; a read turns it
        // back on, once it has left its own handler.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!port_.isOpen())
                    return;
                leftover_ += port_.readAll();
                if (!leftover_.isEmpty())
                    emit dataArrived();
            },
            Qt::QueuedConnection);
        return;
    }
    // The library reports NoError on success and, after a device is gone,
    // repeats its error in a tight loop until the port is closed.
    if (error == SerialPort::NoError || error == SerialPort::TimeoutError || !port_.isOpen())
        return;
    if (error != SerialPort::ResourceError && error != SerialPort::ReadError
        && error != SerialPort::PermissionError && error != SerialPort::DeviceNotFoundError)
        return;
    // Keep what arrived before the loss: it may complete a reading. The
    // system's own words ("Input/output error") are those of a read made
    // here: the library's error text may hold an error number that another
    // call (a broker's refusal, a missing log folder) left behind.
    leftover_ += port_.readAll();
    const QString words = readWhatIsLeft(port_, leftover_);
    port_.close();
    if (!leftover_.isEmpty())
        emit dataArrived();
    emit portLost(SerialError(SerialError::Kind::PortLost, Reason::DeviceGone).on(address_).withDetail(words));
}

} // namespace zelvitor
