// A serial port on the Win32 communications API, for the Windows build, which
// has no Qt SerialPort. It has the part of QSerialPort the communications
// control uses, under the same names, with the same enum values and the same
// meaning; see serialport.h for which of the two a build uses.
// Uses QtCore only (QWinEventNotifier). Its whole body is Windows only.
#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>
#include <QObject>
#include <QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QWinEventNotifier;
QT_END_NAMESPACE

namespace zelvitor {

// Reads all the time while open: one overlapped read at a time, of what the
// device holds or else of one byte, whose end the event loop is told of, so
// an idle port costs nothing. What came waits for readAll(), announced by
// readyRead().
//
// A read that fails while the port is open (device unplugged, the other end
// gone) is a loss: errorOccurred(ResourceError) comes once, the port stays
// open with what came before, and reading stops until it is closed and
// opened again. Reads that keep ending at once with nothing, as on a device
// at its end of file, are such a loss too.
//
// As QSerialPort does, every error that is set is emitted by errorOccurred(),
// NoError (from clearError() and open()) included.
class WinSerialPort : public QObject {
    Q_OBJECT
public:
    enum Direction { Input = 1, Output = 2, AllDirections = Input | Output };
    Q_FLAG(Direction)
    Q_DECLARE_FLAGS(Directions, Direction)

    enum DataBits { Data5 = 5, Data6 = 6, Data7 = 7, Data8 = 8 };
    Q_ENUM(DataBits)

    enum Parity { NoParity = 0, EvenParity = 2, OddParity = 3, SpaceParity = 4, MarkParity = 5 };
    Q_ENUM(Parity)

    enum StopBits { OneStop = 1, OneAndHalfStop = 3, TwoStop = 2 };
    Q_ENUM(StopBits)

    enum FlowControl { NoFlowControl, HardwareControl, SoftwareControl };
    Q_ENUM(FlowControl)

    enum SerialPortError {
        NoError,
        DeviceNotFoundError,
        PermissionError,
        OpenError,
        WriteError,
        ReadError,
        ResourceError,
        UnsupportedOperationError,
        UnknownError,
        TimeoutError,
        NotOpenError
    };
    Q_ENUM(SerialPortError)

    // A read that finds nothing ends after this long and the next one starts
    // (on Windows: Wine lets it wait).
    static constexpr unsigned long kReadTimeoutMs = 10000;
    // This many reads in a row that end with nothing well before that time
    // are a loss.
    static constexpr int kMaxQuickEmptyReads = 20;

    explicit WinSerialPort(QObject* parent = nullptr);
    ~WinSerialPort() override;

    // "COM5" is opened as \\.\COM5 (so COM10 and above work); a name that
    // already starts with \\.\ is used as it is. Takes effect at the next open.
    void setPortName(const QString& name);
    QString portName() const { return name_; }

    // ReadOnly, WriteOnly or ReadWrite: the port is always opened for both,
    // and read. Applies the settings kept, then starts reading.
    bool open(QIODevice::OpenMode mode);
    bool isOpen() const;
    // Stops reading and closes, without a signal. What came and was not
    // taken is dropped.
    void close();

    // When the port is open these apply at once and return false, with
    // UnsupportedOperationError, when the device refuses; when it is closed
    // they are kept for the next open.
    bool setBaudRate(qint32 baudRate, Directions directions = AllDirections);
    bool setParity(Parity parity);
    bool setDataBits(DataBits dataBits);
    bool setStopBits(StopBits stopBits);
    bool setFlowControl(FlowControl flowControl);
    qint32 baudRate() const { return settings_.baudRate; }
    Parity parity() const { return settings_.parity; }
    DataBits dataBits() const { return settings_.dataBits; }
    StopBits stopBits() const { return settings_.stopBits; }
    FlowControl flowControl() const { return settings_.flowControl; }

    // Input: drops what came and was not taken, and what the device holds.
    // Output: drops what the device has yet to send.
    bool clear(Directions directions = AllDirections);

    // Every byte that came and was not taken yet.
    QByteArray readAll();

    SerialPortError error() const { return error_; }
    // The system's own words for the last error.
    QString errorString() const { return errorString_; }
    void clearError();

signals:
    void readyRead();
    void errorOccurred(zelvitor::WinSerialPort::SerialPortError error);

private:
    struct Settings {
        qint32 baudRate = 9600;
        Parity parity = NoParity;
        DataBits dataBits = Data8;
        StopBits stopBits = OneStop;
        FlowControl flowControl = NoFlowControl;
    };
    struct Io;

    // Applies wanted (when open) and keeps it.
    // The kept settings with one of them changed, applied when open; kept
    // only when the device takes them.
    template <typename T>
    bool change(T Settings::*field, T value)
    {
        Settings wanted = settings_;
        wanted.*field = value;
        return change(wanted);
    }
    bool change(const Settings& wanted);
    // These return 0, or the system's error code.
    unsigned long applySettings(const Settings& settings);
    unsigned long startRead();
    void cancelRead();
    void onReadDone();
    void lose(unsigned long systemError);
    void setError(SerialPortError error, const QString& words);
    void setSystemError(SerialPortError error, unsigned long systemError);

    QString name_;
    Settings settings_;
    std::unique_ptr<Io> io_;
    QWinEventNotifier* notifier_ = nullptr;
    QByteArray received_;
    QElapsedTimer readStarted_;
    bool reading_ = false;
    // The loss was reported; nothing is read until the port is opened again.
    bool lost_ = false;
    int quickEmptyReads_ = 0;
    SerialPortError error_ = NoError;
    QString errorString_ = QStringLiteral("Unknown error");
};

Q_DECLARE_OPERATORS_FOR_FLAGS(WinSerialPort::Directions)

} // namespace zelvitor

#endif // Q_OS_WIN
