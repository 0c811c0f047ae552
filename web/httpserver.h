// The HTTP output: a live page that shows the reading in large type with its
// state (ok, warning, critical, unknown) and thresholds, the last reading as
// JSON, Prometheus metrics and the history of the readings (/history: a
// thinned span as JSON for a chart, or every reading as the log's CSV),
// served from the reading session's events and the history to browsers and
// scrapers. A reading that is no longer current is greyed on the page,
// marked so in the JSON and left out of the metrics. Read-only: nothing it
// serves changes the program's state, and no client can delay the display.
// The page speaks the browser's language (English or Czech, from the
// program's translations) and charts the history with Debian's
// libjs-dygraphs, served from where Debian installs it.
// Uses the conversions, the log's reader, the reading, the reading session,
// the history, the translations, QtCore and Qt Network (QTcpServer); no
// widgets.
#pragma once

#include "historymodel.h"
#include "httprequest.h"
#include "httpresponse.h"
#include "livestate.h"
#include "session.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace zelvitor {

// Where to listen, from the text of --http: "8080" (on 127.0.0.1),
// "0.0.0.0:8080", "192.168.1.5:8080", "[::1]:8080", "localhost:8080".
// Port 0 picks a free port.
struct HttpAddress {
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0;
};

// The address, or nothing with the message in `error`.
std::optional<HttpAddress> parseHttpAddress(const QString& text, QString* error);

class HttpServer : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int maxClients = 64;
        // A connection that completes no request and takes none of its
        // answer for this long ends.
        int idleTimeoutMs = 15000;
        // The system's send buffer for each connection: it bounds what a
        // client that takes nothing holds in the system, and lets the server
        // see soon that an event stream lags.
        int sendBufferBytes = 64 * 1024;
        // Answers not yet taken past which a connection's next request waits.
        qint64 pauseAtBytes = 64 * 1024;
        // Answers not yet taken past which the client is dropped.
        qint64 maxBacklogBytes = 1024 * 1024;
        // A comment line to each event stream this often, so that dead ones show.
        int keepAliveMs = 15000;
        // An event stream that takes nothing for this long ends.
        int stallTimeoutMs = 60000;
        // A client beyond maxClients gets a 503; what it sends meanwhile is
        // read and thrown away for this long, up to this many bytes, so that
        // the connection ends without a reset that would lose the 503.
        int turnAwayDrainMs = 2000;
        qint64 turnAwayDrainBytes = 64 * 1024;
        HttpRequestParser::Limits request;
    };

    explicit HttpServer(ReadingSession& session, QObject* parent = nullptr);
    HttpServer(ReadingSession& session, const Limits& limits, QObject* parent = nullptr);
    ~HttpServer() override;

    // Starts listening; false with errorString() when it cannot.
    bool listen(const HttpAddress& at);
    // What failed and what to do, as one message.
    QString errorString() const { return error_; }
    // Where the live page is, e.g. "http://127.0.0.1:8080/"; on a wildcard
    // address, by way of the loopback.
    QUrl url() const;
    // The address and port it listens on: "0.0.0.0:8080", "[::1]:8080".
    QString listeningOn() const;
    bool isLoopbackOnly() const { return loopbackOnly_; }
    // Where the page's chart library is looked for at each request; by
    // default where Debian's libjs-dygraphs puts it.
    void setChartFolder(const QString& folder) { chartFolder_ = folder; }
    QString chartFolder() const { return chartFolder_; }

    int clientCount() const;
    int eventClientCount() const;
    // What the server has written that the clients' connections have not
    // yet taken, in bytes, all clients together.
    qint64 backlogBytes() const;
    const LiveState& state() const { return state_; }

    // The history /history answers from; none (the default): /history is
    // 404. It must outlive the server, or be set to none before it goes.
    void setHistory(const HistoryModel* history) { history_ = history; }
    const HistoryModel* history() const { return history_; }

private:
    struct Client;
    enum class Mode { Requests, Events, Closing };

    void accept();
    // Answers a connection beyond the limit with 503 and ends it.
    void turnAway(QTcpSocket* socket);
    void onReadable(Client* c);
    void onWritten(Client* c);
    void processInput(Client* c);
    void answer(Client* c, const HttpRequest& request);
    bool send(Client* c, const QByteArray& bytes);
    // Sends the next pieces of a download while the client takes them;
    // at its end, goes on with the connection's next request.
    void sendDownload(Client* c);
    void drop(Client* c);
    void sweep();
    // Sends the state to the event streams once the session's present
    // events have all been seen (the state settles after polling changes).
    void schedulePublish();
    void publish();
    // Takes the session's judgement into the state shown.
    void noteJudgement();
    void keepEventStreamsAlive();
    QString portName() const;

    ReadingSession& session_;
    Limits limits_;
    QTcpServer* server_;
    LiveState state_;
    const HistoryModel* history_ = nullptr;
    std::vector<std::unique_ptr<Client>> clients_;
    QTimer keepAlive_;
    bool loopbackOnly_ = true;
    bool sweepQueued_ = false;
    bool publishQueued_ = false;
    int turningAway_ = 0; // connections being turned away
    QString error_;
    QString chartFolder_ = defaultChartFolder();
};

// Starts the HTTP output for --http: the server on the session, listening on
// the address the text names. Nothing with the message in `error` when the
// text is wrong or the address cannot be listened on.
std::unique_ptr<HttpServer> startHttpServer(ReadingSession& session, const QString& addressText, QString* error);

} // namespace zelvitor
