// The reading session: the one place where a port is opened, polled and
// closed for a window or the console, where each take is decoded once, and
// from where every reading fans out to whatever listens (the display, the
// log, the publishers).
// Uses the serial link, the decoder and the conversions; QtCore only, no
// widgets; libudev on Linux where there is one, for ports plugged in.
#pragma once

#include "reading.h"
#include "reconnect.h"
#include "serial.h"
#include "silence.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace zelvitor {

class ReadingSession : public QObject {
    Q_OBJECT
public:
    // Milliseconds since the epoch, UTC. Tests pass a clock of their own.
    using Clock = std::function<qint64()>;

    explicit ReadingSession(QObject* parent = nullptr);
    ~ReadingSession() override;

    // The control `com` and the poll timer `Timer1`.
    PortLink link;

    // The decimal sign of the display text; the caller decides (usually the
    // locale's). Default ".".
    void setDecimalSign(const QString& sign) { decimalSign_ = sign; }
    QString decimalSign() const { return decimalSign_; }
    // Only takes that isStrictFrame() accepts become readings. Default off.
    void setStrict(bool strict) { strict_ = strict; }
    bool strict() const { return strict_; }
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // The opening sequence: settings, port, open, polling on. A step that
    // fails emits failed() with one message and returns false; polling then
    // goes on exactly when a port is still open (a re-open whose settings
    // were refused keeps reading with the settings in effect). With
    // reconnecting on, a port that is missing, busy or forbidden emits
    // waiting() instead and is waited for (connectionState() Waiting).
    bool open(const QString& settingsText, const QString& portText);
    // Polling off, then the port closes if it is open.
    void close();
    bool isPolling() const { return link.Timer1.isEnabled(); }
    QString portDescription() const { return link.com.portDescription(); }

    // The tick: takes what is complete, decodes each take once and emits.
    void Timer1_Timer();

    std::optional<Reading> lastReading() const { return last_; }
    // Why and since when polling is off; empty before the first open.
    QString stopReason() const { return stopReason_; }
    qint64 stoppedSinceUtcMs() const { return stoppedSince_; }

    // Ports that come and go. With reconnecting on, a port that is lost, or
    // that cannot be opened because it is missing, busy or forbidden, is
    // waited for and opened again with the same settings. Default off.
    void setReconnect(bool reconnect);
    bool reconnect() const { return reconnect_; }
    ConnectionState connectionState() const { return state_; }
    // An open port that brings no reading for this long is reported silent
    // (silenceChanged). 0, the default, never.
    void setSilenceLimit(qint64 ms) { silence_.setLimit(ms); }
    bool isSilent() const { return silence_.isSilent(); }
    qint64 silentSinceUtcMs() const { return silence_.silentSinceUtcMs(); }

signals:
    void reading(const zelvitor::Reading& reading);
    // A take that is no frame (or no strict frame); for diagnostics only.
    void noFrame(const QString& take);
    // A step of opening failed, or a tick did; the message says what to do.
    void failed(const QString& message);
    // The port went away while polling; polling is off.
    void lost(const QString& message);
    // Polling went on or off; when off, stopReason() says why.
    void pollingChanged(bool polling);
    void connectionChanged(zelvitor::ConnectionState state);
    // Waiting for the port, with the reason ("waiting for /dev/ttyUSB0: no
    // such device"); said once, and again only when the reason changes.
    void waiting(const QString& message);
    // The port waited for is open and polled again; said once.
    void resumed(const QString& message);
    // The open port brought no reading for the silence limit, or readings
    // came again.
    void silenceChanged(bool silent);

private:
    void onLost(const QString& message);
    void notePolling(const QString& whyOff);
    // Ports that come and go (session_reconnect.cpp).
    void setUpReconnect();
    // One try at opening with the texts of the last open(); a retry keeps
    // the state Waiting while it runs.
    bool openOnce(QString& failure, SerialError::Kind& kind, bool retry = false);
    void setState(ConnectionState state);
    bool waitAfterFirstFailure(SerialError::Kind kind, const QString& failure);
    void waitAfterLoss();
    void keepWaiting(SerialError::Kind kind, const QString& failure);
    void stopWaiting();
    void scheduleAttempt();
    void attempt();
    void onDeviceAdded();
    qint64 nowMs() const { return monotonic_.elapsed(); }

    QString decimalSign_ = QStringLiteral(".");
    bool strict_ = false;
    Clock clock_;
    std::optional<Reading> last_;
    bool polling_ = false;
    QString stopReason_;
    qint64 stoppedSince_ = 0;

    bool reconnect_ = false;
    ConnectionState state_ = ConnectionState::Closed;
    ReconnectPolicy policy_;
    QElapsedTimer monotonic_;
    QTimer retryTimer_;
    QObject* hotplug_ = nullptr;
    QString settingsText_;
    QString portText_;
    bool hasSettings_ = false;  // an open was asked for: the texts above are what to reopen with
    bool readBefore_ = false;      // the port was open before the present wait
    bool closedByFailure_ = false; // a failure worth waiting out closed it, not the user
    QString retryAdvice_;       // the control's own, kept while reconnecting
    SilenceWatch silence_;
};

} // namespace zelvitor
