#include "netport.h"

namespace zelvitor {

ComPortSettings comPortSettings(const LineSettings& s)
{
    ComPortSettings wire;
    wire.baudRate = quint32(s.baudRate);
    wire.dataSize = quint8(s.dataBits);
    switch (s.parity) {
    case SerialPort::NoParity:
        wire.parity = 1;
        break;
    case SerialPort::OddParity:
        wire.parity = 2;
        break;
    case SerialPort::EvenParity:
        wire.parity = 3;
        break;
    case SerialPort::MarkParity:
        wire.parity = 4;
        break;
    case SerialPort::SpaceParity:
        wire.parity = 5;
        break;
    }
    switch (s.stopBits) {
    case SerialPort::OneStop:
        wire.stopSize = 1;
        break;
    case SerialPort::TwoStop:
        wire.stopSize = 2;
        break;
    case SerialPort::OneAndHalfStop:
        wire.stopSize = 3;
        break;
    }
    return wire;
}

NetworkPort::NetworkPort(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<zelvitor::SerialError>();
    socket_.setObjectName(QStringLiteral("networkSocket"));
    // The rest stays with the system, which slows the server down, until
    // this chunk is taken.
    socket_.setReadBufferSize(kReadChunk);
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer); // a coarse one may end the wait 5 % early
    connect(&deadline_, &QTimer::timeout, this, &NetworkPort::onDeadline);
    connect(&socket_, &QTcpSocket::connected, this, &NetworkPort::onConnected);
    connect(&socket_, &QTcpSocket::readyRead, this, &NetworkPort::onReadyRead);
    connect(&socket_, &QTcpSocket::errorOccurred, this, &NetworkPort::onSocketError);
    connect(&socket_, &QTcpSocket::disconnected, this, &NetworkPort::onDisconnected);
}

NetworkPort::~NetworkPort()
{
    socket_.disconnect(this);
    socket_.abort();
}

void NetworkPort::setAddress(const NetworkAddress& address)
{
    address_ = address;
}

void NetworkPort::setTimeouts(int connectMs, int settingsMs)
{
    connectTimeoutMs_ = connectMs;
    settingsTimeoutMs_ = settingsMs;
}

void NetworkPort::open(const LineSettings& settings, const QString& settingsText)
{
    if (isOpen())
        return;
    ++generation_;
    data_.clear();
    beforeReady_.clear();
    settingsText_ = settingsText;
    everReady_ = false;
    client_ = Rfc2217Client(comPortSettings(settings));
    state_ = State::Connecting;
    deadline_.start(connectTimeoutMs_);
    // The socket may fail inside the call (an address it cannot use); the
    // caller hears of it after open() has returned, as of any other failure.
    inOpen_ = true;
    socket_.connectToHost(address_.host, address_.port);
    inOpen_ = false;
}

void NetworkPort::close()
{
    if (!isOpen())
        return;
    state_ = State::Closed;
    deadline_.stop();
    socket_.abort();
}

void NetworkPort::setSettings(const LineSettings& settings, const QString& settingsText)
{
    settingsText_ = settingsText;
    // A closed port sends them when it opens.
    if (address_.protocol != NetworkAddress::Protocol::Rfc2217 || !isOpen())
        return;
    const QByteArray request = client_.changeSettings(comPortSettings(settings));
    if (!send(request))
        return;
    if (!client_.settingsInEffect() && state_ != State::Connecting)
        deadline_.start(settingsTimeoutMs_);
}

QByteArray NetworkPort::readAll()
{
    return std::exchange(data_, {});
}

QString NetworkPort::lastWords() const
{
    const QList<QByteArray> lines = beforeReady_.split('\n');
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const QByteArray text = line->trimmed();
        if (text.isEmpty())
            continue;
        QString shown;
        for (char c : text.right(120))
            shown += c >= 0x20 && c < 0x7f ? QChar(c) : QChar(u'?');
        return shown;
    }
    return {};
}

SerialError NetworkPort::error(SerialError::Kind kind, SerialError::Reason reason) const
{
    return SerialError(kind, reason).on(PortAddress::fromNetwork(address_));
}

void NetworkPort::onConnected()
{
    if (state_ != State::Connecting)
        return;
    socket_.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    if (address_.protocol == NetworkAddress::Protocol::Raw) {
        deadline_.stop();
        state_ = State::Ready;
        everReady_ = true;
        emit ready();
        return;
    }
    state_ = State::Negotiating;
    deadline_.start(settingsTimeoutMs_);
    send(client_.start());
}

void NetworkPort::onReadyRead()
{
    // One chunk at most is buffered; a chunk taken lets the socket read on,
    // and it says readyRead again for the next.
    while (isOpen() && socket_.bytesAvailable() > 0)
        if (!take(socket_.read(kReadChunk)))
            return;
}

bool NetworkPort::send(const QByteArray& bytes)
{
    if (bytes.isEmpty() || socket_.state() != QAbstractSocket::ConnectedState)
        return isOpen();
    // The socket writes when the system takes more, and holds the rest
    // meanwhile. Our answers are no longer than the requests they answer,
    // and a server that reads sends few: a pile of them is one that does not.
    socket_.write(bytes);
    if (socket_.bytesToWrite() <= kMaxPendingOutput)
        return isOpen();
    using Kind = SerialError::Kind;
    fail(error(everReady_ ? Kind::PortLost : Kind::Failed, SerialError::Reason::ServerNotReading)
             .withNumber(kMaxPendingOutput),
         !everReady_);
    return false;
}

void NetworkPort::keepData(const QByteArray& bytes)
{
    data_ += bytes;
    // Nobody took the data for a while (the link does not poll yet): the
    // newest is the one worth having.
    if (data_.size() > kMaxUnread)
        data_.remove(0, data_.size() - kMaxUnread);
}

bool NetworkPort::take(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return true;
    if (address_.protocol == NetworkAddress::Protocol::Raw) {
        keepData(bytes);
        emit readyRead();
        return isOpen();
    }
    Rfc2217Client::Result result = client_.feed(bytes);
    if (!send(result.reply))
        return false;
    if (!result.data.isEmpty()) {
        if (state_ == State::Negotiating)
            beforeReady_ = (beforeReady_ + result.data).right(512);
        keepData(result.data);
        emit readyRead();
    }
    for (const Rfc2217Event& event : result.events)
        if (!isOpen() || !handle(event))
            return false;
    return isOpen();
}

bool NetworkPort::handle(const Rfc2217Event& event)
{
    using Kind = SerialError::Kind;
    using Reason = SerialError::Reason;
    switch (event.kind) {
    case Rfc2217Event::Kind::SettingsInEffect:
        deadline_.stop();
        if (state_ == State::Negotiating) {
            state_ = State::Ready;
            everReady_ = true;
            emit ready();
        }
        return isOpen();
    case Rfc2217Event::Kind::ComPortRefused:
        // Refused when asked, the port cannot be opened; withdrawn from a
        // port that was reading, the port is lost.
        if (everReady_)
            fail(error(Kind::PortLost, Reason::ComPortWithdrawn), false);
        else
            fail(error(Kind::InvalidSettings, Reason::ComPortRefused), true);
        return false;
    case Rfc2217Event::Kind::SettingRefused:
        fail(error(Kind::InvalidSettings, Reason::ServerRefusedSetting)
                 .withTyped(settingsText_)
                 .withSetting(event.setting, event.asked, event.answered),
             true);
        return false;
    }
    return isOpen();
}

void NetworkPort::onDeadline()
{
    using Kind = SerialError::Kind;
    using Reason = SerialError::Reason;
    if (state_ == State::Connecting)
        fail(error(Kind::Unreachable, Reason::NoAnswer).withNumber(connectTimeoutMs_), true);
    else if (isOpen())
        fail(error(Kind::Failed, Reason::SettingsNotConfirmed).withTyped(settingsText_).withNumber(settingsTimeoutMs_),
             true);
}

void NetworkPort::onSocketError(QAbstractSocket::SocketError socketError)
{
    using Kind = SerialError::Kind;
    using Reason = SerialError::Reason;
    if (state_ == State::Closed)
        return;
    if (state_ == State::Connecting) {
        switch (socketError) {
        case QAbstractSocket::ConnectionRefusedError:
            fail(error(Kind::Unreachable, Reason::ConnectionRefused), true);
            return;
        case QAbstractSocket::HostNotFoundError:
            fail(error(Kind::Unreachable, Reason::NoSuchHost), true);
            return;
        case QAbstractSocket::SocketTimeoutError:
            onDeadline();
            return;
        default:
            // The socket's words for this very error, taken now.
            fail(error(Kind::Unreachable, Reason::ConnectFailed).withDetail(socket_.errorString()), true);
            return;
        }
    }
    onDisconnected();
}

void NetworkPort::onDisconnected()
{
    using Kind = SerialError::Kind;
    using Reason = SerialError::Reason;
    if (state_ == State::Closed)
        return;
    const bool closedByServer = socket_.error() == QAbstractSocket::RemoteHostClosedError
        || socket_.error() == QAbstractSocket::UnknownSocketError;
    const QString words = socket_.errorString();
    // Keep what came with the end: it may complete a reading.
    if (!take(socket_.readAll()))
        return;
    if (!everReady_)
        fail(error(Kind::Unreachable, Reason::ClosedBeforeConfirming).withTyped(settingsText_).withDetail(lastWords()),
             true);
    else if (closedByServer)
        fail(error(Kind::PortLost, Reason::ServerClosed), false);
    else
        fail(error(Kind::PortLost, Reason::ConnectionBroken).withDetail(words), false);
}

void NetworkPort::fail(const SerialError& failure, bool opening)
{
    if (!isOpen())
        return;
    close();
    if (inOpen_) {
        QTimer::singleShot(0, this, [this, generation = generation_, failure, opening] {
            if (generation == generation_ && !isOpen()) {
                if (opening)
                    emit openFailed(failure);
                else
                    emit lost(failure);
            }
        });
        return;
    }
    if (opening)
        emit openFailed(failure);
    else
        emit lost(failure);
}

} // namespace zelvitor
