// A real MQTT broker (Debian's mosquitto) and a subscriber for the tests and
// benchmarks: the broker on a free 127.0.0.1 port with a config file written
// here, ended by its process id; the subscriber on libmosquitto with a
// thread of its own. Uses QtCore and libmosquitto.
#pragma once

#include "netpeers.h" // freeLoopbackPort()

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace zelvitor::testsupport {

class TestBroker {
public:
    // `extraConfig`: lines for the listener (TLS files, a password file...);
    // files it names can be put into directory().
    explicit TestBroker(QString extraConfig = {});
    ~TestBroker();

    // Keeps sessions and retained messages over a stop and a start.
    void setPersistent(bool persistent) { persistent_ = persistent; }
    void setExtraConfig(const QString& extraConfig) { extraConfig_ = extraConfig; }

    // Starts it and waits until it takes connections; the port stays the same
    // after the first start.
    bool start(QString* error = nullptr);
    // Ends it (SIGTERM, waiting for it); a persistent one saves first.
    void stop();
    // Stops it where it is (SIGSTOP): connections stay open, nothing is answered.
    void freeze();
    // Ends it at once (SIGKILL), as a crash or a power cut would.
    void crash();
    bool isRunning() const { return process_.state() == QProcess::Running; }

    quint16 port() const { return port_; }
    QString directory() const { return dir_.path(); }
    // Writes a file into directory(); returns its path.
    QString writeFile(const QString& name, const QByteArray& content) const;
    QString log();

private:
    QTemporaryDir dir_;
    QString extraConfig_;
    bool persistent_ = false;
    quint16 port_ = 0;
    QProcess process_;
    QByteArray log_;
};


struct ReceivedMessage {
    QByteArray topic;
    QByteArray payload;
    int qos = 0;
    bool retained = false;
    qint64 arrivedNs = 0; // monotonic clock of QElapsedTimer
};

struct BrokerLogin {
    QString user;
    QByteArray password;
    QString caFile; // TLS when set
    QString host = QStringLiteral("127.0.0.1");
};

class TestSubscriber {
public:
    using Login = BrokerLogin;

    // A persistent session when clientId is given and cleanSession false.
    TestSubscriber(quint16 port, QString clientId = {}, bool cleanSession = true, Login login = {});
    ~TestSubscriber();

    // Connects and subscribes with QoS 1; waits (without Qt's event loop)
    // until the broker confirmed the subscriptions.
    bool subscribe(const QStringList& topics, int timeoutMs = 10000);
    // Publishes from this client, waiting until the broker has it.
    bool publish(const QString& topic, const QByteArray& payload, bool retain = false, int timeoutMs = 10000);
    void disconnect();

    QList<ReceivedMessage> messages() const;
    QList<ReceivedMessage> messagesOn(const QString& topic) const;
    // Waits, running Qt's event loop, until `done` holds for what arrived.
    bool waitUntil(const std::function<bool(const QList<ReceivedMessage>&)>& done, int timeoutMs = 15000) const;

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace zelvitor::testsupport
