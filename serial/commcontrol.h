#pragma once

#include "portaddress.h"
#include "serialerror.h"
#include "serialport.h"

#include <QObject>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace zelvitor {

class NetworkPort;

// What a new control, and a new window, start with.
inline const QString kDefaultSettingsText = QStringLiteral("9600,n,8,1");

struct LineSettings {
    qint32 baudRate = 9600;
    SerialPort::Parity parity = SerialPort::NoParity;
    SerialPort::DataBits dataBits = SerialPort::Data8;
    SerialPort::StopBits stopBits = SerialPort::OneStop;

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

// The serial communications control. Its four properties are Settings,
// CommPort, PortOpen and Input; received data is announced by dataArrived()
// and taken with input(). The port is closed when the control is created and
// when it is destroyed. What it cannot do it throws, or signals, as a
// SerialError: facts, not sentences.
class CommControl : public QObject {
    Q_OBJECT
public:
    explicit CommControl(QObject* parent = nullptr);
    ~CommControl() override;

    // Checked at once; applied at once when the port is open, else on opening.
    void setSettings(const QString& text);
    QString settings() const { return settingsText_; }

    // Which port to open. Choosing another port while one is open closes the
    // open one; the next setPortOpen(true) opens the new one.
    void setPort(const PortAddress& port);
    PortAddress port() const { return address_; }
    // The same by number (CommPort), by device path (USB adapters,
    // pseudo-terminals) or by network address.
    void setCommPort(std::int16_t number) { setPort(PortAddress::fromNumber(number)); }
    std::int16_t commPort() const { return commPort_; }
    void setDevicePath(const QString& path) { setPort(PortAddress::fromDevicePath(path)); }
    // A serial port on the network (see netport.h): opening it returns at
    // once; ready() or openFailed() tell how the connecting ended.
    void setNetworkAddress(const NetworkAddress& address) { setPort(PortAddress::fromNetwork(address)); }
    bool isNetworkPort() const { return address_.isNetwork(); }
    // The device or network address of the port.
    QString deviceName() const { return address_.device(); }

    // Opening flushes whatever the device sent before. Opening an open port
    // and closing a closed one do nothing.
    void setPortOpen(bool open);
    // Open, or for a network port, being opened.
    bool portOpen() const;
    // Open and usable: a network port connected and, for RFC 2217, its
    // settings confirmed; any other port as soon as it is open.
    bool portReady() const;

    // Every byte received and not yet taken, one character per byte.
    QString input();

signals:
    void dataArrived();
    // A network port is connected and, for RFC 2217, its settings confirmed.
    void ready();
    // A network port could not be opened after all (no connection, settings
    // refused or not confirmed); it is closed when this is emitted.
    void openFailed(const zelvitor::SerialError& error);
    // The port failed under us after it was ready (device pulled out, other
    // side hung up, a network port's connection ended). The port is already
    // closed when this is emitted, once per loss.
    void portLost(const zelvitor::SerialError& error);
    // Something about the port worth saying that did not stop it opening (a
    // stale lock file removed, other than one a program that ended left
    // behind), as a SerialError of kind Notice; each cause once, however
    // often it is met again.
    void warning(const zelvitor::SerialError& notice);

private:
    void onError(SerialPort::SerialPortError error);
    void applySettings(const LineSettings& settings, const QString& text);
    SerialError openError() const;
    // The port is held by another program; says which where that can be told.
    SerialError busyError() const;
    // Before the device is opened: throws when its lock file stands for a
    // program using it, or is stale and may not be removed; removes a stale
    // one, saying so.
    void checkLockFile(const QString& device);
    NetworkPort* networkPort();

    SerialPort port_ {this};
    QByteArray leftover_;
    QString settingsText_ = kDefaultSettingsText;
    LineSettings settings_;
    PortAddress address_;
    std::int16_t commPort_ = 1;
    std::optional<SerialError> lastNotice_;
    // The network port, made on first use; in use while address_ is a network one.
    NetworkPort* net_ = nullptr;
    // Reads in a row that found nothing although the line was up.
    int emptyReads_ = 0;
    static constexpr int kMaxEmptyReads = 1000;
};

} // namespace zelvitor
