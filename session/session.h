// The reading session: the one place where a port is opened, polled and
// closed for a window or the console, where each take is decoded once, and
// from where every reading fans out to whatever listens (the display, the
// log, the publishers).
// Uses the serial link, the decoder and the conversions; QtCore only, no widgets.
#pragma once

#include "reading.h"
#include "serial.h"

#include <QObject>
#include <QString>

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
    // were refused keeps reading with the settings in effect).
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

private:
    void onLost(const QString& message);
    void notePolling(const QString& whyOff);

    QString decimalSign_ = QStringLiteral(".");
    bool strict_ = false;
    Clock clock_;
    std::optional<Reading> last_;
    bool polling_ = false;
    QString stopReason_;
    qint64 stoppedSince_ = 0;
};

} // namespace zelvitor
