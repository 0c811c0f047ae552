#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <stdexcept>

namespace zelvitor {

class NetworkPort;

// Everything the control cannot do reaches its caller as one of these, with a
// message that says what failed and what to do about it.
class SerialError : public std::runtime_error {
public:
    enum class Kind {
        NoSuchDevice,
        PermissionDenied,
        Busy,
        InvalidSettings,
        InvalidPortNumber,
        PortLost,
        Failed,
    };
    SerialError(Kind kind, const QString& message);
    Kind kind() const { return kind_; }
    QString message() const { return QString::fromStdString(what()); }

private:
    Kind kind_;
};

// What a new control, and a new window, start with.
inline const QString kDefaultSettingsText = QStringLiteral("9600,n,8,1");

struct LineSettings {
    qint32 baudRate = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    friend bool operator==(const LineSettings& a, const LineSettings& b)
    {
        return a.baudRate == b.baudRate && a.parity == b.parity && a.dataBits == b.dataBits
            && a.stopBits == b.stopBits;
    }
};

// Parses "baud,parity,data bits,stop bits" such as "9600,n,8,1". Blanks
// around a field are allowed. Throws SerialError (InvalidSettings) naming the
// bad field.
LineSettings parseLineSettings(QStringView text);

// The device a port number stands for: /dev/ttyS<n-1> on Linux, COMn on
// Windows. Throws SerialError (InvalidPortNumber) below 1.
QString deviceForPortNumber(std::int16_t number);

// The serial communications control. Its four properties are Settings,
// CommPort, PortOpen and Input; received data is announced by dataArrived()
// and taken with input(). The port is closed when the control is created and
// when it is destroyed.
class CommControl : public QObject {
    Q_OBJECT
public:
    explicit CommControl(QObject* parent = nullptr);
    ~CommControl() override;

    // Checked at once; applied at once when the port is open, else on opening.
    void setSettings(const QString& text);
    QString settings() const { return settingsText_; }

    // Choosing another port while one is open closes the open one; the next
    // setPortOpen(true) opens the new one.
    void setCommPort(std::int16_t number);
    std::int16_t commPort() const { return commPort_; }
    // Names the device directly instead of by number (USB adapters,
    // pseudo-terminals).
    void setDevicePath(const QString& path);
    QString deviceName() const { return device_; }
    // A serial port on the network instead: "tcp://HOST:PORT" (a raw stream
    // from a serial device server) or "rfc2217://HOST:PORT" (the line
    // settings go to the server, which must confirm them). Opening it returns
    // at once; a connection that cannot be made, settings the server refuses
    // and the end of the connection all come as portLost(). See netport.h.
    void setNetworkAddress(const QString& text);
    bool isNetworkPort() const { return network_; }
    // Whether the last portLost() came from a network port that could not be
    // opened (no connection, settings refused) rather than from a loss.
    bool lostWhileOpening() const { return lostWhileOpening_; }

    // Opening flushes whatever the device sent before. Opening an open port
    // and closing a closed one do nothing.
    void setPortOpen(bool open);
    bool portOpen() const;

    // Every byte received and not yet taken, one character per byte.
    QString input();

    // How the port is named in messages: "port 2 (/dev/ttyS1)" or the path.
    QString portDescription() const;

    // What the user does to try again, as messages end: "press Open again"
    // in the window (the default), "run the command again" in a terminal.
    void setRetryAdvice(const QString& advice) { retryAdvice_ = advice; }
    QString retryAdvice() const { return retryAdvice_; }

signals:
    void dataArrived();
    // The open port failed under us (device pulled out, other side hung up,
    // or a network port's connection failed or ended). The port is already
    // closed when this is emitted, once per loss.
    void portLost(const QString& message);

private:
    void onError(QSerialPort::SerialPortError error);
    void applySettings(const LineSettings& settings, const QString& text);
    // Makes `device` the one to open; a different one closes the open port.
    void selectDevice(const QString& device, bool numbered);
    SerialError openError() const;
    void onNetworkLost(const QString& message, bool opening);
    // The port is held by another program; says which where that can be told.
    SerialError busyError() const;

    QSerialPort port_ {this};
    QByteArray leftover_;
    QString settingsText_ = kDefaultSettingsText;
    LineSettings settings_;
    std::int16_t commPort_ = 1;
    QString device_;
    bool numbered_ = true;
    QString retryAdvice_; // "press Open again" unless set
    // The network port, made on first use; in use while network_ is set.
    NetworkPort* net_ = nullptr;
    bool network_ = false;
    bool lostWhileOpening_ = false;
    // Reads in a row that found nothing although the line was up.
    int emptyReads_ = 0;
    static constexpr int kMaxEmptyReads = 1000;
};

} // namespace zelvitor
