#pragma once

#include "history.h"
#include "httpserver.h"
#include "logwriter.h"
#include "service.h"
#include "session.h"
#ifdef ZELVITOR_HAVE_MQTT
#include "mqttpublisher.h"
#endif

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace zelvitor {

// The outputs of one reading session: the log file, the MQTT broker, the
// HTTP server and the history of the readings, attached to it the same way
// for the window and the console. Whatever they have to say comes through
// one callback, with the output it concerns and how much it matters; the
// caller decides how to show it.
class Outputs : public QObject {
    Q_OBJECT
public:
    enum class Kind { Log, Mqtt, Http, History };
    using Reporter = std::function<void(Kind kind, Severity severity, const QString& message)>;

    Outputs(ReadingSession& session, Reporter reporter, QObject* parent = nullptr);
    ~Outputs() override;

    // Appends each reading to `path` from now on, instead of any other file;
    // the file is opened at once, so that a bad path is reported at once.
    // With a history, what the file already holds is loaded into it
    // (once a run for each file).
    void startLog(const QString& path);
    void stopLog();
    LogWriter* log() const { return log_.get(); }

    // Publishes each reading to the broker of `settings`. False, with the
    // reason reported, when its set-up fails (a CA file that cannot be
    // used); nothing is published then. connectMqtt() starts connecting.
#ifdef ZELVITOR_HAVE_MQTT
    bool addMqtt(MqttSettings settings);
    void connectMqtt();
    MqttPublisher* mqtt() const { return mqtt_.get(); }
#endif

    // Serves the live page, /reading, /metrics and /history on the address
    // of --http. Nothing, with the reason reported, when the text is wrong
    // or the address cannot be listened on. An address other than the
    // loopback is reported as a warning: anyone on the network can read
    // what it serves. The history is made for it (see history()).
    HttpServer* serveHttp(const QString& addressText);
    HttpServer* http() const { return http_.get(); }
    // The warning said when HTTP listens on an address that is not loopback
    // (ADDRESS:PORT as the server listens on it).
    static QString openToTheNetworkText(const QString& listeningOn);

    // The history of the run's readings, made on first use (at most a week
    // at one reading a second, about 10 MB): fed by the session's readings,
    // broken where polling goes off or the port is lost, its gaps after the
    // session's freshness limit (else HistoryModel::kDefaultGapAfterMs); it
    // loads what the log file already holds, older than the load's start,
    // so that a restart keeps the earlier curve. What it has to say comes
    // as Kind::History.
    ReadingHistory& history();
    bool hasHistory() const { return history_ != nullptr; }

private:
    // Loads the log file into the history, unless it was this run already.
    void loadLogIntoHistory();

    ReadingSession& session_;
    Reporter report_;
    std::unique_ptr<ReadingHistory> history_;
    QSet<QString> loadedLogs_; // files whose rows the history has
    std::unique_ptr<LogWriter> log_;
#ifdef ZELVITOR_HAVE_MQTT
    std::unique_ptr<MqttPublisher> mqtt_;
#endif
    std::unique_ptr<HttpServer> http_;
};

} // namespace zelvitor
