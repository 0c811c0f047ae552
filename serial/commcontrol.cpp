#include "commcontrol.h"

#include "netport.h"

#include "portlock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSerialPortInfo>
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

[[noreturn]] void badSettings(QStringView text, const QString& why)
{
    throw SerialError(SerialError::Kind::InvalidSettings,
                      CommControl::tr("Cannot use the line settings \"%1\": %2. %3")
                          .arg(text.toString(), why,
                               CommControl::tr("Type them as baud rate, parity, data bits, stop bits, for example "
                                               "9600,n,8,1.")));
}

QString existingPortsSentence()
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names << info.systemLocation();
    if (names.isEmpty())
        return CommControl::tr("No serial ports were found on this computer; connect the sensor and check that it "
                               "appears.");
    names.sort();
    return CommControl::tr("Serial ports on this computer: %1.").arg(names.join(QStringLiteral(", ")));
}

#ifdef Q_OS_UNIX
bool mayReadAndWrite(const QString& device)
{
    return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0;
}

QString owningGroup(const QString& device)
{
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return {};
    if (const group* g = ::getgrgid(st.st_gid))
        return QString::fromLocal8Bit(g->gr_name);
    return QString::number(st.st_gid);
}
#endif

// The library's own wording, unless it has none worth showing: it says
// "Unknown error" when nothing failed.
QString reasonGiven(const QSerialPort& port, const QString& otherwise)
{
    const QString reason = port.errorString();
    if (port.error() == QSerialPort::NoError || reason.isEmpty() || reason == u"Unknown error")
        return otherwise;
    return reason;
}

// what() is a C string: a NUL typed into the quoted text would end the
// message there, cutting off the reason and the advice.
std::string wholeMessage(QString message)
{
    return message.replace(QChar(u'\0'), QChar::ReplacementCharacter).toStdString();
}

} // namespace

SerialError::SerialError(Kind kind, const QString& message)
    : std::runtime_error(wholeMessage(message))
    , kind_(kind)
{
}

LineSettings parseLineSettings(QStringView text)
{
    const QList<QStringView> fields = text.split(u',');
    if (fields.size() != 4)
        badSettings(text, fields.size() == 1
                              ? CommControl::tr("it has 1 field instead of 4")
                              : CommControl::tr("it has %n fields instead of 4", nullptr, int(fields.size())));

    LineSettings s;
    const QStringView baud = fields[0].trimmed();
    bool ok = false;
    const qint64 rate = baud.toLongLong(&ok);
    const bool allDigits = !baud.isEmpty()
        && std::all_of(baud.begin(), baud.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!ok || !allDigits || rate <= 0 || rate > std::numeric_limits<qint32>::max())
        badSettings(text, CommControl::tr("the baud rate \"%1\" is not a positive whole number").arg(baud));
    s.baudRate = static_cast<qint32>(rate);

    // Looks a field up in a table of its accepted spellings.
    const auto lookUp = [](QStringView field, const auto& table) -> std::optional<decltype(table[0].second)> {
        for (const auto& [spelling, value] : table)
            if (field.compare(QLatin1String(spelling), Qt::CaseInsensitive) == 0)
                return value;
        return std::nullopt;
    };
    static constexpr std::pair<const char*, QSerialPort::Parity> parities[] = {
        {"n", QSerialPort::NoParity},   {"e", QSerialPort::EvenParity},  {"o", QSerialPort::OddParity},
        {"m", QSerialPort::MarkParity}, {"s", QSerialPort::SpaceParity},
    };
    static constexpr std::pair<const char*, QSerialPort::DataBits> dataBits[] = {
        {"5", QSerialPort::Data5}, {"6", QSerialPort::Data6}, {"7", QSerialPort::Data7}, {"8", QSerialPort::Data8}};

    const QStringView parity = fields[1].trimmed();
    if (const auto value = lookUp(parity, parities))
        s.parity = *value;
    else
        badSettings(text, CommControl::tr("the parity \"%1\" is not one of n, e, o, m, s").arg(parity));

    const QStringView data = fields[2].trimmed();
    if (const auto value = lookUp(data, dataBits))
        s.dataBits = *value;
    else
        badSettings(text, CommControl::tr("the data bits \"%1\" are not 5, 6, 7 or 8").arg(data));

    const QStringView stop = fields[3].trimmed();
    if (stop == u"1") {
        s.stopBits = QSerialPort::OneStop;
    } else if (stop == u"2") {
        s.stopBits = QSerialPort::TwoStop;
    } else if (stop == u"1.5") {
#ifdef Q_OS_WIN
        s.stopBits = QSerialPort::OneAndHalfStop;
#else
        badSettings(text, CommControl::tr("1.5 stop bits cannot be used on this system; use 1 or 2"));
#endif
    } else {
        badSettings(text, CommControl::tr("the stop bits \"%1\" are not 1, 1.5 or 2").arg(stop));
    }
    return s;
}

QString deviceForPortNumber(std::int16_t number)
{
    if (number < 1)
        throw SerialError(SerialError::Kind::InvalidPortNumber,
                          CommControl::tr("%1 is not a valid port number. Type the number of the serial port (1 "
                                          "for the first) or a device path such as /dev/ttyUSB0.")
                              .arg(number));
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(number);
#else
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
#endif
}

CommControl::CommControl(QObject* parent)
    : QObject(parent)
{
    port_.setObjectName(QStringLiteral("serialPort"));
    retryAdvice_ = tr("press Open again");
    device_ = deviceForPortNumber(commPort_);
    connect(&port_, &QSerialPort::readyRead, this, &CommControl::dataArrived);
    connect(&port_, &QSerialPort::readyRead, this, [this] { emptyReads_ = 0; });
    connect(&port_, &QSerialPort::errorOccurred, this, &CommControl::onError);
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
    if (network_ && net_->isOpen()) {
        net_->setSettings(parsed, text); // a refusal comes as portLost()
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

void CommControl::setCommPort(std::int16_t number)
{
    const QString device = deviceForPortNumber(number);
    commPort_ = number;
    selectDevice(device, true);
}

void CommControl::setDevicePath(const QString& path)
{
    if (path.isEmpty())
        throw SerialError(SerialError::Kind::InvalidPortNumber,
                          tr("No device path was given. Type a port number or a path such as /dev/ttyUSB0."));
    selectDevice(path, false);
}

void CommControl::selectDevice(const QString& device, bool numbered)
{
    if (portOpen() && (network_ || device != device_))
        setPortOpen(false);
    device_ = device;
    numbered_ = numbered;
    network_ = false;
}

void CommControl::setNetworkAddress(const QString& text)
{
    const NetworkAddress address = parseNetworkAddress(text);
    if (portOpen() && (!network_ || address.text() != device_))
        setPortOpen(false);
    if (!net_) {
        net_ = new NetworkPort(this);
        connect(net_, &NetworkPort::readyRead, this, &CommControl::dataArrived);
        connect(net_, &NetworkPort::lost, this, &CommControl::onNetworkLost);
    }
    net_->setAddress(address);
    device_ = address.text();
    numbered_ = false;
    network_ = true;
}

void CommControl::onNetworkLost(const QString& message, bool opening)
{
    lostWhileOpening_ = opening;
    emit portLost(message);
}

QString CommControl::portDescription() const
{
    if (numbered_)
        return tr("port %1 (%2)").arg(commPort_).arg(device_);
    return device_;
}

bool CommControl::portOpen() const
{
    return network_ ? net_->isOpen() : port_.isOpen();
}

void CommControl::setPortOpen(bool open)
{
    if (open)
        lostWhileOpening_ = false;
    if (network_) {
        if (open)
            net_->open(settings_, settingsText_, retryAdvice_);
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
    port_.setPortName(resolvedDevicePath(device_));
    if (!port_.open(QIODevice::ReadWrite))
        throw openError();
    if (!lockOpenPort(port_)) {
        const SerialError busy = busyError();
        port_.close();
        throw busy;
    }
    try {
        applySettings(settings_, settingsText_);
        port_.setFlowControl(QSerialPort::NoFlowControl);
    } catch (...) {
        port_.close();
        throw;
    }
    // Whatever the device sent before we listened is stale, not a reading.
    port_.clear(QSerialPort::AllDirections);
}

QString CommControl::input()
{
    QByteArray bytes = std::exchange(leftover_, {});
    if (network_)
        bytes += net_->readAll();
    else if (port_.isOpen())
        bytes += port_.readAll();
    return QString::fromLatin1(bytes);
}

void CommControl::applySettings(const LineSettings& s, const QString& text)
{
    const auto refuse = [&](const QString& what) {
        throw SerialError(SerialError::Kind::InvalidSettings,
                          tr("%1 cannot run with the line settings \"%2\": it refused %3. Use settings that "
                             "the device supports.")
                              .arg(portDescription(), text, what));
    };
    if (!port_.setBaudRate(s.baudRate))
        refuse(tr("the baud rate %1").arg(s.baudRate));
    if (!port_.setParity(s.parity))
        refuse(tr("the parity"));
    if (!port_.setDataBits(s.dataBits))
        refuse(tr("%1 data bits").arg(int(s.dataBits)));
    if (!port_.setStopBits(s.stopBits))
        refuse(tr("the stop bits"));
}

SerialError CommControl::openError() const
{
    const QString where = portDescription();
    switch (port_.error()) {
    case QSerialPort::DeviceNotFoundError:
        return SerialError(SerialError::Kind::NoSuchDevice,
                           tr("Cannot open %1: there is no such device. %2 Check the port number and that the "
                              "sensor is plugged in.")
                               .arg(where, existingPortsSentence()));
    case QSerialPort::PermissionError:
#ifdef Q_OS_UNIX
        if (QFileInfo::exists(device_) && !mayReadAndWrite(device_)) {
            const QString group = owningGroup(device_);
            if (group.isEmpty() || group == u"root")
                return SerialError(SerialError::Kind::PermissionDenied,
                                   tr("Cannot open %1: permission denied. Ask an administrator to let your user "
                                      "use it (usually by adding you to the group \"dialout\"), then log out and "
                                      "in again.")
                                       .arg(where));
            return SerialError(SerialError::Kind::PermissionDenied,
                               tr("Cannot open %1: permission denied. Your user must be in the group that owns "
                                  "the device, \"%2\": run \"sudo usermod -aG %2 $USER\", then log out and in "
                                  "again.")
                                   .arg(where, group));
        }
#endif
        return busyError();
    default:
        return SerialError(SerialError::Kind::Failed,
                           tr("Cannot open %1: %2. Check that the device is connected and is a serial port.")
                               .arg(where, reasonGiven(port_, tr("the system gave no reason"))));
    }
}

SerialError CommControl::busyError() const
{
    const std::optional<PortHolder> holder =
        findPortHolder(resolvedDevicePath(device_), QCoreApplication::applicationPid());
    return SerialError(SerialError::Kind::Busy,
                       tr("Cannot open %1: it is busy, %2. Close the other program that uses the port, then %3.")
                           .arg(portDescription(), describeHolder(holder), retryAdvice_));
}

void CommControl::onError(QSerialPort::SerialPortError error)
{
    // Another reader of the line took the bytes first ("resource temporarily
    // unavailable", or a read of nothing): the port is still there. A line
    // that keeps failing so without a byte is lost after all.
    if ((error == QSerialPort::ResourceError || error == QSerialPort::ReadError) && port_.isOpen()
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
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || !port_.isOpen())
        return;
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError
        && error != QSerialPort::PermissionError && error != QSerialPort::DeviceNotFoundError)
        return;
    // The system's own words ("Inappropriate ioctl for device") follow the
    // user's, for whoever has to look deeper.
    const QString reason = reasonGiven(port_, QString());
    // Keep what arrived before the loss: it may complete a reading.
    leftover_ += port_.readAll();
    port_.close();
    if (!leftover_.isEmpty())
        emit dataArrived();
    const QString system = reason.isEmpty() ? QString() : tr(" (the system says: %1)").arg(reason);
    emit portLost(tr("Lost %1: the device went away or stopped answering%2. Check the cable or plug the device "
                     "back in, then %3.")
                      .arg(portDescription(), system, retryAdvice_));
}

} // namespace zelvitor
