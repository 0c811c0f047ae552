#pragma once

#include "httpserver.h"
#include "logwriter.h"
#include "mqttpublisher.h"
#include "service.h"
#include "session.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace zelvitor {

// The outputs of one reading session: the log file, the MQTT broker and the
// HTTP server, attached to it the same way for the window and the console.
// Whatever they have to say comes through one callback, with the output it
// concerns and how much it matters; the caller decides how to show it.
class Outputs : public QObject {
    Q_OBJECT
public:
    enum class Kind { Log, Mqtt, Http };
    using Reporter = std::function<void(Kind kind, Severity severity, const QString& message)>;

    Outputs(ReadingSession& session, Reporter reporter, QObject* parent = nullptr);
    ~Outputs() override;

    // Appends each reading to `path` from now on, instead of any other file;
    // the file is opened at once, so that a bad path is reported at once.
    void startLog(const QString& path);
    void stopLog();
    LogWriter* log() const { return log_.get(); }

    // Publishes each reading to the broker of `settings`. False, with the
    // reason reported, when its set-up fails (a CA file that cannot be
    // used); nothing is published then. connectMqtt() starts connecting.
    bool addMqtt(MqttSettings settings);
    void connectMqtt();
    MqttPublisher* mqtt() const { return mqtt_.get(); }

    // Serves the live page, /reading and /metrics on the address of --http.
    // Nothing, with the reason reported, when the text is wrong or the
    // address cannot be listened on. An address other than the loopback
    // is reported as a warning: anyone on the network can read what it serves.
    HttpServer* serveHttp(const QString& addressText);
    HttpServer* http() const { return http_.get(); }
    // The warning said when HTTP listens on an address that is not loopback
    // (ADDRESS:PORT as the server listens on it).
    static QString openToTheNetworkText(const QString& listeningOn);

private:
    ReadingSession& session_;
    Reporter report_;
    std::unique_ptr<LogWriter> log_;
    std::unique_ptr<MqttPublisher> mqtt_;
    std::unique_ptr<HttpServer> http_;
};

} // namespace zelvitor
