#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <cstdint>

namespace zelvitor {

// What a new window puts in its port box.
inline const QString kDefaultPortText = QStringLiteral("2");

// A serial port on the network: a raw TCP stream (tcp://HOST:PORT) such as a
// serial device server passes through, or a Telnet connection that takes the
// line settings (rfc2217://HOST:PORT).
struct NetworkAddress {
    enum class Protocol { Raw, Rfc2217 };
    Protocol protocol = Protocol::Raw;
    QString host;
    quint16 port = 0;

    // The address as the user gives it; an IPv6 host in brackets.
    QString text() const;
    // The same host and port as a raw stream.
    NetworkAddress asRaw() const { return {Protocol::Raw, host, port}; }

    friend bool operator==(const NetworkAddress& a, const NetworkAddress& b)
    {
        return a.protocol == b.protocol && a.host == b.host && a.port == b.port;
    }
    friend bool operator!=(const NetworkAddress& a, const NetworkAddress& b) { return !(a == b); }
};

// The device a port number stands for: /dev/ttyS<n-1> on Linux, COMn on
// Windows. Throws SerialError (InvalidPortNumber) below 1.
QString deviceForPortNumber(std::int16_t number);

// Which port to open: a port number (1 is the first serial port), a device
// path, or a network address. The port text the user types is read into one
// of these once, here; everything after works on what it found.
class PortAddress {
public:
    enum class Kind { Number, DevicePath, Network };

    // Port 1, the control's first.
    PortAddress();
    // Throw SerialError (InvalidPortNumber) for a number below 1 or an empty path.
    static PortAddress fromNumber(std::int16_t number);
    static PortAddress fromDevicePath(const QString& path);
    static PortAddress fromNetwork(const NetworkAddress& address);

    // Reads a port text as typed:
    // - "/..." (after blanks) is a device path, the blanks dropped;
    // - "tcp://HOST:PORT" or "rfc2217://HOST:PORT" (any case, blanks
    //   around) is a network port;
    // - on Windows, "COM3" or "\\.\COM3" (any case) is port number 3;
    // - anything else is a port number: the numeric prefix parse rounded to
    //   a 16-bit whole number (" 3" gives 3, "2.5" gives 2, "3.5" gives 4).
    // Throws SerialError (InvalidPortNumber), quoting the text, for a number
    // that does not fit or is below 1, a text that is no number ("COM3"
    // elsewhere, the empty text) and a network address that is not exactly
    // SCHEME://HOST:PORT.
    static PortAddress parse(QStringView text);

    Kind kind() const { return kind_; }
    bool isNetwork() const { return kind_ == Kind::Network; }
    // The port number; 0 unless kind() is Number.
    std::int16_t number() const { return number_; }
    // The device to open: /dev/ttyS1 for port 2, the path, or the network
    // address as text.
    QString device() const { return device_; }
    // The network address; empty unless kind() is Network.
    NetworkAddress network() const { return network_; }

    friend bool operator==(const PortAddress& a, const PortAddress& b)
    {
        return a.kind_ == b.kind_ && a.number_ == b.number_ && a.device_ == b.device_ && a.network_ == b.network_;
    }
    friend bool operator!=(const PortAddress& a, const PortAddress& b) { return !(a == b); }

private:
    Kind kind_ = Kind::Number;
    std::int16_t number_ = 1;
    QString device_;
    NetworkAddress network_;
};

} // namespace zelvitor
