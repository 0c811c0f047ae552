#pragma once

#include "burst.h"
#include "commcontrol.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <cstdint>

namespace zelvitor {

// The poll timer. Enabled while polling is on; while enabled it ticks when a
// take is ready instead of on a blind interval, so an idle port costs nothing.
class PollTimer : public QObject {
    Q_OBJECT
public:
    explicit PollTimer(QObject* parent = nullptr);
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }
    // Ticks once after ms milliseconds, if still enabled then.
    void arm(qint64 ms);

signals:
    void timeout();

private:
    QTimer timer_;
    bool enabled_ = false;
};

inline const QString kDefaultPortText = QStringLiteral("2");

// The port number from the text typed for it: the numeric prefix parse,
// rounded to a 16-bit whole number ("3.5" gives 4, "COM3" gives 0). Throws
// SerialError (InvalidPortNumber), quoting the text, when that does not fit or
// is no valid port number (below 1).
std::int16_t portNumberFromText(QStringView text);

// The serial link a window or the console drives: the control `com`, the poll
// timer `Timer1`, and the steps of opening, closing and taking what arrived.
class PortLink : public QObject {
    Q_OBJECT
public:
    explicit PortLink(QObject* parent = nullptr);

    CommControl com;
    PollTimer Timer1;

    void setQuietGap(qint64 ms);
    qint64 quietGap() const { return assembler_.gapMs(); }

    // Settings, port, open, then polling on. A step that fails throws and the
    // later steps do not run. A port text starting with "/" is a device path.
    void open(const QString& settingsText, const QString& portText);
    // Polling off, then the port closes if it is open.
    void close();
    // The takes that are complete, normalised; what a tick hands the decoder.
    QStringList takeBursts();
    qsizetype pendingSize() const { return assembler_.pendingSize(); }

signals:
    // The port went away while polling. Polling is off, the port closed, and
    // takeBursts() still gives what arrived before the loss.
    void lost(const QString& message);

private:
    void onData();
    void onLost(const QString& message);
    void armForPending();

    BurstAssembler assembler_;
    QElapsedTimer clock_;
    QStringList ready_;
};

} // namespace zelvitor
