#pragma once

#include "reading.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace zelvitor {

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
    // (milliseconds since the epoch, UTC).
    void notePolling(const QString& port, bool open, const QString& whyOff, qint64 sinceUtcMs);

    std::optional<Reading> lastReading() const { return last_; }
    // False once polling went off after a reading, until the next reading:
    // the window greys the reading out then.
    bool isCurrent() const { return current_; }
    bool isOpen() const { return open_; }
    QString port() const { return port_; }

    // What the live page shows, as one JSON object on one line:
    // {"reading": {...readingJson()...} or null, "current": true, "port": "/dev/ttyUSB0",
    //  "open": true, "stopReason": "", "stoppedSince": "2026-12-13T01:23:45.678+01:00" or null}
    QByteArray pageJson() const;

    // The metrics in Prometheus' text format 0.0.4, one series per port
    // (label "port"): zelvitor_temperature_celsius,
    // zelvitor_last_reading_timestamp_seconds, zelvitor_port_up,
    // zelvitor_readings_total, zelvitor_no_frame_takes_total,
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
    bool open_ = false;
    QString port_;
    QString stopReason_;
    qint64 stoppedSince_ = 0;
};

// A Prometheus label value with \, " and line feed escaped.
QByteArray metricLabelValue(const QString& text);

} // namespace zelvitor
