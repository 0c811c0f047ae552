#include "outputs.h"

#include <QDateTime>
#include <QFileInfo>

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
    // the session they listen to. The history goes after the server that
    // serves it.
    http_.reset();
#ifdef ZELVITOR_HAVE_MQTT
    mqtt_.reset();
#endif
    log_.reset();
    history_.reset();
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
    if (history_)
        loadLogIntoHistory();
}

ReadingHistory& Outputs::history()
{
    if (history_)
        return *history_;
    history_ = std::make_unique<ReadingHistory>();
    ReadingHistory* history = history_.get();
    const auto gapAfter = [this] {
        const qint64 limit = session_.silenceLimitMs();
        return limit > 0 ? limit : HistoryModel::kDefaultGapAfterMs;
    };
    history->setGapAfter(gapAfter());
    connect(&session_, &ReadingSession::reading, history, [history, gapAfter](const Reading& reading) {
        history->setGapAfter(gapAfter()); // the limit may have changed
        history->add(reading);
    });
    const auto breakNow = [history] { history->addBreak(QDateTime::currentMSecsSinceEpoch()); };
    connect(&session_, &ReadingSession::pollingChanged, history, [breakNow](bool polling) {
        if (!polling)
            breakNow();
    });
    connect(&session_, &ReadingSession::lost, history, breakNow);
    connect(history, &ReadingHistory::reported, this,
            [this](const QString&, const QString& message) { report_(Kind::History, Severity::Warning, message); });
    if (log_)
        loadLogIntoHistory();
    return *history_;
}

void Outputs::loadLogIntoHistory()
{
    const QString path = log_->path();
    // A file that cannot be opened was reported as the log's failure; a
    // device or a pipe (/dev/stdout) holds no earlier rows to read.
    if (loadedLogs_.contains(path) || log_->isFailing() || !QFileInfo(path).isFile())
        return;
    loadedLogs_.insert(path);
    // Rows from now on come from the session, which the log writes too.
    history_->loadLog(path, QDateTime::currentMSecsSinceEpoch());
}

void Outputs::stopLog()
{
    log_.reset();
}

#ifdef ZELVITOR_HAVE_MQTT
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
#endif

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
    http_->setHistory(&history().model());
    return http_.get();
}

QString Outputs::openToTheNetworkText(const QString& listeningOn)
{
    return tr("HTTP on %1 is open to the network: anyone who can reach this computer can read the live page, "
              "the reading, the metrics and the history, without authentication (read-only: nothing can be changed "
              "through them). To restrict it, listen on 127.0.0.1 and put a reverse proxy with "
              "authentication in front, or allow only chosen hosts with a firewall rule.")
        .arg(listeningOn);
}

} // namespace zelvitor
