#pragma once

#include "portaddress.h"
#include "portlock.h"
#include "rfc2217.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <string>

namespace zelvitor {

// What the serial link could not do, as facts: the kind of failure (which
// decides whether it is worth waiting out), the exact reason, the port it
// concerns and whatever a message needs to say it. The sentence is made
// where it is shown, by serialErrorText(), with the advice of whoever shows it.
class SerialError : public std::exception {
public:
    enum class Kind {
        NoSuchDevice,
        PermissionDenied,
        Busy,
        Unreachable, // a network port's server cannot be reached now, or cannot serve it now
        InvalidSettings,
        InvalidPortNumber,
        PortLost,
        Failed,
        // No failure: something about the port worth saying once, which
        // did not stop it opening.
        Notice,
    };
    // The details each reason has are named after it.
    enum class Reason {
        // The port text (typed()): neither a number nor a device path, a
        // number outside 1 to 32767, or a network address that is not
        // SCHEME://HOST:PORT.
        NotAPortText,
        PortNumberOutOfRange,
        BadNetworkAddress,
        NetworkAddressWithMore,
        NetworkAddressWithoutHost,
        NetworkAddressWithoutPort,
        // A port number below 1 (number()); an empty device path.
        PortNumberBelowOne,
        NoDevicePath,
        // The line settings text (typed()), with its bad field (detail())
        // or, for the count, how many fields it has (number()).
        SettingsFieldCount,
        BadBaudRate,
        BadParity,
        BadDataBits,
        BadStopBits,
        OneAndHalfStopBits,
        // Opening a device: no such device (ports(): the serial ports there
        // are, when they were looked up); permission denied (detail(): the
        // group that owns the device, empty when it is root's); busy
        // (holder()); a stale lock file in the way that this user may not
        // remove (staleLock()); failed otherwise (detail(): the system's
        // words, empty when it gave none); the settings typed() refused
        // (setting(), asked()).
        NoSuchDevice,
        PermissionDenied,
        Busy,
        StaleLockInTheWay,
        OpenFailed,
        DeviceRefusedSetting,
        // A notice on opening a device: its stale lock file was removed
        // (staleLock()).
        StaleLockRemoved,
        // Opening a network port: refused, no such host, no answer within
        // number() ms, or another failure to connect (detail(): the system's
        // words); the server refused the COM port option, answered a setting
        // of typed() with another value (setting(), asked(), answered()),
        // did not confirm typed() within number() ms, or hung up before it
        // confirmed typed() (detail(): its last line of text, if any).
        ConnectionRefused,
        NoSuchHost,
        NoAnswer,
        ConnectFailed,
        ComPortRefused,
        ServerRefusedSetting,
        SettingsNotConfirmed,
        ClosedBeforeConfirming,
        // Losing an open port: the device went away (detail(): the system's
        // words, if it gave any to the control's own call), the server
        // closed the connection, the connection failed (detail(): the
        // system's words), or the server turned the COM port option off.
        DeviceGone,
        ServerClosed,
        ConnectionBroken,
        ComPortWithdrawn,
        // The server left more than number() bytes of what was sent to it
        // unread, and was dropped: a loss (PortLost) or, before its port
        // was ready, a failure to open it.
        ServerNotReading,
        // Anything else (detail(): what was said about it, if anything).
        Unexpected,
    };

    SerialError() : SerialError(Kind::Failed, Reason::Unexpected) {}
    SerialError(Kind kind, Reason reason) : kind_(kind), reason_(reason) {}

    Kind kind() const { return kind_; }
    Reason reason() const { return reason_; }
    // The port concerned, if it is known.
    const std::optional<PortAddress>& port() const { return port_; }
    const QString& typed() const { return typed_; }
    const QString& detail() const { return detail_; }
    qint64 number() const { return number_; }
    const std::optional<QStringList>& ports() const { return ports_; }
    const std::optional<PortHolder>& holder() const { return holder_; }
    const std::optional<StaleLock>& staleLock() const { return staleLock_; }
    ComPortSetting setting() const { return setting_; }
    quint32 asked() const { return asked_; }
    quint32 answered() const { return answered_; }
    // When the port that was open before goes on reading after this failure:
    // which port, and with which settings.
    struct StillReading {
        PortAddress port;
        QString settings;
    };
    const std::optional<StillReading>& stillReading() const { return stillReading_; }

    SerialError& on(const PortAddress& port) { return set(port_, port); }
    SerialError& withTyped(const QString& text) { return set(typed_, text); }
    SerialError& withDetail(const QString& detail) { return set(detail_, detail); }
    SerialError& withNumber(qint64 number) { return set(number_, number); }
    SerialError& withPorts(const QStringList& ports) { return set(ports_, ports); }
    SerialError& withHolder(const std::optional<PortHolder>& holder) { return set(holder_, holder); }
    SerialError& withStaleLock(const StaleLock& lock) { return set(staleLock_, lock); }
    SerialError& withSetting(ComPortSetting setting, quint32 asked, quint32 answered = 0)
    {
        setting_ = setting;
        asked_ = asked;
        return set(answered_, answered);
    }
    SerialError& withStillReading(const PortAddress& port, const QString& settings)
    {
        return set(stillReading_, StillReading {port, settings});
    }

    // Whether `other` has the same cause: the same kind, reason, port and
    // details, whatever else was looked up around it (the list of ports).
    bool sameCauseAs(const SerialError& other) const;

    // The message with the advice "try again", for whoever reads a C
    // string (a NUL in a typed text does not cut it short).
    const char* what() const noexcept override;

private:
    template <typename T, typename V>
    SerialError& set(T& field, V&& value)
    {
        field = std::forward<V>(value);
        what_.clear();
        return *this;
    }

    Kind kind_;
    Reason reason_;
    std::optional<PortAddress> port_;
    QString typed_;
    QString detail_;
    qint64 number_ = 0;
    std::optional<QStringList> ports_;
    std::optional<PortHolder> holder_;
    std::optional<StaleLock> staleLock_;
    ComPortSetting setting_ = ComPortSetting::BaudRate;
    quint32 asked_ = 0;
    quint32 answered_ = 0;
    std::optional<StillReading> stillReading_;
    mutable std::string what_;
};

// How a message frames an error: as it happened ("Cannot open /dev/ttyUSB0:
// it is busy, ...") or while the port is waited for ("waiting for
// /dev/ttyUSB0: it is busy, ...").
enum class SerialMessage { Failure, Waiting };

// The one sentence for an error, in the user's language, ending where it
// has one with `retryAdvice`: what the user does to try again ("press Open
// again", "run the command again", "reading resumes by itself"). Without
// advice it says "try again".
QString serialErrorText(const SerialError& error, const QString& retryAdvice,
                        SerialMessage as = SerialMessage::Failure);

// How messages name a port: "port 2 (/dev/ttyS1)", the device path, or the
// network address.
QString portDescription(const PortAddress& port);

} // namespace zelvitor

Q_DECLARE_METATYPE(zelvitor::SerialError)
