// Readings to an MQTT broker (--mqtt): each reading as JSON on PREFIX/state,
// the program's presence on PREFIX/status, whether the reading is current on
// PREFIX/availability, with thresholds whether it is past one on
// PREFIX/problem, the Home Assistant discovery config. libmosquitto runs on
// the Qt event loop without a thread of its own.
// Uses the reading and the reading session, libmosquitto, OpenSSL, QtCore,
// Qt Network and Qt SerialPort (for the USB serial number); no widgets.
#pragma once

#include "mqttformat.h"
#include "mqttqueue.h"
#include "mqttsettings.h"
#include "reading.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

struct mosquitto;
struct mosquitto_message;
class QHostInfo;
class QSocketNotifier;

namespace zelvitor {

class MqttTls;
class ReadingSession;

// Publishes every reading it is given, QoS 1 and retained, in order and each
// once. While the broker cannot be reached, readings wait (at most
// MqttSettings::waitingBound, the oldest dropped first) and it tries again
// after a growing delay (ReconnectBackoff). It never blocks the event loop:
// the host name is looked up in the background and the connection is made
// without waiting; only the end waits, at most kGoodbyeTimeoutMs, to say
// "offline".
class MqttPublisher : public QObject {
    Q_OBJECT
public:
    // Readings handed to libmosquitto and not yet acknowledged by the
    // broker; beyond this many, new ones wait in the outbox.
    static constexpr int kMaxHandedOver = 100;
    static constexpr int kKeepAliveSeconds = 30;
    // How often libmosquitto's housekeeping runs (the keep-alive ping and
    // noticing a broker that stopped answering). A ping due after 30 s goes
    // out within 35 s, well before the broker gives up at 45 s; and an idle
    // connection wakes the program only once in 5 s.
    static constexpr int kMiscIntervalMs = 5000;
    static constexpr int kGoodbyeTimeoutMs = 2000;

    // Nothing, with a message, when the TLS set-up (the CA file) fails.
    static std::unique_ptr<MqttPublisher> create(MqttSettings settings, QString* error, QObject* parent = nullptr);
    // Sends what can still be sent and "offline" on PREFIX/status, then
    // disconnects.
    ~MqttPublisher() override;

    // Publishes the session's readings and their state; the port it opens
    // names the sensor for Home Assistant. Its thresholds (a problem entity
    // when there are some) and its freshness limit (expire_after) are read
    // whenever the discovery config is published.
    void attach(ReadingSession& session);
    // Starts connecting and returns at once.
    void start();

    // The reading on PREFIX/state; it is current, in its state.
    void publishReading(const Reading& reading);
    // The state of the reading changed (stateChanged): PREFIX/availability
    // and, with thresholds, PREFIX/problem follow.
    void setReadingState(ReadingState state);
    // The sensor is on this device; its USB serial number, where it has one,
    // makes its unique id, else the prefix and the port (sensorIdentity()),
    // unless the settings name it. Another sensor's entities replace those
    // of the last one.
    void setSensor(const QString& devicePath);
    void setSensorIdentity(const SensorIdentity& sensor);

    bool isConnected() const { return state_ == State::Connected; }
    qsizetype waitingCount() const { return outbox_.size(); }
    const MqttSettings& settings() const { return settings_; }

signals:
    // One message per change of state: the broker cannot be reached, the
    // connection was lost, it is back, readings are dropped.
    void report(const QString& message);
    void connectedChanged(bool connected);

private:
    enum class State { Idle, LookingUp, Connecting, Connected, Waiting, Ending };

    MqttPublisher(MqttSettings settings, QObject* parent);

    void attempt();
    void onLookedUp(const QHostInfo& info);
    void connectTo(const QHostAddress& address);
    void attemptFailed(const QString& why, const QString& hint);
    void onConnack(int rc);
    void onDisconnected(int rc, int savedErrno);
    void onPublished(int mid);
    void onMessage(const mosquitto_message* message);
    void onReadable();
    void onWritable();
    void onMiscTick();
    bool tlsHandshakeBroken();
    void afterLibraryCall();
    void makeNotifiers();
    void dropNotifiers();
    void flush();
    void publishDiscovery();
    // Retained, QoS 1, now: a fact whose latest value alone counts.
    void publishRetained(const QByteArray& topic, const QByteArray& payload);
    void publishAvailability();
    void publishProblem();
    bool hasProblemEntity() const;
    void sayGoodbye();
    QString reasonFor(int rc, int savedErrno);
    QString hintFor(int rc) const;
    qint64 now() const { return clock_.elapsed(); }

    static void connectCallback(mosquitto*, void* self, int rc);
    static void disconnectCallback(mosquitto*, void* self, int rc);
    static void publishCallback(mosquitto*, void* self, int mid);
    static void messageCallback(mosquitto*, void* self, const mosquitto_message* message);
    static void logCallback(mosquitto*, void* self, int level, const char* text);

    MqttSettings settings_;
    QByteArray stateTopic_;
    QByteArray statusTopic_;
    QByteArray availabilityTopic_;
    QByteArray problemTopic_;
    QPointer<ReadingSession> session_;
    ReadingState readingState_ = ReadingState::Unknown;
    mosquitto* mosq_ = nullptr;
    std::unique_ptr<MqttTls> tls_;
    State state_ = State::Idle;
    QList<QHostAddress> addresses_;
    int lookupId_ = -1;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    bool writeHeld_ = false;
    QTimer miscTimer_;
    QTimer retryTimer_;
    QElapsedTimer clock_;
    ReconnectBackoff backoff_;
    Outbox outbox_;
    QSet<int> handedOver_;
    int goodbyeMid_ = -1;
    bool goodbyeAcknowledged_ = false;
    bool ending_ = false;

    // What was said about the broker since it last answered.
    QSet<QString> reportedProblems_;
    bool everConnected_ = false;
    QString connackProblem_;
    QString connackHint_;
    QString lastLogError_;

    std::optional<SensorIdentity> sensor_;
    QString publishedSensorId_;
};

} // namespace zelvitor
