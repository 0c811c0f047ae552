// The reading session: the one place where a port is opened, polled and
// closed for a window or the console, where each take is decoded once, and
// from where every reading fans out to whatever listens (the display, the
// log, the publishers). What happens to the port it tells as facts
// (SerialError); the views make the sentences.
// Uses the serial link and the reading; QtCore only, no widgets; libudev on
// Linux where there is one, for ports plugged in.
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

    // The decimal sign of the display text; the caller decides (usually the
    // locale's). Default ".".
    void setDecimalSign(const QString& sign) { rules_.decimalSign = sign; }
    QString decimalSign() const { return rules_.decimalSign; }
    // Only takes that isStrictFrame() accepts become readings. Default off.
    void setStrict(bool strict) { rules_.strict = strict; }
    bool strict() const { return rules_.strict; }
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // How a take becomes a reading: the sensor's correction (none by
    // default) and the unit people read (Celsius by default).
    void setCalibration(Calibration calibration) { rules_.calibration = std::move(calibration); }
    const Calibration& calibration() const { return rules_.calibration; }
    void setUnit(TemperatureUnit unit) { rules_.unit = unit; }
    // Readings the sensor cannot have sent: a raw reading (Celsius, before
    // the calibration) outside this range is no reading (outsideRange()).
    // None by default.
    void setPlausibleRange(std::optional<PlausibleRange> range) { plausible_ = range; }
    const std::optional<PlausibleRange>& plausibleRange() const { return plausible_; }
    // How many frames were outside it since the session began.
    qint64 outsideRangeCount() const { return outsideRange_; }
    TemperatureUnit unit() const { return rules_.unit; }

    // The judgement of the readings. Thresholds are in the unit people read
    // (unit()). Without any, a current reading is ok and none is unknown.
    void setThresholds(Thresholds thresholds);
    const Thresholds& thresholds() const { return judge_.thresholds(); }
    bool hasThresholds() const { return judge_.thresholds().any(); }
    // ok, warning or critical while a current reading is judged; unknown
    // while the port is not polled, before its first reading, or once the
    // last reading is older than the freshness limit (setSilenceLimit()).
    ReadingState state() const { return judge_.state(); }
    const StateReason& stateReason() const { return judge_.reason(); }
    // A reading that came while polling, younger than the freshness limit.
    bool hasCurrentReading() const { return judge_.state() != ReadingState::Unknown; }
    // The quiet time that ends a take sent without a line end.
    void setQuietGap(qint64 ms) { link_.setQuietGap(ms); }

    // The opening sequence: settings, port, open, polling on. A step that
    // fails at once emits failed() and returns false; polling then goes on
    // exactly when a port is still open (a re-open whose settings were
    // refused keeps reading with the settings in effect). A network port
    // opens in the background (connectionState() Opening): opened() or
    // failed() follow. With reconnecting on, a port that is missing, busy,
    // forbidden or whose server cannot be reached emits waiting() instead
    // and is waited for (connectionState() Waiting).
    bool open(const QString& settingsText, const QString& portText);
    // Polling off, then the port closes if it is open.
    void close();

    // The tick: takes what is complete, decodes each take once and emits.
    void Timer1_Timer();

    // What outputs and views show of the port.
    // The port chosen last (by open()), and how messages name it: "port 2
    // (/dev/ttyS1)", the device path or the network address.
    PortAddress port() const { return link_.port(); }
    QString portDescription() const { return zelvitor::portDescription(link_.port()); }
    // The device or network address of the port, as opened.
    QString deviceName() const { return link_.port().device(); }
    // The line settings in effect, as typed.
    QString settings() const { return link_.settings(); }
    // Whether the port is open: for a network port, also while it connects.
    bool isPortOpen() const { return link_.portOpen(); }
    // Polling is on: the port is open and usable (a network port connected,
    // its settings confirmed).
    bool isPolling() const { return link_.isPolling(); }
    ConnectionState connectionState() const { return state_; }

    std::optional<Reading> lastReading() const { return last_; }
    // Why and since when polling is off. No error: the port was closed (or
    // never opened).
    const std::optional<SerialError>& stopError() const { return stopError_; }
    qint64 stoppedSinceUtcMs() const { return stoppedSince_; }

    // The advice a message about the port ends with: the view's own
    // (`viewAdvice`, e.g. "press Open again"), or "reading resumes by
    // itself" while the port is waited for.
    QString retryAdvice(const QString& viewAdvice) const;
    // Why polling is off, in words: "the port was closed", or the message
    // of what stopped it, ending with retryAdvice(viewAdvice).
    QString stopReason(const QString& viewAdvice) const;

    // Ports that come and go. With reconnecting on, a port that is lost, or
    // that cannot be opened because it is missing, busy, forbidden or its
    // server cannot be reached, is waited for and opened again with the
    // same settings. Default off.
    void setReconnect(bool reconnect);
    bool reconnect() const { return reconnect_; }
    // An open port that brings no reading for this long is reported silent
    // (silenceChanged). 0, the default, never.
    void setSilenceLimit(qint64 ms) { silence_.setLimit(ms); }
    // The freshness limit: a reading older than this is no longer current.
    qint64 silenceLimitMs() const { return silence_.limit(); }
    bool isSilent() const { return silence_.isSilent(); }
    qint64 silentSinceUtcMs() const { return silence_.silentSinceUtcMs(); }

signals:
    void reading(const zelvitor::Reading& reading);
    // Emitted once after all the readings that one tick brought, for outputs
    // that show only the latest one.
    void latestReadingChanged();
    // A take that is no frame (or no strict frame); for diagnostics only.
    void noFrame(const QString& take);
    // A frame whose raw reading is outside the plausible range; no reading.
    void outsideRange(const QString& take, zelvitor::Currency raw);
    // The port asked for by open() is open and polled (a network port
    // connected); emitted once per open() that succeeds, perhaps after it
    // returned.
    void opened();
    // A step of opening failed (at once, or a network port later), or a
    // tick did.
    void failed(const zelvitor::SerialError& error);
    // The port went away while polling; polling is off.
    void lost(const zelvitor::SerialError& error);
    // Something about the port worth saying once that did not stop it
    // opening (a stale lock file of the device removed): a notice.
    void warning(const zelvitor::SerialError& notice);
    // Polling went on or off; when off, stopError() says why.
    void pollingChanged(bool polling);
    void connectionChanged(zelvitor::ConnectionState state);
    // Waiting for the port, and why; said once, and again only when the
    // cause changes.
    void waiting(const zelvitor::SerialError& error);
    // The port waited for is open and polled again; said once. readBefore:
    // it had been read before the wait (else the first open had failed).
    void resumed(bool readBefore);
    // The open port brought no reading for the silence limit, or readings
    // came again.
    void silenceChanged(bool silent);
    // The state changed (ok, warning, critical, unknown); said once per
    // change, after the reading that changed it. The reason says why and
    // since when.
    void stateChanged(const zelvitor::StateReason& reason);

private:
    void onLinkReady();
    void onLinkOpenFailed(const SerialError& error);
    void onLost(const SerialError& error);
    void notePolling(const std::optional<SerialError>& whyOff);
    // Ports that come and go (session_reconnect.cpp).
    void setUpReconnect();
    // One try at opening with the texts of the last open(); a retry keeps
    // the state Waiting while it runs. The failure, if it failed at once.
    std::optional<SerialError> openOnce(bool retry);
    void setState(ConnectionState state);
    // A port that could not be opened: waited for, or failed() said.
    void openingFailed(const SerialError& error);
    void waitAfterLoss(bool networkPort);
    void keepWaiting(const SerialError& error);
    void stopWaiting();
    void scheduleAttempt();
    void attempt();
    void onDeviceAdded();
    qint64 nowMs() const { return monotonic_.elapsed(); }
    // No current reading from now on, for `cause`.
    void judgeNoReading(StateReason::Cause cause, qint64 sinceUtcMs);
    void noteState(bool changed);

    // The control `com` and the poll timer `Timer1`.
    PortLink link_;
    // How a take becomes a reading: strictness, decimal sign, calibration, unit.
    ReadingRules rules_;
    Clock clock_;
    std::optional<PlausibleRange> plausible_;
    qint64 outsideRange_ = 0;
    StateJudge judge_;
    ReadingState toldState_ = ReadingState::Unknown;
    std::optional<Reading> last_;
    bool polling_ = false;
    std::optional<SerialError> stopError_;
    qint64 stoppedSince_ = 0;

    bool reconnect_ = false;
    ConnectionState state_ = ConnectionState::Closed;
    ReconnectPolicy policy_;
    QElapsedTimer monotonic_;
    QTimer retryTimer_;
    QObject* hotplug_ = nullptr;
    QString settingsText_;
    QString portText_;
    bool hasSettings_ = false;     // an open was asked for: the texts above are what to reopen with
    bool openPending_ = false;     // open() succeeded so far, opened() not yet said
    bool readBefore_ = false;      // the port was open before the present wait
    bool closedByFailure_ = false; // a failure worth waiting out closed it, not the user
    SilenceWatch silence_;
};

} // namespace zelvitor
