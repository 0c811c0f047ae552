#pragma once

#include "reading.h"
#include "readingstate.h"
#include "units.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace zelvitor {

// How the session judges its readings, as far as the HTTP outputs tell it.
struct LiveJudging {
    Thresholds thresholds; // in `unit`
    TemperatureUnit unit = TemperatureUnit::Celsius;
    QString decimalSign = QStringLiteral(".");
    bool calibrated = false; // a calibration corrects the readings
};

// The version the program was built as, e.g. "1.0.0".
const char* buildVersion();

// What the HTTP outputs show, kept from the reading session's events: the
// last reading, whether it is still current, the port and whether it is
// polled, and counters per port for the metrics. Pure: the caller names the
// port each event concerns.
class LiveState {
public:
    // Ports whose counters are kept; a further one replaces the one used longest ago.
    static constexpr int kMaxPorts = 16;

    void noteReading(const QString& port, const Reading& reading);
    void noteNoFrame(const QString& port);
    void noteLost(const QString& port);
    // Polling went on or off on the port; when off, why and since when
    // (milliseconds since the epoch, UTC), and whether it was closed on
    // purpose rather than stopped by an error.
    void notePolling(const QString& port, bool open, const QString& whyOff, qint64 sinceUtcMs,
                     bool closed = false);
    // The thresholds, the unit and whether a calibration is set.
    void setJudging(const LiveJudging& judging) { judging_ = judging; }
    // The session's judgement now; unknown makes the reading shown no longer
    // current.
    void noteState(const StateReason& reason);

    std::optional<Reading> lastReading() const { return last_; }
    // False once polling went off after a reading or the state became
    // unknown (the reading got older than the freshness limit), until the
    // next reading: the window greys the reading out then.
    bool isCurrent() const { return current_; }
    // The state noted last; without one, ok while the reading is current.
    ReadingState state() const;
    const LiveJudging& judging() const { return judging_; }
    bool isOpen() const { return open_; }
    QString port() const { return port_; }

    // What the live page shows, as one JSON object on one line:
    // {"reading": {...readingJson()...} or null, "current": true, "port": "/dev/ttyUSB0",
    //  "open": true, "stopReason": "", "stopCause": "closed", "error" or null,
    //  "stoppedSince": "2026-12-13T01:23:45.678+01:00" or null, "decimalSign": ".",
    //  "state": "warning", "cause": "past", "side": 1, "range": "~:21.5", "value": "21.99 °C" or null,
    //  "since": "2026-12-13T01:23:45.678+01:00" or null, "thresholds": null or
    //  {"warning": RANGE or null, "critical": RANGE or null, "hysteresis": "0.5 °C" or null}}
    // with RANGE {"text": "~:21.5", "lower": null, "upper": "21.5 °C", "inside": false}.
    // "cause" is "within", "past", "noReading", "stale" or "notPolled";
    // "side" which end of "range" the value went past: -1 the lower, 1 the
    // upper, 0 into an "@" range. The values and ends are in the unit people
    // read, with the session's decimal sign, as text.
    QByteArray pageJson() const;

    // The last reading as /reading serves it: the JSON every output
    // publishes with "current" added (false once it is no longer current);
    // nothing before the first reading.
    QByteArray readingJson() const;

    // The metrics in Prometheus' text format 0.0.4, one series per port
    // (label "port"): zelvitor_build_info (no port),
    // zelvitor_temperature_celsius and zelvitor_raw_temperature_celsius (the
    // port read, only while its reading is current; the raw one only with a
    // calibration), zelvitor_last_reading_timestamp_seconds,
    // zelvitor_port_up, zelvitor_state (the port read: one series per state,
    // 1 on the present one), zelvitor_threshold_celsius (the port read: each
    // finite end of each threshold, labels level and bound, inside="true" for
    // an "@" range), zelvitor_readings_total, zelvitor_no_frame_takes_total,
    // zelvitor_port_losses_total.
    QByteArray metricsText() const;

private:
    struct PortFigures {
        QString port;
        std::optional<Reading> last;
        quint64 readings = 0;
        quint64 noFrames = 0;
        quint64 losses = 0;
        quint64 used = 0; // when it was last used, counted in uses_
    };
    PortFigures& figures(const QString& port);

    std::vector<PortFigures> ports_; // in the order they were first used
    quint64 uses_ = 0;
    std::optional<Reading> last_;
    bool current_ = false;
    std::optional<StateReason> reason_;
    LiveJudging judging_;
    bool open_ = false;
    QString port_;
    QString stopReason_;
    bool closed_ = false;
    qint64 stoppedSince_ = 0;
};

// A Prometheus label value with \, " and line feed escaped.
QByteArray metricLabelValue(const QString& text);

} // namespace zelvitor
