#include "httpserver.h"

#include "historyanswer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/socket.h>
#endif

namespace zelvitor {

namespace {

// How much of a connection's input is read at a time; Qt holds no more than
// this either while a connection waits for its client to take its answers.
constexpr qint64 kReadChunk = 16 * 1024;

// The first bytes of an event stream: how long the browser waits before it
// connects again after losing the stream.
constexpr char kRetry[] = "retry: 2000\n\n";
constexpr char kKeepAliveComment[] = ": still here\n\n";

// The bytes of a download made at a time.
constexpr qsizetype kDownloadPiece = 16 * 1024;

std::optional<quint16> portFrom(const QString& text)
{
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const int port = text.toInt();
    if (port > 65535)
        return std::nullopt;
    return quint16(port);
}

} // namespace

std::optional<HttpAddress> parseHttpAddress(const QString& text, QString* error)
{
    const auto fail = [&](const QString& message) {
        if (error)
            *error = message;
        return std::nullopt;
    };
    const QString usage =
        HttpServer::tr("--http takes [ADDRESS:]PORT, e.g. 8080, 0.0.0.0:8080 or [::1]:8080, not \"%1\".");
    HttpAddress at;
    QString portText = text;
    if (text.startsWith(u'[')) {
        const qsizetype end = text.indexOf(QStringLiteral("]:"));
        if (end < 0)
            return fail(usage.arg(text));
        const QHostAddress address(text.mid(1, end - 1));
        if (address.protocol() != QAbstractSocket::IPv6Protocol)
            return fail(HttpServer::tr("--http: \"%1\" is no IPv6 address.").arg(text.mid(1, end - 1)));
        at.address = address;
        portText = text.mid(end + 2);
    } else if (const qsizetype colon = text.lastIndexOf(u':'); colon >= 0) {
        const QString host = text.first(colon);
        if (host.contains(u':'))
            return fail(
                HttpServer::tr("--http: write an IPv6 address in brackets, e.g. [::1]:8080, not \"%1\".").arg(text));
        if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
            at.address = QHostAddress(QHostAddress::LocalHost);
        } else {
            const QHostAddress address(host);
            if (address.protocol() != QAbstractSocket::IPv4Protocol)
                return fail(HttpServer::tr("--http: \"%1\" is no IP address; give one of this computer's "
                                           "addresses, or none for 127.0.0.1.")
                                .arg(host));
            at.address = address;
        }
        portText = text.mid(colon + 1);
    }
    const std::optional<quint16> port = portFrom(portText);
    if (!port)
        return fail(usage.arg(text));
    at.port = *port;
    return at;
}

struct HttpServer::Client {
    QTcpSocket* socket = nullptr;
    QTimer idle;
    HttpRequestParser parser;
    QByteArray input;     // read from the socket, not yet taken by the parser
    Mode mode = Mode::Requests;
    bool eventPending = false; // an event stream missed a state while it lagged
    // The rest of an answer sent as the client takes it; the connection's
    // next request waits for its end.
    std::optional<HistoryCsv> download;
    bool downloadChunked = false;
    QElapsedTimer sinceProgress;
    bool dropped = false;
};

HttpServer::HttpServer(ReadingSession& session, QObject* parent)
    : HttpServer(session, Limits {}, parent)
{
}

HttpServer::HttpServer(ReadingSession& session, const Limits& limits, QObject* parent)
    : QObject(parent)
    , session_(session)
    , limits_(limits)
    , server_(new QTcpServer(this))
{
    connect(server_, &QTcpServer::newConnection, this, &HttpServer::accept);
    // Out of file descriptors: Qt stops accepting; try again a little later.
    connect(server_, &QTcpServer::acceptError, this,
            [this] { QTimer::singleShot(1000, server_, [this] { server_->resumeAccepting(); }); });
    keepAlive_.setInterval(limits_.keepAliveMs);
    connect(&keepAlive_, &QTimer::timeout, this, &HttpServer::keepEventStreamsAlive);

    if (session_.isPolling())
        state_.notePolling(portName(), true, {}, 0);
    noteJudgement();
    connect(&session_, &ReadingSession::reading, this,
            [this](const Reading& reading) { state_.noteReading(portName(), reading); });
    // The pages show the latest state: one event for all the readings of a take.
    connect(&session_, &ReadingSession::latestReadingChanged, this, &HttpServer::schedulePublish);
    connect(&session_, &ReadingSession::noFrame, this, [this] { state_.noteNoFrame(portName()); });
    connect(&session_, &ReadingSession::lost, this, [this] { state_.noteLost(portName()); });
    connect(&session_, &ReadingSession::pollingChanged, this, [this](bool polling) {
        state_.notePolling(portName(), polling, session_.stopReason({}), session_.stoppedSinceUtcMs(),
                           !session_.stopError().has_value());
        schedulePublish();
    });
    // A reading that gets too old, or a new cause of the same state.
    connect(&session_, &ReadingSession::stateChanged, this, &HttpServer::schedulePublish);
    connect(&session_, &ReadingSession::silenceChanged, this, &HttpServer::schedulePublish);
}

void HttpServer::noteJudgement()
{
    // The session has no signal for its thresholds, unit or calibration:
    // they are taken each time something is served.
    LiveJudging judging;
    judging.thresholds = session_.thresholds();
    judging.unit = session_.unit();
    judging.decimalSign = session_.decimalSign();
    judging.calibrated = session_.calibration().isSet();
    state_.setJudging(judging);
    state_.noteState(session_.stateReason());
}

HttpServer::~HttpServer()
{
    for (const auto& c : clients_) {
        if (!c->dropped) {
            c->socket->disconnect(this);
            c->socket->abort();
        }
    }
}

bool HttpServer::listen(const HttpAddress& at)
{
    loopbackOnly_ = at.address.isLoopback();
    if (server_->listen(at.address, at.port))
        return true;
    const QString where = at.address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]:%2").arg(at.address.toString()).arg(at.port)
        : QStringLiteral("%1:%2").arg(at.address.toString()).arg(at.port);
    QString advice;
    switch (server_->serverError()) {
    case QAbstractSocket::AddressInUseError:
        advice = tr("another program uses this port; choose another with --http, or end that program");
        break;
    case QAbstractSocket::SocketAccessError:
        advice = tr("ports below 1024 need privileges; choose a port from 1024 up with --http");
        break;
    case QAbstractSocket::SocketAddressNotAvailableError:
        advice = tr("this computer has no such address; give one of its own with --http, or none for 127.0.0.1");
        break;
    default:
        advice = tr("choose another address or port with --http");
        break;
    }
    error_ = tr("cannot serve HTTP on %1: %2; %3.").arg(where, server_->errorString(), advice);
    return false;
}

QString HttpServer::listeningOn() const
{
    const QHostAddress address = server_->serverAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(address.toString())
        : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(server_->serverPort());
}

QUrl HttpServer::url() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    QHostAddress address = server_->serverAddress();
    if (address == QHostAddress::AnyIPv4)
        address = QHostAddress::LocalHost;
    else if (address == QHostAddress::AnyIPv6 || address == QHostAddress::Any)
        address = QHostAddress::LocalHostIPv6;
    url.setHost(address.toString());
    url.setPort(server_->serverPort());
    url.setPath(QStringLiteral("/"));
    return url;
}

int HttpServer::clientCount() const
{
    return int(std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return !c->dropped; }));
}

int HttpServer::eventClientCount() const
{
    return int(std::count_if(clients_.begin(), clients_.end(),
                             [](const auto& c) { return !c->dropped && c->mode == Mode::Events; }));
}

qint64 HttpServer::backlogBytes() const
{
    qint64 bytes = 0;
    for (const auto& c : clients_)
        if (!c->dropped)
            bytes += c->socket->bytesToWrite();
    return bytes;
}

QString HttpServer::portName() const
{
    return session_.deviceName();
}

void HttpServer::accept()
{
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (clientCount() >= limits_.maxClients) {
            turnAway(socket);
            continue;
        }
        auto client = std::make_unique<Client>();
        Client* c = client.get();
        c->socket = socket;
        c->parser = HttpRequestParser(limits_.request);
        c->sinceProgress.start();
        socket->setReadBufferSize(kReadChunk);
        // Small answers and events go out at once.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, limits_.sendBufferBytes);
        c->idle.setSingleShot(true);
        c->idle.setInterval(limits_.idleTimeoutMs);
        connect(&c->idle, &QTimer::timeout, this, [this, c] { drop(c); });
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { onReadable(c); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, c] { onWritten(c); });
        connect(socket, &QTcpSocket::disconnected, this, [this, c] { drop(c); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, c] { drop(c); });
        clients_.push_back(std::move(client));
        c->idle.start();
        onReadable(c);
    }
}

void HttpServer::turnAway(QTcpSocket* socket)
{
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    const auto end = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    // Past twice the limit, something floods the server: no time for it.
    if (turningAway_ >= limits_.maxClients) {
        end();
        return;
    }
    ++turningAway_;
    connect(socket, &QObject::destroyed, this, [this] { --turningAway_; });

    // The client may well have sent its request already. Closing with it
    // unread would reset the connection, and the reset can reach the
    // client before it reads the answer, which it then never sees. So the
    // answer goes out and ends the server's side of the connection, and
    // whatever the client sends is read and thrown away until it closes
    // its side too; a little while and a few bytes at most.
    socket->setReadBufferSize(kReadChunk);
    auto drained = std::make_shared<qint64>(0);
    const auto drain = [socket, drained, end, most = limits_.turnAwayDrainBytes] {
        *drained += socket->skip(socket->bytesAvailable());
        if (*drained > most)
            end();
    };
    connect(socket, &QTcpSocket::readyRead, socket, drain);
    QTimer::singleShot(limits_.turnAwayDrainMs, socket, end);

    HttpResponse busy = plainResponse(503, "Too many connections; try again later.");
    busy.close = true;
    socket->write(busy.serialise(false, QDateTime::currentMSecsSinceEpoch()));
    const auto endSending = [socket] {
        if (socket->bytesToWrite() > 0 || socket->state() != QAbstractSocket::ConnectedState)
            return;
#ifdef Q_OS_UNIX
        ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
#else
        socket->disconnectFromHost();
#endif
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, endSending);
    socket->flush();
    endSending();
    drain();
}

void HttpServer::onReadable(Client* c)
{
    if (c->dropped)
        return;
    if (c->mode == Mode::Requests) {
        processInput(c);
        return;
    }
    // An event stream or a closing connection takes no more requests.
    c->socket->skip(c->socket->bytesAvailable());
}

void HttpServer::onWritten(Client* c)
{
    if (c->dropped)
        return;
    c->sinceProgress.restart();
    if (c->mode == Mode::Events) {
        if (c->eventPending && c->socket->bytesToWrite() == 0) {
            c->eventPending = false;
            send(c, serverSentEvent(state_.pageJson()));
        }
        return;
    }
    c->idle.start();
    if (c->download) {
        sendDownload(c);
        return;
    }
    if (c->mode == Mode::Requests && c->socket->bytesToWrite() <= limits_.pauseAtBytes)
        processInput(c);
}

void HttpServer::processInput(Client* c)
{
    while (!c->dropped && c->mode == Mode::Requests && !c->download) {
        // A client that does not take its answers gets no more of them
        // until it does; its requests wait in the socket meanwhile.
        if (c->socket->bytesToWrite() > limits_.pauseAtBytes)
            return;
        if (c->input.isEmpty()) {
            c->input = c->socket->read(kReadChunk);
            if (c->input.isEmpty())
                return;
        }
        const qsizetype used = c->parser.feed(c->input);
        c->input.remove(0, used);
        switch (c->parser.state()) {
        case HttpRequestParser::State::NeedMore:
            break;
        case HttpRequestParser::State::Failed:
            c->mode = Mode::Closing;
            if (send(c, errorResponse(c->parser.error()).serialise(false, QDateTime::currentMSecsSinceEpoch())))
                c->socket->disconnectFromHost();
            return;
        case HttpRequestParser::State::Complete:
            answer(c, c->parser.take());
            break;
        }
    }
}

void HttpServer::answer(Client* c, const HttpRequest& request)
{
    noteJudgement();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    HttpResponse response;
    std::optional<HistoryCsv> download;
    if (request.path == "/history" && history_ && !refusal(request, loopbackOnly_)) {
        HistoryAnswer history = answerHistory(request, *history_, state_.judging(), now);
        response = std::move(history.response);
        download = std::move(history.csv);
        // Chunks show the client where the answer ends; HTTP/1.0 has none,
        // so there the answer ends with the connection.
        response.chunked = response.streamed && request.minorVersion >= 1;
        if (response.streamed && !response.chunked)
            response.close = true;
    } else {
        response = respond(request, state_, loopbackOnly_, chartFolder_);
    }
    const bool head = request.method == "HEAD";
    const bool stream = response.eventStream && !head;
    if (!stream) {
        response.close = response.close || !request.keepAlive;
        if (!response.close && request.minorVersion == 0)
            response.addField("Connection", "keep-alive");
    }
    QByteArray bytes = response.serialise(head, now);
    if (stream) {
        // Its stalls are found by the keep-alive, not by the idle time.
        c->mode = Mode::Events;
        c->idle.stop();
        c->input.clear();
        bytes += kRetry + serverSentEvent(state_.pageJson());
        if (!keepAlive_.isActive())
            keepAlive_.start();
    } else {
        if (response.close)
            c->mode = Mode::Closing;
        c->idle.start();
    }
    if (!send(c, bytes))
        return;
    if (download) {
        c->download = std::move(download);
        c->downloadChunked = response.chunked;
        sendDownload(c);
        return;
    }
    if (c->mode == Mode::Closing)
        c->socket->disconnectFromHost();
}

void HttpServer::sendDownload(Client* c)
{
    // While the connection holds little, the next piece; the socket says
    // when it has taken what it holds (bytesWritten), and more follows then.
    while (!c->dropped && c->download && c->socket->bytesToWrite() < limits_.pauseAtBytes) {
        if (!history_) { // gone: the client must not take what it has for all
            drop(c);
            return;
        }
        // A piece may pass its size by a row; the chunk's size line and end too.
        const qint64 room = limits_.maxBacklogBytes - c->socket->bytesToWrite() - 256;
        const QByteArray piece = c->download->next(*history_, std::clamp<qint64>(room, 1, kDownloadPiece));
        if (piece.isEmpty()) {
            c->download.reset();
            if (c->downloadChunked && !send(c, "0\r\n\r\n"))
                return;
            if (c->mode == Mode::Closing)
                c->socket->disconnectFromHost();
            else
                processInput(c);
            return;
        }
        if (c->downloadChunked
                ? !send(c, QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n")
                : !send(c, piece))
            return;
    }
}

bool HttpServer::send(Client* c, const QByteArray& bytes)
{
    if (c->dropped)
        return false;
    if (c->socket->bytesToWrite() + bytes.size() > limits_.maxBacklogBytes) {
        drop(c);
        return false;
    }
    qsizetype sent = 0;
    if (c->socket->bytesToWrite() == 0) {
        c->sinceProgress.restart();
#ifdef Q_OS_UNIX
        // Straight to the connection while nothing waits before it: Qt's
        // own writing would take another turn of the event loop, with its
        // write notifier switched on and off again, for every event.
        const ssize_t n = ::send(int(c->socket->socketDescriptor()), bytes.constData(), size_t(bytes.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent = n;
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            drop(c);
            return false;
        }
#endif
    }
    if (sent < bytes.size())
        c->socket->write(bytes.constData() + sent, bytes.size() - sent);
    return !c->dropped;
}

void HttpServer::drop(Client* c)
{
    if (c->dropped)
        return;
    c->dropped = true;
    c->idle.stop();
    c->socket->disconnect(this);
#ifdef Q_OS_UNIX
    // A reset, not a close: the system would otherwise keep trying for
    // minutes to hand what is left to a client that takes nothing.
    if (c->socket->state() == QAbstractSocket::ConnectedState) {
        const linger now {1, 0};
        ::setsockopt(int(c->socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
#endif
    c->socket->abort();
    c->socket->deleteLater();
    if (!sweepQueued_) {
        sweepQueued_ = true;
        QMetaObject::invokeMethod(this, &HttpServer::sweep, Qt::QueuedConnection);
    }
}

void HttpServer::sweep()
{
    sweepQueued_ = false;
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->dropped; }),
                   clients_.end());
    if (eventClientCount() == 0)
        keepAlive_.stop();
}

void HttpServer::schedulePublish()
{
    if (publishQueued_)
        return;
    publishQueued_ = true;
    QMetaObject::invokeMethod(this, &HttpServer::publish, Qt::QueuedConnection);
}

void HttpServer::publish()
{
    publishQueued_ = false;
    noteJudgement();
    QByteArray event;
    for (const auto& c : clients_) {
        if (c->dropped || c->mode != Mode::Events)
            continue;
        // A stream that has not taken the last state gets only the latest
        // one once it has.
        if (c->socket->bytesToWrite() > 0) {
            c->eventPending = true;
            continue;
        }
        if (event.isNull())
            event = serverSentEvent(state_.pageJson());
        send(c.get(), event);
    }
}

void HttpServer::keepEventStreamsAlive()
{
    for (const auto& c : clients_) {
        if (c->dropped || c->mode != Mode::Events)
            continue;
        if (c->socket->bytesToWrite() == 0)
            send(c.get(), kKeepAliveComment);
        else if (c->sinceProgress.hasExpired(limits_.stallTimeoutMs))
            drop(c.get());
    }
}

std::unique_ptr<HttpServer> startHttpServer(ReadingSession& session, const QString& addressText, QString* error)
{
    const std::optional<HttpAddress> at = parseHttpAddress(addressText, error);
    if (!at)
        return nullptr;
    auto server = std::make_unique<HttpServer>(session);
    if (!server->listen(*at)) {
        if (error)
            *error = server->errorString();
        return nullptr;
    }
    return server;
}

} // namespace zelvitor
