#include "winserialport.h"

#ifdef Q_OS_WIN

#include <QWinEventNotifier>

#include <windows.h>

namespace zelvitor {

namespace {

constexpr DWORD kReadChunk = 4096;

QString systemWords(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString words = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    LocalFree(text);
    return words.isEmpty() ? QStringLiteral("System error %1").arg(code) : words;
}

WinSerialPort::SerialPortError openErrorFor(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return WinSerialPort::DeviceNotFoundError;
    // A port another program holds is refused as access denied.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return WinSerialPort::PermissionError;
    default:
        return WinSerialPort::OpenError;
    }
}

} // namespace

struct WinSerialPort::Io {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Signalled when the read under way ends; the notifier watches it.
    HANDLE readDone = nullptr;
    OVERLAPPED read {};
    char buffer[kReadChunk];
};

WinSerialPort::WinSerialPort(QObject* parent)
    : QObject(parent)
    , io_(std::make_unique<Io>())
{
    io_->readDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    notifier_ = new QWinEventNotifier(io_->readDone, this);
    notifier_->setEnabled(false);
    connect(notifier_, &QWinEventNotifier::activated, this, &WinSerialPort::onReadDone);
}

WinSerialPort::~WinSerialPort()
{
    if (isOpen())
        close();
    notifier_->setEnabled(false);
    if (io_->readDone)
        CloseHandle(io_->readDone);
}

void WinSerialPort::setPortName(const QString& name)
{
    name_ = name;
}

bool WinSerialPort::isOpen() const
{
    return io_->handle != INVALID_HANDLE_VALUE;
}

bool WinSerialPort::open(QIODevice::OpenMode mode)
{
    if (isOpen()) {
        setError(OpenError, QStringLiteral("Device is already open"));
        return false;
    }
    constexpr QIODevice::OpenMode unsupported =
        QIODevice::Append | QIODevice::Truncate | QIODevice::Text | QIODevice::Unbuffered;
    if ((mode & unsupported) || !(mode & QIODevice::ReadWrite)) {
        setError(UnsupportedOperationError, QStringLiteral("Unsupported open mode"));
        return false;
    }
    if (!io_->readDone) {
        setSystemError(ResourceError, GetLastError());
        return false;
    }
    clearError();

    const QString prefix = QStringLiteral("\\\\.\\");
    const QString path = name_.startsWith(prefix) ? name_ : prefix + name_;
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
        nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        setSystemError(openErrorFor(code), code);
        return false;
    }
    io_->handle = handle;
    lost_ = false;
    quickEmptyReads_ = 0;
    received_.clear();

    const auto fail = [this](SerialPortError error, DWORD code) {
        CloseHandle(io_->handle);
        io_->handle = INVALID_HANDLE_VALUE;
        setSystemError(error, code);
        return false;
    };
    if (const DWORD code = applySettings(settings_))
        return fail(UnsupportedOperationError, code);
    // A read ends as soon as a byte is there, or with nothing after the
    // timeout. (Wine keeps to neither, see startRead().)
    COMMTIMEOUTS timeouts {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kReadTimeoutMs;
    if (!SetCommTimeouts(handle, &timeouts))
        return fail(OpenError, GetLastError());
    if (const DWORD code = startRead())
        return fail(OpenError, code);
    notifier_->setEnabled(true);
    return true;
}

void WinSerialPort::close()
{
    if (!isOpen()) {
        setError(NotOpenError, QStringLiteral("Device is not open"));
        return;
    }
    cancelRead();
    notifier_->setEnabled(false);
    CloseHandle(io_->handle);
    io_->handle = INVALID_HANDLE_VALUE;
    received_.clear();
    lost_ = false;
}

bool WinSerialPort::setBaudRate(qint32 baudRate, Directions directions)
{
    // One rate for both directions is all Windows has.
    if (directions != AllDirections) {
        setError(UnsupportedOperationError, QStringLiteral("Unsupported operation"));
        return false;
    }
    return change(&Settings::baudRate, baudRate);
}

bool WinSerialPort::setParity(Parity parity)
{
    return change(&Settings::parity, parity);
}

bool WinSerialPort::setDataBits(DataBits dataBits)
{
    return change(&Settings::dataBits, dataBits);
}

bool WinSerialPort::setStopBits(StopBits stopBits)
{
    return change(&Settings::stopBits, stopBits);
}

bool WinSerialPort::setFlowControl(FlowControl flowControl)
{
    return change(&Settings::flowControl, flowControl);
}

bool WinSerialPort::change(const Settings& wanted)
{
    if (isOpen()) {
        if (const DWORD code = applySettings(wanted)) {
            setSystemError(UnsupportedOperationError, code);
            return false;
        }
    }
    settings_ = wanted;
    return true;
}

unsigned long WinSerialPort::applySettings(const Settings& s)
{
    // All of them, from what is kept here: a device may read back what it
    // was not given (Wine on a pseudo-terminal gives an undefined parity).
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(io_->handle, &dcb))
        return GetLastError();

    dcb.BaudRate = DWORD(s.baudRate);
    dcb.ByteSize = BYTE(s.dataBits);
    dcb.fParity = s.parity != NoParity;
    switch (s.parity) {
    case NoParity: dcb.Parity = NOPARITY; break;
    case EvenParity: dcb.Parity = EVENPARITY; break;
    case OddParity: dcb.Parity = ODDPARITY; break;
    case SpaceParity: dcb.Parity = SPACEPARITY; break;
    case MarkParity: dcb.Parity = MARKPARITY; break;
    }
    switch (s.stopBits) {
    case OneStop: dcb.StopBits = ONESTOPBIT; break;
    case OneAndHalfStop: dcb.StopBits = ONE5STOPBITS; break;
    case TwoStop: dcb.StopBits = TWOSTOPBITS; break;
    }

    // Every byte as it came; an error on the line does not stop reading.
    dcb.fBinary = TRUE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    // DTR and RTS up, as a port opened on Unix has them: some sensors take
    // their power from them.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    switch (s.flowControl) {
    case NoFlowControl:
        break;
    case HardwareControl:
        dcb.fOutxCtsFlow = TRUE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        break;
    case SoftwareControl:
        dcb.fOutX = TRUE;
        dcb.fInX = TRUE;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        break;
    }
    if (!SetCommState(io_->handle, &dcb))
        return GetLastError();
    // A device that takes a setting without a word but keeps another one
    // has refused it (Wine on a pseudo-terminal makes 12345 baud 38400 and
    // keeps no parity).
    DCB kept {};
    kept.DCBlength = sizeof kept;
    if (!GetCommState(io_->handle, &kept))
        return GetLastError();
    if (kept.BaudRate != dcb.BaudRate || kept.ByteSize != dcb.ByteSize || kept.Parity != dcb.Parity
        || kept.StopBits != dcb.StopBits)
        return ERROR_INVALID_PARAMETER;
    return 0;
}

bool WinSerialPort::clear(Directions directions)
{
    if (!isOpen()) {
        setError(NotOpenError, QStringLiteral("Device is not open"));
        return false;
    }
    DWORD flags = 0;
    if (directions & Input) {
        // What the read under way got is dropped with the rest.
        cancelRead();
        received_.clear();
        flags |= PURGE_RXABORT | PURGE_RXCLEAR;
    }
    if (directions & Output)
        flags |= PURGE_TXABORT | PURGE_TXCLEAR;
    const DWORD purged = PurgeComm(io_->handle, flags) ? 0 : GetLastError();
    if ((directions & Input) && !lost_) {
        if (const DWORD code = startRead())
            lose(code);
    }
    if (purged) {
        setSystemError(UnknownError, purged);
        return false;
    }
    return true;
}

QByteArray WinSerialPort::readAll()
{
    QByteArray bytes;
    bytes.swap(received_);
    return bytes;
}

void WinSerialPort::clearError()
{
    setError(NoError, QStringLiteral("No error"));
}

unsigned long WinSerialPort::startRead()
{
    // What the device holds, or else one byte: Wine ends an overlapped read
    // only when it has all it asked for, whatever the timeouts say, so
    // asking for more than is there would wait for the rest.
    DWORD wanted = 1;
    DWORD errors = 0;
    COMSTAT status {};
    if (ClearCommError(io_->handle, &errors, &status) && status.cbInQue > 0)
        wanted = qMin(status.cbInQue, kReadChunk);

    io_->read = OVERLAPPED {};
    io_->read.hEvent = io_->readDone;
    readStarted_.start();
    // Done at once or not, the end of the read is signalled by its event.
    if (!ReadFile(io_->handle, io_->buffer, wanted, nullptr, &io_->read)) {
        const DWORD code = GetLastError();
        if (code != ERROR_IO_PENDING)
            return code;
    }
    reading_ = true;
    return 0;
}

void WinSerialPort::cancelRead()
{
    if (!reading_)
        return;
    CancelIoEx(io_->handle, &io_->read);
    DWORD got = 0;
    GetOverlappedResult(io_->handle, &io_->read, &got, TRUE);
    reading_ = false;
    // The notifier must not take the ended read for a new one.
    ResetEvent(io_->readDone);
}

void WinSerialPort::onReadDone()
{
    // The read whose end this was told of was cancelled and waited for.
    if (!reading_)
        return;
    DWORD got = 0;
    if (!GetOverlappedResult(io_->handle, &io_->read, &got, FALSE)) {
        const DWORD code = GetLastError();
        // Told of an earlier read's end while a new one is under way.
        if (code == ERROR_IO_INCOMPLETE)
            return;
        reading_ = false;
        lose(code);
        return;
    }
    reading_ = false;

    if (got > 0) {
        quickEmptyReads_ = 0;
        received_.append(io_->buffer, int(got));
        emit readyRead();
        // A slot may have closed the port, or cleared it and so read again.
        if (!isOpen() || reading_ || lost_)
            return;
    } else if (readStarted_.elapsed() < qint64(kReadTimeoutMs / 2)) {
        // Nothing, long before the timeout: a device at its end of file
        // does so for ever.
        if (++quickEmptyReads_ >= kMaxQuickEmptyReads) {
            lose(ERROR_HANDLE_EOF);
            return;
        }
    } else {
        quickEmptyReads_ = 0;
    }
    if (const DWORD code = startRead())
        lose(code);
}

void WinSerialPort::lose(unsigned long systemError)
{
    lost_ = true;
    notifier_->setEnabled(false);
    ResetEvent(io_->readDone);
    setSystemError(ResourceError, systemError);
}

void WinSerialPort::setError(SerialPortError error, const QString& words)
{
    error_ = error;
    errorString_ = words;
    emit errorOccurred(error);
}

void WinSerialPort::setSystemError(SerialPortError error, unsigned long systemError)
{
    setError(error, systemWords(systemError));
}

} // namespace zelvitor

#endif // Q_OS_WIN
