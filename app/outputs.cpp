#include "outputs.h"

namespace zelvitor {

Outputs::Outputs(ReadingSession& session, Reporter reporter, QObject* parent)
    : QObject(parent)
    , session_(session)
    , report_(std::move(reporter))
{
}

Outputs::~Outputs()
{
    // The server and the publisher go before the log: none of them outlives
    // the session they listen to.
    http_.reset();
    mqtt_.reset();
    log_.reset();
}

void Outputs::startLog(const QString& path)
{
    stopLog();
    log_ = std::make_unique<LogWriter>(path);
    connect(log_.get(), &LogWriter::failed, this,
            [this](const QString& message) { report_(Kind::Log, Severity::Error, message); });
    connect(log_.get(), &LogWriter::recovered, this,
            [this](const QString& message) { report_(Kind::Log, Severity::Info, message); });
    connect(&session_, &ReadingSession::reading, log_.get(), &LogWriter::write);
    log_->open();
}

void Outputs::stopLog()
{
    log_.reset();
}

bool Outputs::addMqtt(MqttSettings settings)
{
    QString error;
    mqtt_ = MqttPublisher::create(std::move(settings), &error);
    if (!mqtt_) {
        report_(Kind::Mqtt, Severity::Error, error);
        return false;
    }
    // Said while connected, it is news of the broker answering (again).
    connect(mqtt_.get(), &MqttPublisher::report, this, [this](const QString& message) {
        report_(Kind::Mqtt, mqtt_->isConnected() ? Severity::Info : Severity::Error, message);
    });
    mqtt_->attach(session_);
    return true;
}

void Outputs::connectMqtt()
{
    if (mqtt_)
        mqtt_->start();
}

HttpServer* Outputs::serveHttp(const QString& addressText)
{
    QString error;
    http_ = startHttpServer(session_, addressText, &error);
    if (!http_) {
        report_(Kind::Http, Severity::Error, error);
        return nullptr;
    }
    if (!http_->isLoopbackOnly())
        report_(Kind::Http, Severity::Warning, openToTheNetworkText(http_->listeningOn()));
    return http_.get();
}

QString Outputs::openToTheNetworkText(const QString& listeningOn)
{
    return tr("HTTP on %1 is open to the network: anyone who can reach this computer can read the live page, "
              "the reading and the metrics, without authentication (read-only: nothing can be changed "
              "through them). To restrict it, listen on 127.0.0.1 and put a reverse proxy with "
              "authentication in front, or allow only chosen hosts with a firewall rule.")
        .arg(listeningOn);
}

} // namespace zelvitor
