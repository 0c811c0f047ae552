/*
 * Test helpers for MQTT: TestBroker runs mosquitto as a child process on a loopback port, with a
 * config it writes into dir_, and gathers the merged output into log_. TestSubscriber wraps a
 * libmosquitto client whose network thread fills a mutex-guarded Private with subscription counts,
 * publish acknowledgements and received messages. The callbacks run on that thread and notify a
 * condition variable, which subscribe(), publish() and waitUntil() wait on with timeouts. The
 * client connects on its first subscribe() and keeps the topic list, so that onConnect can
 * subscribe again after a reconnect unless the broker kept the session.
 */
#include "mqttbroker.h"

#include "netpeers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSet>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zelvitor::testsupport {

TestBroker::TestBroker(QString extraConfig)
    : extraConfig_(std::move(extraConfig))
{
    // Merging the channels lets readAll() see the log, which the config sends to stderr.
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

TestBroker::~TestBroker()
{
    stop();
}

// If the file cannot be opened, nothing is written, but the path is still returned.
QString TestBroker::writeFile(const QString& name, const QByteArray& content) const
{
    const QString path = QDir(dir_.path()).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return path;
}

bool TestBroker::start(QString* error)
{
    QString failure;
    // A port found free can be taken by someone else before the broker
    // binds it: then another one, but only before the first start.
    for (int tries = 0; tries < (port_ ? 1 : 5); ++tries) {
        // After a successful start port_ is kept, so a restart brings the broker back on the
        // address its clients already use, with a single try.
        const quint16 port = port_ ? port_ : freeLoopbackPort();
        QString config = QStringLiteral("per_listener_settings false\nlistener %1 127.0.0.1\n").arg(port);
        config += extraConfig_ + u'\n';
        // allow_anonymous true is added only when the extra config does not set it itself.
        if (!extraConfig_.contains(QLatin1String("allow_anonymous")))
            config += QStringLiteral("allow_anonymous true\n");
        // Persistence goes into the test directory, so a restarted broker loads its state from the
        // same place.
        if (persistent_)
            config += QStringLiteral("persistence true\npersistence_location %1/\n").arg(dir_.path());
        if (::geteuid() == 0)
            config += QStringLiteral("user root\n"); // else it could not read the test's files
        config += QStringLiteral("log_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n"
                                 "log_type information\n");
        const QString file = writeFile(QStringLiteral("mosquitto.conf"), config.toUtf8());

        log_.clear();
        process_.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), file});
        if (!process_.waitForStarted(5000)) {
            failure = QStringLiteral("cannot start mosquitto: %1").arg(process_.errorString());
            break;
        }
        // The broker counts as ready once " running" appears in its output within 15 s; the loop
        // ends early if the process exits, e.g. when the port is taken, and that try then fails.
        const QDeadlineTimer deadline(15000);
        while (!log_.contains(" running") && process_.state() == QProcess::Running && !deadline.hasExpired()) {
            process_.waitForReadyRead(50);
            log_ += process_.readAll();
        }
        if (log_.contains(" running")) {
            port_ = port;
            return true;
        }
        failure = QStringLiteral("mosquitto did not start:\n%1").arg(QString::fromUtf8(log_));
        // Stopping before the next try frees the process object for the restart.
        stop();
    }
    if (error)
        *error = failure;
    return false;
}

void TestBroker::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // A SIGTERM that comes just as the broker starts its wait for clients can
    // be left lying until that wait ends: say it again each second.
    for (int i = 0; i < 10 && process_.state() != QProcess::NotRunning; ++i) {
        process_.terminate();
        process_.waitForFinished(1000);
    }
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
    // Output written before the exit is kept, so log() still shows it afterwards.
    log_ += process_.readAll();
}

void TestBroker::freeze()
{
    // SIGSTOP leaves the broker running but unresponsive; stop() can still end it through its
    // final kill(), since SIGKILL acts on a stopped process.
    if (process_.state() == QProcess::Running)
        ::kill(pid_t(process_.processId()), SIGSTOP);
}

void TestBroker::crash()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // Unlike stop(), no SIGTERM comes first, so the broker gets no chance to shut down in an
    // orderly way.
    process_.kill();
    process_.waitForFinished(5000);
    log_ += process_.readAll();
}

QString TestBroker::log()
{
    log_ += process_.readAll();
    return QString::fromUtf8(log_);
}

// State shared by the test thread and the library's network thread: mutex guards topics,
// subscriptions, acknowledged and received, while port, login, m and threadRunning are used only
// from the calling thread.
struct TestSubscriber::Private {
    quint16 port = 0;
    Login login;
    mosquitto* m = nullptr;
    bool threadRunning = false;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    QStringList topics;
    int subscriptions = 0; // confirmed since subscribe()
    QSet<int> acknowledged;
    QList<ReceivedMessage> received;

    static void onConnect(mosquitto* m, void* self, int rc, int flags)
    {
        auto* d = static_cast<Private*>(self);
        // A refused connection does nothing, and the library retries every second.
        if (rc != 0)
            return;
        QStringList topics;
        {
            std::lock_guard lock(d->mutex);
            // A session the broker kept has its subscriptions still;
            // subscribing again would deliver the retained messages twice.
            if (flags & 1) {
                // Counting every topic as confirmed releases a subscribe() waiting for its
                // acknowledgements.
                d->subscriptions = int(d->topics.size());
                d->changed.notify_all();
                return;
            }
            // The list is copied under the lock so that the lock is not held while the library is
            // called.
            topics = d->topics;
        }
        for (const QString& topic : topics)
            mosquitto_subscribe(m, nullptr, topic.toUtf8().constData(), 1);
    }
    static void onSubscribe(mosquitto*, void* self, int, int, const int*)
    {
        auto* d = static_cast<Private*>(self);
        std::lock_guard lock(d->mutex);
        // One acknowledgement is counted per call, and each mosquitto_subscribe here sends one
        // topic, so the count reaches topics.size() when all have answered.
        ++d->subscriptions;
        d->changed.notify_all();
    }
    static void onPublish(mosquitto*, void* self, int mid)
    {
        auto* d = static_cast<Private*>(self);
        std::lock_guard lock(d->mutex);
        // With QoS 1 this marks the broker's acknowledgement of message mid; the set keeps every
        // id, so an acknowledgement that arrives before publish() starts waiting is still found.
        d->acknowledged.insert(mid);
        d->changed.notify_all();
    }
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message)
    {
        auto* d = static_cast<Private*>(self);
        ReceivedMessage r;
        // The arrival time is taken before the lock so that contention does not delay the stamp.
        r.arrivedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
        r.topic = QByteArray(message->topic);
        r.payload = QByteArray(static_cast<const char*>(message->payload), message->payloadlen);
        r.qos = message->qos;
        r.retained = message->retain;
        std::lock_guard lock(d->mutex);
        d->received.append(r);
        d->changed.notify_all();
    }
};

TestSubscriber::TestSubscriber(quint16 port, QString clientId, bool cleanSession, Login login)
    : d(new Private)
{
    mosquitto_lib_init();
    d->port = port;
    d->login = std::move(login);
    const QByteArray id = clientId.toUtf8();
    // An empty client id is passed as null, which leaves the choice of id to the library.
    d->m = mosquitto_new(clientId.isEmpty() ? nullptr : id.constData(), cleanSession, d.get());
    mosquitto_int_option(d->m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_with_flags_callback_set(d->m, &Private::onConnect);
    mosquitto_subscribe_callback_set(d->m, &Private::onSubscribe);
    mosquitto_publish_callback_set(d->m, &Private::onPublish);
    mosquitto_message_callback_set(d->m, &Private::onMessage);
    // Reconnects happen every 1 s without backoff, which keeps tests that restart the broker fast.
    mosquitto_reconnect_delay_set(d->m, 1, 1, false);
    if (!d->login.user.isEmpty())
        mosquitto_username_pw_set(d->m, d->login.user.toUtf8().constData(),
                                  d->login.password.isEmpty() ? nullptr : d->login.password.constData());
    if (!d->login.caFile.isEmpty())
        mosquitto_tls_set(d->m, QFile::encodeName(d->login.caFile).constData(), nullptr, nullptr, nullptr, nullptr);
}

TestSubscriber::~TestSubscriber()
{
    disconnect();
    mosquitto_destroy(d->m);
}

// Example: with two topics, the call returns true after two subscribe acknowledgements, or at once
// after a reconnect whose session the broker kept; a failed first connect returns false without
// waiting.
bool TestSubscriber::subscribe(const QStringList& topics, int timeoutMs)
{
    {
        std::lock_guard lock(d->mutex);
        d->topics = topics;
        d->subscriptions = 0;
    }
    if (!d->threadRunning) {
        // The first call only connects; onConnect does the subscribing on the network thread, and
        // the keepalive is 30 s.
        if (mosquitto_connect(d->m, d->login.host.toUtf8().constData(), d->port, 30) != MOSQ_ERR_SUCCESS)
            return false;
        mosquitto_loop_start(d->m);
        d->threadRunning = true;
    } else {
        for (const QString& topic : topics)
            mosquitto_subscribe(d->m, nullptr, topic.toUtf8().constData(), 1);
    }
    std::unique_lock lock(d->mutex);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return d->subscriptions >= topics.size(); });
}

bool TestSubscriber::publish(const QString& topic, const QByteArray& payload, bool retain, int timeoutMs)
{
    int mid = 0;
    if (mosquitto_publish(d->m, &mid, topic.toUtf8().constData(), int(payload.size()), payload.constData(), 1,
                          retain)
        != MOSQ_ERR_SUCCESS)
        return false;
    std::unique_lock lock(d->mutex);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return d->acknowledged.contains(mid); });
}

void TestSubscriber::disconnect()
{
    if (!d->threadRunning)
        return;
    mosquitto_disconnect(d->m);
    // Passing false waits for the thread to end after the disconnect instead of cancelling it.
    mosquitto_loop_stop(d->m, false);
    d->threadRunning = false;
}

QList<ReceivedMessage> TestSubscriber::messages() const
{
    std::lock_guard lock(d->mutex);
    // The copy is taken under the lock so that the caller can use it while the thread keeps
    // appending.
    return d->received;
}

QList<ReceivedMessage> TestSubscriber::messagesOn(const QString& topic) const
{
    QList<ReceivedMessage> on;
    const QByteArray wanted = topic.toUtf8();
    // Topics are compared byte for byte, with no wildcard matching.
    for (const ReceivedMessage& m : messages())
        if (m.topic == wanted)
            on.append(m);
    return on;
}

bool TestSubscriber::waitUntil(const std::function<bool(const QList<ReceivedMessage>&)>& done, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Events are processed so that Qt code in this process keeps running while the wait goes
        // on.
        QCoreApplication::processEvents();
        std::unique_lock lock(d->mutex);
        // done runs with the mutex held, so it must not call messages() or messagesOn(), which
        // would lock the same mutex again.
        if (done(d->received))
            return true;
        if (deadline.hasExpired())
            return false;
        // The wait wakes on each change or after 10 ms, whichever comes first, so events keep
        // being processed during it.
        d->changed.wait_for(lock, std::chrono::milliseconds(10));
    }
}

} // namespace zelvitor::testsupport
