#include "mqttpublisher.h"

#include "mqtttls.h"
#include "session.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QSerialPortInfo>
#include <QSocketNotifier>

#include <mosquitto.h>

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace zelvitor {

// QT_LOGGING_RULES="zelvitor.mqtt.debug=true" shows each step and what
// libmosquitto says.
Q_LOGGING_CATEGORY(mqttLog, "zelvitor.mqtt", QtWarningMsg)

namespace {

void initialiseLibrary()
{
    static const bool done = [] {
        mosquitto_lib_init();
        // A write to a broker that went away must fail with EPIPE, not end
        // the program: OpenSSL writes to the socket without MSG_NOSIGNAL.
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    Q_UNUSED(done);
}

// libmosquitto's texts end with a full stop; ours go on after them.
QString withoutFullStop(const char* text)
{
    QString s = QString::fromUtf8(text);
    while (s.endsWith(u'.'))
        s.chop(1);
    return s;
}

} // namespace

std::unique_ptr<MqttPublisher> MqttPublisher::create(MqttSettings settings, QString* error, QObject* parent)
{
    initialiseLibrary();
    std::unique_ptr<MqttTls> tls;
    if (settings.broker.tls) {
        tls = MqttTls::create(settings.broker.host, settings.caFile, error);
        if (!tls)
            return nullptr;
    }
    std::unique_ptr<MqttPublisher> publisher(new MqttPublisher(std::move(settings), parent));
    if (!publisher->mosq_) {
        *error = tr("cannot set up the MQTT client: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    if (tls) {
        // Ours as it is: libmosquitto's defaults would check the certificate
        // against the address it connects to rather than the name.
        mosquitto_void_option(publisher->mosq_, MOSQ_OPT_SSL_CTX, tls->context());
        mosquitto_int_option(publisher->mosq_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
        publisher->tls_ = std::move(tls);
    }
    return publisher;
}

MqttPublisher::MqttPublisher(MqttSettings settings, QObject* parent)
    : QObject(parent)
    , settings_(std::move(settings))
    , stateTopic_(stateTopic(settings_.broker.prefix).toUtf8())
    , statusTopic_(statusTopic(settings_.broker.prefix).toUtf8())
    , availabilityTopic_(availabilityTopic(settings_.broker.prefix).toUtf8())
    , problemTopic_(problemTopic(settings_.broker.prefix).toUtf8())
    , outbox_(settings_.waitingBound)
{
    clock_.start();
    const QByteArray id = mqttClientId(QSysInfo::machineHostName(), QCoreApplication::applicationPid()).toUtf8();
    // A clean session: what the broker must not lose waits here, and
    // libmosquitto itself sends again what it had not got acknowledged.
    mosq_ = mosquitto_new(id.constData(), true, this);
    if (!mosq_)
        return;
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq_, &MqttPublisher::connectCallback);
    mosquitto_disconnect_callback_set(mosq_, &MqttPublisher::disconnectCallback);
    mosquitto_publish_callback_set(mosq_, &MqttPublisher::publishCallback);
    mosquitto_message_callback_set(mosq_, &MqttPublisher::messageCallback);
    mosquitto_log_callback_set(mosq_, &MqttPublisher::logCallback);
    mosquitto_will_set(mosq_, statusTopic_.constData(), int(std::strlen(kStatusOffline)), kStatusOffline, 1, true);
    if (!settings_.broker.user.isEmpty()) {
        const QByteArray user = settings_.broker.user.toUtf8();
        mosquitto_username_pw_set(mosq_, user.constData(),
                                  settings_.password.isEmpty() ? nullptr : settings_.password.constData());
    }
    // libmosquitto keeps its own copy; ours goes.
    settings_.password.fill('\0');
    settings_.password.clear();

    miscTimer_.setInterval(kMiscIntervalMs);
    connect(&miscTimer_, &QTimer::timeout, this, &MqttPublisher::onMiscTick);
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &MqttPublisher::attempt);
}

MqttPublisher::~MqttPublisher()
{
    if (lookupId_ >= 0)
        QHostInfo::abortHostLookup(lookupId_);
    retryTimer_.stop();
    miscTimer_.stop();
    if (mosq_) {
        sayGoodbye();
        const qsizetype unsent = outbox_.size() + handedOver_.size();
        if (unsent > 0)
            emit report(tr("%n reading(s) could not be sent to the MQTT broker %1 before the end.", nullptr,
                           int(unsent))
                            .arg(settings_.broker.text()));
        dropNotifiers();
        mosquitto_destroy(mosq_);
    }
}

void MqttPublisher::attach(ReadingSession& session)
{
    session_ = &session;
    readingState_ = session.state();
    connect(&session, &ReadingSession::reading, this, &MqttPublisher::publishReading);
    connect(&session, &ReadingSession::stateChanged, this,
            [this](const StateReason& reason) { setReadingState(reason.state); });
    connect(&session, &ReadingSession::pollingChanged, this, [this, &session](bool polling) {
        if (polling)
            setSensor(session.deviceName());
    });
    // Another port opened while one is read: polling goes on, the sensor is
    // another.
    connect(&session, &ReadingSession::opened, this, [this, &session] { setSensor(session.deviceName()); });
    if (session.isPolling())
        setSensor(session.deviceName());
}

void MqttPublisher::start()
{
    if (state_ == State::Idle)
        attempt();
}

void MqttPublisher::publishReading(const Reading& reading)
{
    if (outbox_.push(reading.json()) && outbox_.dropped() == 1)
        emit report(tr("%1 readings are waiting for the MQTT broker %2; from now on the oldest is dropped for "
                       "each new one until the broker answers.")
                        .arg(outbox_.bound())
                        .arg(settings_.broker.text()));
    setReadingState(reading.state);
    afterLibraryCall();
}

void MqttPublisher::setReadingState(ReadingState state)
{
    if (state == readingState_)
        return;
    const bool wasCurrent = readingState_ != ReadingState::Unknown;
    readingState_ = state;
    // The readings that came before go first: a value that becomes current
    // again is the new one.
    flush();
    if (wasCurrent != (state != ReadingState::Unknown))
        publishAvailability();
    publishProblem();
    afterLibraryCall();
}

void MqttPublisher::setSensor(const QString& devicePath)
{
    const QString& prefix = settings_.broker.prefix;
    if (!settings_.demoDevice.isEmpty() && devicePath == settings_.demoDevice) {
        setSensorIdentity(sensorIdentity(prefix, QLatin1String(kDemoSensorPort), {}, settings_.sensorNaming));
        return;
    }
    QString location = QFileInfo(devicePath).canonicalFilePath();
    if (location.isEmpty())
        location = devicePath;
    const QSerialPortInfo info(location);
    setSensorIdentity(
        sensorIdentity(prefix, devicePath, info.isNull() ? QString() : info.serialNumber(), settings_.sensorNaming));
}

void MqttPublisher::setSensorIdentity(const SensorIdentity& sensor)
{
    if (sensor_ && sensor_->uniqueId == sensor.uniqueId && sensor_->name == sensor.name)
        return;
    sensor_ = sensor;
    publishDiscovery();
    afterLibraryCall();
}

// Connecting -------------------------------------------------------------

void MqttPublisher::attempt()
{
    if (ending_)
        return;
    if (addresses_.isEmpty()) {
        const QHostAddress literal(settings_.broker.host);
        if (!literal.isNull()) {
            addresses_ = {literal};
        } else {
            // In the background: a slow name server must not hold the
            // display up. libmosquitto then gets the address, not the name.
            state_ = State::LookingUp;
            lookupId_ = QHostInfo::lookupHost(settings_.broker.host, this, &MqttPublisher::onLookedUp);
            return;
        }
    }
    connectTo(addresses_.takeFirst());
}

void MqttPublisher::onLookedUp(const QHostInfo& info)
{
    lookupId_ = -1;
    if (state_ != State::LookingUp)
        return;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        attemptFailed(tr("cannot look up %1: %2").arg(settings_.broker.host, info.errorString()),
                      tr("Check the host name in --mqtt."));
        return;
    }
    addresses_ = info.addresses();
    connectTo(addresses_.takeFirst());
}

void MqttPublisher::connectTo(const QHostAddress& address)
{
    state_ = State::Connecting;
    connackProblem_.clear();
    lastLogError_.clear();
    if (tls_)
        tls_->takeVerifyError();
    const QByteArray numeric = address.toString().toLatin1();
    const int rc = mosquitto_connect_async(mosq_, numeric.constData(), settings_.broker.port, kKeepAliveSeconds);
    const int savedErrno = errno;
    qCDebug(mqttLog) << "connect to" << numeric << "rc" << rc << "socket" << mosquitto_socket(mosq_);
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq_) < 0) {
        attemptFailed(reasonFor(rc, savedErrno), hintFor(rc));
        return;
    }
    makeNotifiers();
    miscTimer_.start();
    afterLibraryCall();
}

void MqttPublisher::attemptFailed(const QString& why, const QString& hint)
{
    qCDebug(mqttLog) << "attempt failed:" << why;
    dropNotifiers();
    miscTimer_.stop();
    state_ = State::Waiting;
    if (!addresses_.isEmpty()) {
        // The name has more addresses: the next one at once.
        retryTimer_.start(0);
        return;
    }
    const qint64 delay = backoff_.failed(now());
    retryTimer_.start(int(delay));
    // Once per outage and reason: a broker that answers now one way, now
    // another, does not fill the screen.
    if (reportedProblems_.contains(why))
        return;
    reportedProblems_.insert(why);
    emit report(tr("Cannot reach the MQTT broker %1: %2. %3 Readings wait for it (up to %4) and are sent once "
                   "it answers; trying again in %5 s.")
                    .arg(settings_.broker.text(), why, hint)
                    .arg(outbox_.bound())
                    .arg(delay / 1000));
}

void MqttPublisher::onConnack(int rc)
{
    qCDebug(mqttLog) << "connack" << rc;
    if (rc != 0) {
        // The broker refused; libmosquitto closes the connection next.
        connackProblem_ = withoutFullStop(mosquitto_connack_string(rc));
        connackHint_ = tr("Check the user in --mqtt and the password (--mqtt-password-file or "
                          "ZELVITOR_MQTT_PASSWORD), and that the broker lets this user publish.");
        return;
    }
    state_ = State::Connected;
    backoff_.connected(now());
    addresses_.clear();
    mosquitto_publish(mosq_, nullptr, statusTopic_.constData(), int(std::strlen(kStatusOnline)), kStatusOnline, 1,
                      true);
    publishAvailability();
    if (hasProblemEntity())
        publishProblem();
    else
        publishRetained(problemTopic_, {}); // one kept from a run with thresholds would mislead
    if (settings_.discovery) {
        mosquitto_subscribe(mosq_, nullptr, kHomeAssistantStatusTopic, 1);
        publishDiscovery(); // again: the broker may have lost it
    }
    if (!reportedProblems_.isEmpty()) {
        const int waiting = int(outbox_.size());
        QString message;
        if (waiting == 0)
            message = everConnected_ ? tr("The MQTT broker %1 answers again.")
                                     : tr("The MQTT broker %1 answers now.");
        else
            message = everConnected_
                ? tr("The MQTT broker %1 answers again; %n reading(s) taken meanwhile are sent now.", nullptr,
                     waiting)
                : tr("The MQTT broker %1 answers now; %n reading(s) taken meanwhile are sent now.", nullptr,
                     waiting);
        message = message.arg(settings_.broker.text());
        if (const qint64 dropped = outbox_.takeDropped())
            message += u' '
                + tr("%n older reading(s) were dropped while it could not be reached.", nullptr, int(dropped));
        emit report(message);
    }
    outbox_.takeDropped();
    reportedProblems_.clear();
    everConnected_ = true;
    emit connectedChanged(true);
    // Not yet: libmosquitto sends again what it had not got acknowledged
    // after this callback, and the readings that waited here come after
    // those (afterLibraryCall()).
}

void MqttPublisher::onDisconnected(int rc, int savedErrno)
{
    qCDebug(mqttLog) << "disconnected, rc" << rc << "errno" << savedErrno;
    const bool wasConnected = state_ == State::Connected;
    dropNotifiers();
    miscTimer_.stop();
    if (ending_) {
        state_ = State::Ending;
        return;
    }
    QString hint = hintFor(rc);
    QString why;
    if (!connackProblem_.isEmpty()) {
        why = connackProblem_;
        hint = connackHint_;
    } else {
        why = reasonFor(rc, savedErrno);
    }
    if (!wasConnected) {
        attemptFailed(why, hint);
        return;
    }
    state_ = State::Waiting;
    addresses_.clear();
    emit connectedChanged(false);
    const qint64 delay = backoff_.failed(now());
    retryTimer_.start(int(delay));
    reportedProblems_.insert(why);
    emit report(tr("Lost the connection to the MQTT broker %1: %2. Readings wait for it (up to %3) and are sent "
                   "once it is back; trying again in %4 s.")
                    .arg(settings_.broker.text(), why)
                    .arg(outbox_.bound())
                    .arg(delay / 1000));
}

QString MqttPublisher::reasonFor(int rc, int savedErrno)
{
    if (tls_) {
        const QString refused = tls_->takeVerifyError();
        if (!refused.isEmpty())
            return tr("the broker's certificate was refused: %1").arg(refused);
    }
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        return QString::fromLocal8Bit(std::strerror(savedErrno));
    case MOSQ_ERR_EAI:
        return QString::fromLocal8Bit(gai_strerror(savedErrno));
    case MOSQ_ERR_KEEPALIVE:
        return tr("the broker stopped answering");
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        if (!lastLogError_.isEmpty())
            return tr("TLS failed: %1").arg(lastLogError_);
        return tr("TLS failed");
    default:
        return withoutFullStop(mosquitto_strerror(rc));
    }
}

QString MqttPublisher::hintFor(int rc) const
{
    if (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE)
        return tr("Check that the broker speaks TLS on port %1, that --mqtt-ca names the CA that signed its "
                  "certificate, and that the certificate is made out to %2.")
            .arg(settings_.broker.port)
            .arg(settings_.broker.host);
    return tr("Check that the broker runs and the address in --mqtt.");
}

// The socket on the event loop ------------------------------------------

void MqttPublisher::makeNotifiers()
{
    dropNotifiers();
    writeHeld_ = false;
    const int fd = mosquitto_socket(mosq_);
    readNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &MqttPublisher::onReadable);
    writeNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &MqttPublisher::onWritable);
    writeNotifier_->setEnabled(false);
}

void MqttPublisher::dropNotifiers()
{
    // libmosquitto may already have closed the socket and the number may
    // come back for another file: off at once, deleted when it is safe.
    for (QSocketNotifier** notifier : {&readNotifier_, &writeNotifier_}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
}

void MqttPublisher::onReadable()
{
    if (tlsHandshakeBroken())
        return;
    writeHeld_ = false;
    mosquitto_loop_read(mosq_, 1);
    afterLibraryCall();
}

void MqttPublisher::onWritable()
{
    if (tlsHandshakeBroken())
        return;
    // libmosquitto advances a TLS handshake only in its read step, also when
    // the handshake waits for the socket to take more.
    if (tls_)
        mosquitto_loop_read(mosq_, 1);
    if (mosquitto_socket(mosq_) >= 0)
        mosquitto_loop_write(mosq_, 1);
    // While a TLS handshake waits for the broker's answer, libmosquitto
    // still says it wants to write, and the socket always can: the next
    // read (or tick) asks again, instead of every turn of the event loop.
    writeHeld_ = tls_ && state_ == State::Connecting;
    afterLibraryCall();
}

void MqttPublisher::onMiscTick()
{
    // Keep-alive pings, and the end of a connection the broker no longer answers.
    writeHeld_ = false;
    mosquitto_loop_misc(mosq_);
    afterLibraryCall();
}

bool MqttPublisher::tlsHandshakeBroken()
{
    // libmosquitto takes a connection that was refused or closed in the
    // middle of a TLS handshake for one that is still being set up, and would
    // try again on every wake-up of the socket: look first.
    if (!tls_ || state_ != State::Connecting)
        return false;
    char byte;
    const ssize_t n = ::recv(mosquitto_socket(mosq_), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
        return false;
    // The socket itself goes with the next attempt, which closes it first.
    attemptFailed(n == 0 ? tr("the connection was refused or closed before TLS was set up")
                         : QString::fromLocal8Bit(std::strerror(errno)),
                  hintFor(MOSQ_ERR_TLS));
    return true;
}

void MqttPublisher::afterLibraryCall()
{
    if ((state_ == State::Connecting || state_ == State::Connected) && mosquitto_socket(mosq_) < 0) {
        // libmosquitto closes the socket of a failed TLS handshake without
        // calling back.
        onDisconnected(tls_ ? MOSQ_ERR_TLS : MOSQ_ERR_CONN_LOST, errno);
    }
    flush();
    if (writeNotifier_)
        writeNotifier_->setEnabled(!writeHeld_ && mosquitto_want_write(mosq_));
}

// Messages ---------------------------------------------------------------

void MqttPublisher::flush()
{
    while (state_ == State::Connected && !outbox_.isEmpty() && handedOver_.size() < kMaxHandedOver) {
        int mid = 0;
        const QByteArray& payload = outbox_.front();
        const int rc =
            mosquitto_publish(mosq_, &mid, stateTopic_.constData(), int(payload.size()), payload.constData(), 1, true);
        switch (publishHandover(rc)) {
        case Handover::Taken:
            outbox_.pop();
            handedOver_.insert(mid);
            break;
        case Handover::TakenNoLink:
            // Not again: libmosquitto sends it after the next connect. The
            // read notifier tells of the lost connection.
            outbox_.pop();
            handedOver_.insert(mid);
            return;
        case Handover::TryAgain:
            return; // on the next reading or tick
        case Handover::Refused:
            emit report(tr("The MQTT library refused a reading (%1); it is dropped.")
                            .arg(withoutFullStop(mosquitto_strerror(rc))));
            outbox_.pop();
            break;
        }
    }
}

void MqttPublisher::publishDiscovery()
{
    if (!settings_.discovery || !sensor_ || state_ != State::Connected)
        return;
    if (!publishedSensorId_.isEmpty() && publishedSensorId_ != sensor_->uniqueId) {
        // Another sensor now publishes on the same topics: the old entries
        // go (an empty retained config removes one).
        publishRetained(discoveryTopic(publishedSensorId_).toUtf8(), {});
        publishRetained(problemDiscoveryTopic(publishedSensorId_).toUtf8(), {});
    }
    const QString& prefix = settings_.broker.prefix;
    const QString version = QCoreApplication::applicationVersion();
    publishRetained(discoveryTopic(sensor_->uniqueId).toUtf8(),
                    discoveryConfig(prefix, *sensor_, version, session_ ? session_->silenceLimitMs() : 0));
    // Without thresholds, no problem entity: one left from a run with them goes.
    publishRetained(problemDiscoveryTopic(sensor_->uniqueId).toUtf8(),
                    hasProblemEntity() ? problemDiscoveryConfig(prefix, *sensor_, version) : QByteArray());
    publishedSensorId_ = sensor_->uniqueId;
}

void MqttPublisher::publishRetained(const QByteArray& topic, const QByteArray& payload)
{
    mosquitto_publish(mosq_, nullptr, topic.constData(), int(payload.size()),
                      payload.isEmpty() ? nullptr : payload.constData(), 1, true);
}

void MqttPublisher::publishAvailability()
{
    if (state_ == State::Connected)
        publishRetained(availabilityTopic_, availabilityPayload(readingState_));
}

void MqttPublisher::publishProblem()
{
    const QByteArray payload = problemPayload(readingState_);
    if (state_ == State::Connected && hasProblemEntity() && !payload.isEmpty())
        publishRetained(problemTopic_, payload);
}

bool MqttPublisher::hasProblemEntity() const
{
    return session_ && session_->hasThresholds();
}

void MqttPublisher::onPublished(int mid)
{
    if (mid == goodbyeMid_)
        goodbyeAcknowledged_ = true;
    handedOver_.remove(mid); // room for more, sent by afterLibraryCall()
}

void MqttPublisher::onMessage(const mosquitto_message* message)
{
    const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
    if (std::strcmp(message->topic, kHomeAssistantStatusTopic) == 0 && payload == kStatusOnline)
        publishDiscovery();
}

void MqttPublisher::sayGoodbye()
{
    ending_ = true;
    if (state_ != State::Connected)
        return;
    dropNotifiers();
    // The event loop has ended: libmosquitto's own loop waits, briefly, for
    // what is still to be sent, then for the broker to take "offline".
    const QDeadlineTimer deadline(kGoodbyeTimeoutMs);
    while (state_ == State::Connected && (!outbox_.isEmpty() || !handedOver_.isEmpty()) && !deadline.hasExpired()) {
        flush();
        mosquitto_loop(mosq_, 50, 1);
    }
    if (state_ == State::Connected) {
        // No current reading from now on; the program is gone.
        publishRetained(availabilityTopic_, kStatusOffline);
        mosquitto_publish(mosq_, &goodbyeMid_, statusTopic_.constData(), int(std::strlen(kStatusOffline)),
                          kStatusOffline, 1, true);
        while (state_ == State::Connected && !goodbyeAcknowledged_ && !deadline.hasExpired())
            mosquitto_loop(mosq_, 50, 1);
    }
    state_ = State::Ending;
    mosquitto_disconnect(mosq_);
    while (mosquitto_want_write(mosq_) && mosquitto_socket(mosq_) >= 0 && !deadline.hasExpired())
        mosquitto_loop(mosq_, 50, 1);
}

// Callbacks from inside libmosquitto's calls ----------------------------

void MqttPublisher::connectCallback(mosquitto*, void* self, int rc)
{
    static_cast<MqttPublisher*>(self)->onConnack(rc);
}

void MqttPublisher::disconnectCallback(mosquitto*, void* self, int rc)
{
    const int savedErrno = errno;
    static_cast<MqttPublisher*>(self)->onDisconnected(rc, savedErrno);
}

void MqttPublisher::publishCallback(mosquitto*, void* self, int mid)
{
    static_cast<MqttPublisher*>(self)->onPublished(mid);
}

void MqttPublisher::messageCallback(mosquitto*, void* self, const mosquitto_message* message)
{
    static_cast<MqttPublisher*>(self)->onMessage(message);
}

void MqttPublisher::logCallback(mosquitto*, void* self, int level, const char* text)
{
    qCDebug(mqttLog) << "libmosquitto:" << text;
    if (level & MOSQ_LOG_ERR)
        static_cast<MqttPublisher*>(self)->lastLogError_ = QString::fromUtf8(text);
}

} // namespace zelvitor
