#include "netport.h"

#include <QUrl>

namespace zelvitor {

namespace {

// Texts of the class's own (NetworkPort::tr), named in full so that lupdate
// files them under it.

// One setting in words, as a message names it: "the baud rate 9600",
// "7 data bits", "even parity", "2 stop bits".
QString settingInWords(ComPortSetting setting, quint32 value)
{
    switch (setting) {
    case ComPortSetting::BaudRate:
        return zelvitor::NetworkPort::tr("the baud rate %1").arg(value);
    case ComPortSetting::DataSize:
        return zelvitor::NetworkPort::tr("%1 data bits").arg(value);
    case ComPortSetting::Parity:
        switch (value) {
        case 1:
            return zelvitor::NetworkPort::tr("no parity");
        case 2:
            return zelvitor::NetworkPort::tr("odd parity");
        case 3:
            return zelvitor::NetworkPort::tr("even parity");
        case 4:
            return zelvitor::NetworkPort::tr("mark parity");
        case 5:
            return zelvitor::NetworkPort::tr("space parity");
        default:
            return zelvitor::NetworkPort::tr("parity number %1").arg(value);
        }
    case ComPortSetting::StopSize:
        switch (value) {
        case 1:
            return zelvitor::NetworkPort::tr("1 stop bit");
        case 2:
            return zelvitor::NetworkPort::tr("2 stop bits");
        case 3:
            return zelvitor::NetworkPort::tr("1.5 stop bits");
        default:
            return zelvitor::NetworkPort::tr("stop size number %1").arg(value);
        }
    }
    return {};
}

} // namespace

QString NetworkAddress::text() const
{
    const QString scheme = protocol == Protocol::Rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("tcp");
    const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
    return QStringLiteral("%1://%2:%3").arg(scheme, shownHost).arg(port);
}

bool isNetworkPortText(QStringView text)
{
    const QStringView t = text.trimmed();
    return t.startsWith(u"tcp://", Qt::CaseInsensitive) || t.startsWith(u"rfc2217://", Qt::CaseInsensitive);
}

NetworkAddress parseNetworkAddress(QStringView text)
{
    const auto bad = [&](const QString& why) {
        return SerialError(SerialError::Kind::InvalidPortNumber,
                           zelvitor::NetworkPort::tr("The port \"%1\" %2. Give a network port as tcp://HOST:PORT "
                                                     "or rfc2217://HOST:PORT, for example "
                                                     "rfc2217://192.168.1.20:2001.")
                               .arg(text.toString(), why));
    };
    const QStringView trimmed = text.trimmed();
    NetworkAddress address;
    if (trimmed.startsWith(u"rfc2217://", Qt::CaseInsensitive))
        address.protocol = NetworkAddress::Protocol::Rfc2217;
    else if (!trimmed.startsWith(u"tcp://", Qt::CaseInsensitive))
        throw bad(zelvitor::NetworkPort::tr("is no network port"));

    const QUrl url(trimmed.toString(), QUrl::StrictMode);
    if (!url.isValid())
        throw bad(zelvitor::NetworkPort::tr("is not a valid network address"));
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()
        || !(url.path().isEmpty() || url.path() == u"/"))
        throw bad(zelvitor::NetworkPort::tr("holds more than a host and a port"));
    address.host = url.host();
    if (address.host.isEmpty())
        throw bad(zelvitor::NetworkPort::tr("names no host"));
    if (url.port() < 1)
        throw bad(zelvitor::NetworkPort::tr("has no port number (1 to 65535) after the host and a colon"));
    address.port = quint16(url.port());
    return address;
}

ComPortSettings comPortSettings(const LineSettings& s)
{
    ComPortSettings wire;
    wire.baudRate = quint32(s.baudRate);
    wire.dataSize = quint8(s.dataBits);
    switch (s.parity) {
    case QSerialPort::NoParity:
        wire.parity = 1;
        break;
    case QSerialPort::OddParity:
        wire.parity = 2;
        break;
    case QSerialPort::EvenParity:
        wire.parity = 3;
        break;
    case QSerialPort::MarkParity:
        wire.parity = 4;
        break;
    case QSerialPort::SpaceParity:
        wire.parity = 5;
        break;
    }
    switch (s.stopBits) {
    case QSerialPort::OneStop:
        wire.stopSize = 1;
        break;
    case QSerialPort::TwoStop:
        wire.stopSize = 2;
        break;
    case QSerialPort::OneAndHalfStop:
        wire.stopSize = 3;
        break;
    }
    return wire;
}

NetworkPort::NetworkPort(QObject* parent)
    : QObject(parent)
{
    socket_.setObjectName(QStringLiteral("networkSocket"));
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

void NetworkPort::open(const LineSettings& settings, const QString& settingsText, const QString& retryAdvice)
{
    if (isOpen())
        return;
    ++generation_;
    data_.clear();
    beforeReady_.clear();
    settingsText_ = settingsText;
    retryAdvice_ = retryAdvice;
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
    if (!request.isEmpty())
        socket_.write(request);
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

QString NetworkPort::where() const
{
    return tr("host %1, port %2").arg(address_.host).arg(address_.port);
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
    socket_.write(client_.start());
}

void NetworkPort::onReadyRead()
{
    if (state_ == State::Closed)
        return;
    take(socket_.readAll());
}

bool NetworkPort::take(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return true;
    if (address_.protocol == NetworkAddress::Protocol::Raw) {
        data_ += bytes;
        emit readyRead();
        return isOpen();
    }
    Rfc2217Client::Result result = client_.feed(bytes);
    if (!result.reply.isEmpty() && socket_.state() == QAbstractSocket::ConnectedState)
        socket_.write(result.reply);
    if (!result.data.isEmpty()) {
        if (state_ == State::Negotiating)
            beforeReady_ = (beforeReady_ + result.data).right(512);
        data_ += result.data;
        emit readyRead();
    }
    for (const Rfc2217Event& event : result.events)
        if (!isOpen() || !handle(event))
            return false;
    return isOpen();
}

bool NetworkPort::handle(const Rfc2217Event& event)
{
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
        fail(tr("%1 does not take line settings: the server at %2 refused the COM port option of RFC 2217. "
                "If the server passes the serial data through as it is, use %3 instead; otherwise turn "
                "RFC 2217 on at the server (for ser2net: accepter telnet(rfc2217),tcp,...), then %4.")
                 .arg(address_.text(), where(), address_.asRaw().text(), retryAdvice_),
             true);
        return false;
    case Rfc2217Event::Kind::SettingRefused:
        fail(tr("%1 cannot run with the line settings \"%2\": the server at %3 was asked for %4 and answered "
                "%5. Use settings that the device and the server support, then %6.")
                 .arg(address_.text(), settingsText_, where(), settingInWords(event.setting, event.asked),
                      settingInWords(event.setting, event.answered), retryAdvice_),
             true);
        return false;
    }
    return isOpen();
}

void NetworkPort::onDeadline()
{
    if (state_ == State::Connecting) {
        fail(tr("Cannot connect to %1: host %2 did not answer on port %3 within %4 seconds. Check that the host "
                "is on and reachable and that no firewall drops the connection, then %5.")
                 .arg(address_.text(), address_.host)
                 .arg(address_.port)
                 .arg(connectTimeoutMs_ / 1000.0)
                 .arg(retryAdvice_),
             true);
    } else if (isOpen()) {
        fail(tr("%1 did not confirm the line settings \"%2\" within %3 seconds: the server at %4 may not speak "
                "RFC 2217. If it passes the serial data through as it is, use %5 instead; otherwise check the "
                "server, then %6.")
                 .arg(address_.text(), settingsText_)
                 .arg(settingsTimeoutMs_ / 1000.0)
                 .arg(where(), address_.asRaw().text(), retryAdvice_),
             true);
    }
}

void NetworkPort::onSocketError(QAbstractSocket::SocketError error)
{
    if (state_ == State::Closed)
        return;
    if (state_ == State::Connecting) {
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            fail(tr("Cannot connect to %1: host %2 refused the connection on port %3, so nothing serves that "
                    "port. Check that the serial device server runs and that the port number is right, then %4.")
                     .arg(address_.text(), address_.host)
                     .arg(address_.port)
                     .arg(retryAdvice_),
                 true);
            return;
        case QAbstractSocket::HostNotFoundError:
            fail(tr("Cannot connect to %1: there is no host named \"%2\". Check the host name, then %3.")
                     .arg(address_.text(), address_.host, retryAdvice_),
                 true);
            return;
        case QAbstractSocket::SocketTimeoutError:
            onDeadline();
            return;
        default:
            fail(tr("Cannot connect to %1 (%2): %3. Check the network connection, then %4.")
                     .arg(address_.text(), where(), socket_.errorString(), retryAdvice_),
                 true);
            return;
        }
    }
    onDisconnected();
}

void NetworkPort::onDisconnected()
{
    if (state_ == State::Closed)
        return;
    const bool closedByServer = socket_.error() == QAbstractSocket::RemoteHostClosedError
        || socket_.error() == QAbstractSocket::UnknownSocketError;
    // Keep what came with the end: it may complete a reading.
    if (!take(socket_.readAll()))
        return;
    if (!everReady_) {
        const QString said = lastWords();
        fail(tr("Cannot open %1: the server at %2 ended the connection before it confirmed the line settings "
                "\"%3\"%4. Check that the server can open its serial device (another client may hold it), then "
                "%5.")
                 .arg(address_.text(), where(), settingsText_,
                      said.isEmpty() ? QString() : tr(" (it said: \"%1\")").arg(said), retryAdvice_),
             true);
    } else if (closedByServer) {
        fail(tr("Lost %1: the server at %2 closed the connection. Check that the server and the device behind "
                "it still run, then %3.")
                 .arg(address_.text(), where(), retryAdvice_),
             false);
    } else {
        fail(tr("Lost %1: the connection to %2 failed (the system says: %3). Check the network and the server, "
                "then %4.")
                 .arg(address_.text(), where(), socket_.errorString(), retryAdvice_),
             false);
    }
}

void NetworkPort::fail(const QString& message, bool opening)
{
    if (!isOpen())
        return;
    close();
    if (inOpen_) {
        QTimer::singleShot(0, this, [this, generation = generation_, message, opening] {
            if (generation == generation_ && !isOpen())
                emit lost(message, opening);
        });
        return;
    }
    emit lost(message, opening);
}

} // namespace zelvitor
