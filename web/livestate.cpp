#include "livestate.h"

#include "readingtext.h"

#include <algorithm>

namespace zelvitor {

namespace {

// Milliseconds since the epoch as seconds with three exact decimals.
QByteArray seconds(qint64 ms)
{
    const qint64 whole = ms / 1000;
    const qint64 frac = std::abs(ms % 1000);
    return (ms < 0 && whole == 0 ? QByteArray("-") : QByteArray()) + QByteArray::number(whole) + '.'
        + QByteArray::number(frac).rightJustified(3, '0');
}

struct Family {
    const char* name;
    const char* type;
    const char* help;
};

} // namespace

QByteArray metricLabelValue(const QString& text)
{
    QByteArray out;
    for (char c : text.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

LiveState::PortFigures& LiveState::figures(const QString& port)
{
    ++uses_;
    auto it = std::find_if(ports_.begin(), ports_.end(), [&](const PortFigures& f) { return f.port == port; });
    if (it == ports_.end()) {
        if (ports_.size() >= size_t(kMaxPorts))
            ports_.erase(std::min_element(ports_.begin(), ports_.end(),
                                          [](const PortFigures& a, const PortFigures& b) { return a.used < b.used; }));
        ports_.push_back(PortFigures {});
        it = ports_.end() - 1;
        it->port = port;
    }
    it->used = uses_;
    return *it;
}

void LiveState::noteReading(const QString& port, const Reading& reading)
{
    PortFigures& f = figures(port);
    f.last = reading;
    ++f.readings;
    last_ = reading;
    current_ = true;
}

void LiveState::noteNoFrame(const QString& port)
{
    ++figures(port).noFrames;
}

void LiveState::noteLost(const QString& port)
{
    ++figures(port).losses;
}

void LiveState::notePolling(const QString& port, bool open, const QString& whyOff, qint64 sinceUtcMs)
{
    figures(port);
    port_ = port;
    open_ = open;
    if (open)
        return;
    stopReason_ = whyOff;
    stoppedSince_ = sinceUtcMs;
    // As the window: only a reading that was shown can go out of date.
    if (last_)
        current_ = false;
}

QByteArray LiveState::pageJson() const
{
    const bool stopped = !open_ && !port_.isEmpty();
    return "{\"reading\": " + (last_ ? last_->json() : QByteArray("null"))
        + ", \"current\": " + (current_ ? "true" : "false") + ", \"port\": " + jsonQuoted(port_)
        + ", \"open\": " + (open_ ? "true" : "false") + ", \"stopReason\": " + jsonQuoted(stopped ? stopReason_ : QString())
        + ", \"stoppedSince\": " + (stopped ? '"' + localIsoTime(stoppedSince_) + '"' : QByteArray("null")) + '}';
}

QByteArray LiveState::metricsText() const
{
    static const Family families[] = {
        {"zelvitor_temperature_celsius", "gauge", "The last reading from the port, in degrees Celsius."},
        {"zelvitor_last_reading_timestamp_seconds", "gauge",
         "When the last reading from the port was taken, in seconds since the epoch."},
        {"zelvitor_port_up", "gauge", "Whether the port is open and polled (1) or not (0)."},
        {"zelvitor_readings_total", "counter", "Readings decoded from the port."},
        {"zelvitor_no_frame_takes_total", "counter", "Texts received from the port that were no frame."},
        {"zelvitor_port_losses_total", "counter", "Times the port went away while it was polled."},
    };
    QByteArray out;
    out.reserve(2048);
    for (int i = 0; i < int(std::size(families)); ++i) {
        const Family& family = families[i];
        out += QByteArray("# HELP ") + family.name + ' ' + family.help + "\n# TYPE " + family.name + ' '
            + family.type + '\n';
        for (const PortFigures& f : ports_) {
            QByteArray value;
            switch (i) {
            case 0:
                if (f.last)
                    value = f.last->number();
                break;
            case 1:
                if (f.last)
                    value = seconds(f.last->timeUtcMs);
                break;
            case 2:
                value = f.port == port_ && open_ ? "1" : "0";
                break;
            case 3:
                value = QByteArray::number(f.readings);
                break;
            case 4:
                value = QByteArray::number(f.noFrames);
                break;
            case 5:
                value = QByteArray::number(f.losses);
                break;
            }
            if (!value.isEmpty())
                out += QByteArray(family.name) + "{port=\"" + metricLabelValue(f.port) + "\"} " + value + '\n';
        }
    }
    return out;
}

} // namespace zelvitor
