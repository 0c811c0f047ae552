#include "serialerror.h"

#include <QCoreApplication>

#include <climits>

namespace zelvitor {

// Every text here is QCoreApplication::translate("SerialError", ...) written
// out, so that lupdate finds it.

namespace {

using Reason = SerialError::Reason;

QString defaultAdvice()
{
    return QCoreApplication::translate("SerialError", "try again");
}

// The sentence of the settings text's bad field.
QString settingsWhy(const SerialError& e)
{
    switch (e.reason()) {
    case Reason::SettingsFieldCount:
        return e.number() == 1 ? QCoreApplication::translate("SerialError", "it has 1 field instead of 4")
                               : QCoreApplication::translate("SerialError", "it has %n fields instead of 4", nullptr,
                                                             int(e.number()));
    case Reason::BadBaudRate:
        return QCoreApplication::translate("SerialError", "the baud rate \"%1\" is not a positive whole number")
            .arg(e.detail());
    case Reason::BadParity:
        return QCoreApplication::translate("SerialError", "the parity \"%1\" is not one of n, e, o, m, s")
            .arg(e.detail());
    case Reason::BadDataBits:
        return QCoreApplication::translate("SerialError", "the data bits \"%1\" are not 5, 6, 7 or 8").arg(e.detail());
    case Reason::OneAndHalfStopBits:
        return QCoreApplication::translate("SerialError", "1.5 stop bits cannot be used on this system; use 1 or 2");
    case Reason::BadStopBits:
    default:
        return QCoreApplication::translate("SerialError", "the stop bits \"%1\" are not 1, 1.5 or 2").arg(e.detail());
    }
}

// A setting a device refused, as the message names it.
QString deviceSettingInWords(ComPortSetting setting, quint32 value)
{
    switch (setting) {
    case ComPortSetting::BaudRate:
        return QCoreApplication::translate("SerialError", "the baud rate %1").arg(value);
    case ComPortSetting::Parity:
        return QCoreApplication::translate("SerialError", "the parity");
    case ComPortSetting::DataSize:
        return QCoreApplication::translate("SerialError", "%1 data bits").arg(value);
    case ComPortSetting::StopSize:
        break;
    }
    return QCoreApplication::translate("SerialError", "the stop bits");
}

// One setting with its value as RFC 2217 numbers it: "the baud rate 9600",
// "7 data bits", "even parity", "2 stop bits".
QString settingInWords(ComPortSetting setting, quint32 value)
{
    switch (setting) {
    case ComPortSetting::BaudRate:
        return QCoreApplication::translate("SerialError", "the baud rate %1").arg(value);
    case ComPortSetting::DataSize:
        return QCoreApplication::translate("SerialError", "%1 data bits").arg(value);
    case ComPortSetting::Parity:
        switch (value) {
        case 1:
            return QCoreApplication::translate("SerialError", "no parity");
        case 2:
            return QCoreApplication::translate("SerialError", "odd parity");
        case 3:
            return QCoreApplication::translate("SerialError", "even parity");
        case 4:
            return QCoreApplication::translate("SerialError", "mark parity");
        case 5:
            return QCoreApplication::translate("SerialError", "space parity");
        default:
            return QCoreApplication::translate("SerialError", "parity number %1").arg(value);
        }
    case ComPortSetting::StopSize:
        switch (value) {
        case 1:
            return QCoreApplication::translate("SerialError", "1 stop bit");
        case 2:
            return QCoreApplication::translate("SerialError", "2 stop bits");
        case 3:
            return QCoreApplication::translate("SerialError", "1.5 stop bits");
        default:
            return QCoreApplication::translate("SerialError", "stop size number %1").arg(value);
        }
    }
    return {};
}

QString portsSentence(const QStringList& names)
{
    if (names.isEmpty())
        return QCoreApplication::translate("SerialError", "No serial ports were found on this computer; connect the "
                                                          "sensor and check that it appears.");
    return QCoreApplication::translate("SerialError", "Serial ports on this computer: %1.")
        .arg(names.join(QStringLiteral(", ")));
}

// Why a lock file is stale: "it is a folder", "process 4242 (sleep), which
// it names, does not have the port open".
QString staleLockWhy(const StaleLock& lock)
{
    switch (lock.what) {
    case StaleLock::What::Folder:
        return QCoreApplication::translate("SerialError", "it is a folder");
    case StaleLock::What::Link:
        return QCoreApplication::translate("SerialError", "it is a symbolic link");
    case StaleLock::What::NotAFile:
        return QCoreApplication::translate("SerialError", "it is no ordinary file");
    case StaleLock::What::NoProcessId:
        return QCoreApplication::translate("SerialError", "it holds no process number");
    case StaleLock::What::ProcessEnded:
        return QCoreApplication::translate("SerialError", "process %1, which it names, has ended").arg(lock.pid);
    case StaleLock::What::ProcessElsewhere:
        if (lock.program.isEmpty())
            return QCoreApplication::translate("SerialError",
                                               "process %1, which it names, does not have the port open")
                .arg(lock.pid);
        return QCoreApplication::translate("SerialError",
                                           "process %1 (%2), which it names, does not have the port open")
            .arg(lock.pid)
            .arg(lock.program);
    }
    return {};
}

// "host 192.168.1.20, port 2001"
QString serverWhere(const NetworkAddress& a)
{
    return QCoreApplication::translate("SerialError", "host %1, port %2").arg(a.host).arg(a.port);
}

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0);
}

// How the sentence begins before the reason: "Cannot open PORT: ",
// "Cannot connect to PORT: ", "Lost PORT: ", or none (the reason is the
// whole sentence).
enum class Lead { None, CannotOpen, CannotConnect, Lost };

Lead leadOf(const SerialError& e)
{
    switch (e.reason()) {
    case Reason::ServerNotReading:
        return e.kind() == SerialError::Kind::PortLost ? Lead::Lost : Lead::CannotOpen;
    case Reason::NoSuchDevice:
    case Reason::PermissionDenied:
    case Reason::Busy:
    case Reason::StaleLockInTheWay:
    case Reason::OpenFailed:
    case Reason::ClosedBeforeConfirming:
        return Lead::CannotOpen;
    case Reason::ConnectionRefused:
    case Reason::NoSuchHost:
    case Reason::NoAnswer:
    case Reason::ConnectFailed:
        return Lead::CannotConnect;
    case Reason::DeviceGone:
    case Reason::ServerClosed:
    case Reason::ConnectionBroken:
    case Reason::ComPortWithdrawn:
        return Lead::Lost;
    default:
        return Lead::None;
    }
}

// The reason of a failure to open or a loss, as it follows its lead.
QString reasonText(const SerialError& e, const QString& advice)
{
    const NetworkAddress net = e.port() ? e.port()->network() : NetworkAddress {};
    switch (e.reason()) {
    case Reason::NoSuchDevice:
        if (!e.ports())
            return QCoreApplication::translate("SerialError", "there is no such device. Check the port number and "
                                                              "that the sensor is plugged in.");
        return QCoreApplication::translate("SerialError", "there is no such device. %1 Check the port number and "
                                                          "that the sensor is plugged in.")
            .arg(portsSentence(*e.ports()));
    case Reason::PermissionDenied:
        if (e.detail().isEmpty() || e.detail() == u"root")
            return QCoreApplication::translate("SerialError",
                                               "permission denied. Ask an administrator to let your user use it "
                                               "(usually by adding you to the group \"dialout\"), then log out "
                                               "and in again.");
        return QCoreApplication::translate("SerialError",
                                           "permission denied. Your user must be in the group that owns the "
                                           "device, \"%1\": run \"sudo usermod -aG %1 $USER\", then log out and "
                                           "in again.")
            .arg(e.detail());
    case Reason::Busy:
        return QCoreApplication::translate("SerialError",
                                           "it is busy, %1. Close the other program that uses the port, then %2.")
            .arg(describeHolder(e.holder()), advice);
    case Reason::StaleLockInTheWay: {
        const StaleLock lock = e.staleLock().value_or(StaleLock {});
        return QCoreApplication::translate("SerialError",
                                           "its lock file %1 is stale (%2), and this user may not remove it. "
                                           "Remove it as its owner or as an administrator, then %3.")
            .arg(lock.path, staleLockWhy(lock), advice);
    }
    case Reason::OpenFailed:
        return QCoreApplication::translate("SerialError",
                                           "%1. Check that the device is connected and is a serial port.")
            .arg(e.detail().isEmpty() ? QCoreApplication::translate("SerialError", "the system gave no reason")
                                      : e.detail());
    case Reason::ClosedBeforeConfirming:
        return QCoreApplication::translate("SerialError",
                                           "the server at %1 ended the connection before it confirmed the line "
                                           "settings \"%2\"%3. Check that the server can open its serial device "
                                           "(another client may hold it), then %4.")
            .arg(serverWhere(net), e.typed(),
                 e.detail().isEmpty()
                     ? QString()
                     : QCoreApplication::translate("SerialError", " (it said: \"%1\")").arg(e.detail()),
                 advice);
    case Reason::ConnectionRefused:
        return QCoreApplication::translate("SerialError",
                                           "host %1 refused the connection on port %2, so nothing serves that "
                                           "port. Check that the serial device server runs and that the port "
                                           "number is right, then %3.")
            .arg(net.host)
            .arg(net.port)
            .arg(advice);
    case Reason::NoSuchHost:
        return QCoreApplication::translate("SerialError",
                                           "there is no host named \"%1\". Check the host name, then %2.")
            .arg(net.host, advice);
    case Reason::NoAnswer:
        return QCoreApplication::translate("SerialError",
                                           "host %1 did not answer on port %2 within %3 seconds. Check that the "
                                           "host is on and reachable and that no firewall drops the connection, "
                                           "then %4.")
            .arg(net.host)
            .arg(net.port)
            .arg(seconds(e.number()), advice);
    case Reason::ConnectFailed:
        return QCoreApplication::translate("SerialError", "%1. Check the network connection, then %2.")
            .arg(e.detail(), advice);
    case Reason::DeviceGone:
        return QCoreApplication::translate("SerialError",
                                           "the device went away or stopped answering%1. Check the cable or plug "
                                           "the device back in, then %2.")
            .arg(e.detail().isEmpty()
                     ? QString()
                     : QCoreApplication::translate("SerialError", " (the system says: %1)").arg(e.detail()),
                 advice);
    case Reason::ServerClosed:
        return QCoreApplication::translate("SerialError",
                                           "the server at %1 closed the connection. Check that the server and "
                                           "the device behind it still run, then %2.")
            .arg(serverWhere(net), advice);
    case Reason::ConnectionBroken:
        return QCoreApplication::translate("SerialError",
                                           "the connection to %1 failed (the system says: %2). Check the network "
                                           "and the server, then %3.")
            .arg(serverWhere(net), e.detail(), advice);
    case Reason::ComPortWithdrawn:
        return QCoreApplication::translate("SerialError",
                                           "the server at %1 turned off the COM port option of RFC 2217, so it no "
                                           "longer keeps the line settings. Check the server, then %2.")
            .arg(serverWhere(net), advice);
    case Reason::ServerNotReading:
        return QCoreApplication::translate("SerialError",
                                           "the server at %1 stopped reading what was sent to it (more than %2 "
                                           "KiB waited), so the connection was closed. Check the server, then %3.")
            .arg(serverWhere(net))
            .arg(e.number() / 1024)
            .arg(advice);
    default:
        return {};
    }
}

// A sentence of its own, for the reasons that have no lead.
QString wholeText(const SerialError& e, const QString& advice)
{
    const QString port = e.port() ? portDescription(*e.port()) : QString();
    const NetworkAddress net = e.port() ? e.port()->network() : NetworkAddress {};
    switch (e.reason()) {
    case Reason::NotAPortText:
    case Reason::PortNumberOutOfRange: {
        const QString why = e.reason() == Reason::NotAPortText
            ? QCoreApplication::translate("SerialError", "is neither a port number nor a device path")
            : QCoreApplication::translate("SerialError", "is out of range: port numbers go from 1 to %1")
                  .arg(SHRT_MAX);
        return QCoreApplication::translate("SerialError",
                                           "The port \"%1\" %2. Type the number of the serial port (1 for the "
                                           "first), a device path such as /dev/ttyUSB0 or a network port such as "
                                           "rfc2217://HOST:PORT.")
            .arg(e.typed(), why);
    }
    case Reason::BadNetworkAddress:
    case Reason::NetworkAddressWithMore:
    case Reason::NetworkAddressWithoutHost:
    case Reason::NetworkAddressWithoutPort: {
        QString why;
        if (e.reason() == Reason::BadNetworkAddress)
            why = QCoreApplication::translate("SerialError", "is not a valid network address");
        else if (e.reason() == Reason::NetworkAddressWithMore)
            why = QCoreApplication::translate("SerialError", "holds more than a host and a port");
        else if (e.reason() == Reason::NetworkAddressWithoutHost)
            why = QCoreApplication::translate("SerialError", "names no host");
        else
            why = QCoreApplication::translate("SerialError",
                                              "has no port number (1 to 65535) after the host and a colon");
        return QCoreApplication::translate("SerialError",
                                           "The port \"%1\" %2. Give a network port as tcp://HOST:PORT or "
                                           "rfc2217://HOST:PORT, for example rfc2217://192.168.1.20:2001.")
            .arg(e.typed(), why);
    }
    case Reason::PortNumberBelowOne:
        return QCoreApplication::translate("SerialError",
                                           "%1 is not a valid port number. Type the number of the serial port (1 "
                                           "for the first) or a device path such as /dev/ttyUSB0.")
            .arg(e.number());
    case Reason::NoDevicePath:
        return QCoreApplication::translate("SerialError",
                                           "No device path was given. Type a port number or a path such as "
                                           "/dev/ttyUSB0.");
    case Reason::SettingsFieldCount:
    case Reason::BadBaudRate:
    case Reason::BadParity:
    case Reason::BadDataBits:
    case Reason::BadStopBits:
    case Reason::OneAndHalfStopBits:
        return QCoreApplication::translate("SerialError", "Cannot use the line settings \"%1\": %2. %3")
            .arg(e.typed(), settingsWhy(e),
                 QCoreApplication::translate("SerialError", "Type them as baud rate, parity, data bits, stop bits, "
                                                            "for example 9600,n,8,1."));
    case Reason::DeviceRefusedSetting:
        return QCoreApplication::translate("SerialError",
                                           "%1 cannot run with the line settings \"%2\": it refused %3. Use "
                                           "settings that the device supports.")
            .arg(port, e.typed(), deviceSettingInWords(e.setting(), e.asked()));
    case Reason::ComPortRefused:
        return QCoreApplication::translate("SerialError",
                                           "%1 does not take line settings: the server at %2 refused the COM port "
                                           "option of RFC 2217. If the server passes the serial data through as it "
                                           "is, use %3 instead; otherwise turn RFC 2217 on at the server (for "
                                           "ser2net: accepter telnet(rfc2217),tcp,...), then %4.")
            .arg(port, serverWhere(net), net.asRaw().text(), advice);
    case Reason::ServerRefusedSetting:
        return QCoreApplication::translate("SerialError",
                                           "%1 cannot run with the line settings \"%2\": the server at %3 was "
                                           "asked for %4 and answered %5. Use settings that the device and the "
                                           "server support, then %6.")
            .arg(port, e.typed(), serverWhere(net), settingInWords(e.setting(), e.asked()),
                 settingInWords(e.setting(), e.answered()), advice);
    case Reason::SettingsNotConfirmed:
        return QCoreApplication::translate("SerialError",
                                           "%1 did not confirm the line settings \"%2\" within %3 seconds: the "
                                           "server at %4 may not speak RFC 2217. If it passes the serial data "
                                           "through as it is, use %5 instead; otherwise check the server, then "
                                           "%6.")
            .arg(port, e.typed(), seconds(e.number()), serverWhere(net), net.asRaw().text(), advice);
    case Reason::StaleLockRemoved: {
        const StaleLock lock = e.staleLock().value_or(StaleLock {});
        return QCoreApplication::translate("SerialError", "Removed the stale lock file %1 of %2: %3.")
            .arg(lock.path, port, staleLockWhy(lock));
    }
    case Reason::Unexpected:
        if (!e.detail().isEmpty())
            return e.detail();
        return QCoreApplication::translate("SerialError", "An unexpected internal error occurred.");
    default:
        return {};
    }
}

} // namespace

QString portDescription(const PortAddress& port)
{
    if (port.kind() == PortAddress::Kind::Number)
        return QCoreApplication::translate("SerialError", "port %1 (%2)").arg(port.number()).arg(port.device());
    return port.device();
}

QString serialErrorText(const SerialError& e, const QString& retryAdvice, SerialMessage as)
{
    const QString advice = retryAdvice.isEmpty() ? defaultAdvice() : retryAdvice;
    const QString port = e.port() ? portDescription(*e.port()) : QString();
    const Lead lead = leadOf(e);
    if (as == SerialMessage::Waiting) {
        // The device is missing: what the ports are does not matter while waiting.
        const QString reason = e.reason() == Reason::NoSuchDevice
            ? QCoreApplication::translate("SerialError", "no such device")
            : lead == Lead::None ? wholeText(e, advice) : reasonText(e, advice);
        return QCoreApplication::translate("SerialError", "waiting for %1: %2").arg(port, reason);
    }
    QString text;
    switch (lead) {
    case Lead::CannotOpen:
        text = QCoreApplication::translate("SerialError", "Cannot open %1: %2").arg(port, reasonText(e, advice));
        break;
    case Lead::CannotConnect:
        text = QCoreApplication::translate("SerialError", "Cannot connect to %1: %2").arg(port, reasonText(e, advice));
        break;
    case Lead::Lost:
        text = QCoreApplication::translate("SerialError", "Lost %1: %2").arg(port, reasonText(e, advice));
        break;
    case Lead::None:
        text = wholeText(e, advice);
        break;
    }
    if (const auto& still = e.stillReading())
        text = QCoreApplication::translate("SerialError", "%1 Reading goes on from %2 with the settings \"%3\".")
                   .arg(text, portDescription(still->port), still->settings);
    // A message is also written as a C string, in UTF-8: a NUL typed into a
    // quoted text would end it there, cutting off the reason and the advice,
    // and a lone surrogate has no spelling there ('?'). Both spellings say
    // the same.
    return QString::fromUtf8(text.replace(QChar(u'\0'), QChar::ReplacementCharacter).toUtf8());
}

bool SerialError::sameCauseAs(const SerialError& o) const
{
    return kind_ == o.kind_ && reason_ == o.reason_ && port_ == o.port_ && typed_ == o.typed_
        && detail_ == o.detail_ && number_ == o.number_ && holder_ == o.holder_ && staleLock_ == o.staleLock_
        && setting_ == o.setting_ && asked_ == o.asked_ && answered_ == o.answered_;
}

const char* SerialError::what() const noexcept
{
    if (what_.empty()) {
        try {
            what_ = serialErrorText(*this, {}).toStdString();
        } catch (...) {
            return "serial error";
        }
    }
    return what_.c_str();
}

} // namespace zelvitor
