/*
 * Keeps what the HTTP outputs show, fed by the caller's note calls for each event, and renders it
 * three ways: the live page's JSON, the last reading's JSON and the Prometheus metrics text.
 * Per-port counters live in a small vector that figures() looks up, creates and, past kMaxPorts,
 * evicts from by least recent use. The overall fields (last reading, current flag, port,
 * judgement) are separate from the per-port entries. The render methods only read, so they can be
 * called in any order between events. The current flag turns true only on a reading and false when
 * polling stops after a reading or the state becomes unknown.
 */
#include "livestate.h"

#include "conversions.h"
#include "readingtext.h"

#include <algorithm>

namespace zelvitor {

namespace {

// Milliseconds since the epoch as seconds with three exact decimals.
QByteArray seconds(qint64 ms)
{
    // Division truncates toward zero, so the sign must be handled by hand: 1234567 gives
    // "1234.567", 5 gives "0.005" through rightJustified, and -1500 gives whole -1 and fraction
    // 500, so "-1.500".
    const qint64 whole = ms / 1000;
    const qint64 frac = std::abs(ms % 1000);
    // For -500, whole is 0 and loses the sign, so the "-" is added here to give "-0.500".
    return (ms < 0 && whole == 0 ? QByteArray("-") : QByteArray()) + QByteArray::number(whole) + '.'
        + QByteArray::number(frac).rightJustified(3, '0');
}

// Maps each cause to the name pageJson puts in "cause".
const char* causeName(StateReason::Cause cause)
{
    switch (cause) {
    case StateReason::Cause::Within: return "within";
    case StateReason::Cause::Past: return "past";
    case StateReason::Cause::NoReading: return "noReading";
    case StateReason::Cause::Stale: return "stale";
    case StateReason::Cause::NotPolled: return "notPolled";
    }
    // Reached only for a value outside the listed enumerators; it falls back to the name for no
    // polling.
    return "notPolled";
}

// A temperature in the unit people read, as the display shows it: "21.99 °C".
QString degrees(Currency value, const LiveJudging& judging)
{
    return degreesText(value, judging.unit, judging.decimalSign);
}

// An end of a range, exact: "21.5 °C", "-15 °F".
QByteArray endText(const std::optional<Currency>& end, const LiveJudging& judging)
{
    // An absent end is an infinite one and becomes JSON null.
    if (!end)
        return "null";
    // shortNumber writes a '.', which is swapped for the session's decimal sign before the unit's
    // suffix is added, so with "," an end of 21.5 comes out as "21,5" plus the suffix.
    QString number = QString::fromLatin1(shortNumber(*end));
    number.replace(u'.', judging.decimalSign);
    return jsonQuoted(number + unitSuffix(judging.unit));
}

// No range at this level gives null, so the page can tell an unset warning or critical range from
// one with only infinite ends.
QByteArray rangeJson(const std::optional<AlertRange>& range, const LiveJudging& judging)
{
    if (!range)
        return "null";
    return "{\"text\": " + jsonQuoted(range->text) + ", \"lower\": " + endText(range->start, judging)
        + ", \"upper\": " + endText(range->end, judging) + ", \"inside\": " + (range->inside ? "true" : "false")
        + '}';
}

} // namespace

const char* buildVersion()
{
    // The macro is supplied by the build. It is reported as a label in zelvitor_build_info.
    return ZELVITOR_VERSION;
}

QByteArray metricLabelValue(const QString& text)
{
    // Escapes byte by byte over the UTF-8 form. The bytes of multi-byte characters never equal
    // these three ASCII bytes, so they pass through unchanged.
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
    // Every lookup counts as a use, which is what ranks entries for eviction.
    ++uses_;
    auto it = std::find_if(ports_.begin(), ports_.end(), [&](const PortFigures& f) { return f.port == port; });
    if (it == ports_.end()) {
        // At kMaxPorts (16) entries, the one with the smallest `used` stamp, the one touched
        // longest ago, is erased before the new one is appended. Its counters are then lost.
        if (ports_.size() >= size_t(kMaxPorts))
            ports_.erase(std::min_element(ports_.begin(), ports_.end(),
                                          [](const PortFigures& a, const PortFigures& b) { return a.used < b.used; }));
        ports_.push_back(PortFigures {});
        // The iterator is taken again after push_back, since appending can reallocate the vector.
        it = ports_.end() - 1;
        it->port = port;
    }
    it->used = uses_;
    return *it;
}

void LiveState::noteReading(const QString& port, const Reading& reading)
{
    // The reading is kept both for its port (the metrics) and as the overall last one (the page
    // and /reading).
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

void LiveState::notePolling(const QString& port, bool open, const QString& whyOff, qint64 sinceUtcMs, bool closed)
{
    // Called only to register or touch the port, so that it appears in the metrics even before any
    // reading.
    figures(port);
    port_ = port;
    open_ = open;
    // While polling is on, the stop fields keep old values. pageJson ignores them because it only
    // shows them when the port is not open.
    if (open)
        return;
    stopReason_ = whyOff;
    closed_ = closed;
    stoppedSince_ = sinceUtcMs;
    // As the window: only a reading that was shown can go out of date.
    if (last_)
        current_ = false;
}

void LiveState::noteState(const StateReason& reason)
{
    reason_ = reason;
    // Only unknown clears current_. Other states leave it alone, and only noteReading sets it
    // again.
    if (reason.state == ReadingState::Unknown)
        current_ = false;
}

ReadingState LiveState::state() const
{
    // A noted judgement wins. Without one, a current reading counts as ok, and no reading or a
    // stale one as unknown.
    if (reason_)
        return reason_->state;
    return current_ ? ReadingState::Ok : ReadingState::Unknown;
}

QByteArray LiveState::pageJson() const
{
    // Stopped needs a named port. Before the first notePolling the port is empty, so stopReason is
    // "", stopCause null and stoppedSince null.
    const bool stopped = !open_ && !port_.isEmpty();
    QByteArray json = "{\"reading\": " + (last_ ? last_->json() : QByteArray("null"))
        + ", \"current\": " + (current_ ? "true" : "false") + ", \"port\": " + jsonQuoted(port_)
        + ", \"open\": " + (open_ ? "true" : "false") + ", \"stopReason\": " + jsonQuoted(stopped ? stopReason_ : QString())
        + ", \"stopCause\": " + (!stopped ? "null" : closed_ ? "\"closed\"" : "\"error\"")
        + ", \"stoppedSince\": " + (stopped ? '"' + localIsoTime(stoppedSince_) + '"' : QByteArray("null"))
        + ", \"decimalSign\": " + jsonQuoted(judging_.decimalSign);
    // With no judgement noted, a default StateReason fills side, range and value. "cause" then
    // follows state(): "within" when current, otherwise "notPolled".
    const StateReason reason = reason_.value_or(StateReason {});
    json += ", \"state\": \"" + QByteArray(stateName(state())) + "\", \"cause\": \""
        + (reason_ ? causeName(reason.cause) : current_ ? "within" : "notPolled") + "\", \"side\": "
        + QByteArray::number(reason.side) + ", \"range\": " + jsonQuoted(reason.range) + ", \"value\": "
        + (reason.value ? jsonQuoted(degrees(*reason.value, judging_)) : QByteArray("null")) + ", \"since\": "
        + (reason_ && reason.sinceUtcMs != 0 ? '"' + localIsoTime(reason.sinceUtcMs) + '"' : QByteArray("null"));
    const Thresholds& t = judging_.thresholds;
    // Without any threshold set the whole object is null rather than one with two nulls.
    if (t.any()) {
        json += ", \"thresholds\": {\"warning\": " + rangeJson(t.warning, judging_) + ", \"critical\": "
            + rangeJson(t.critical, judging_) + ", \"hysteresis\": "
            + (t.hysteresis.tenThousandths() != 0 ? endText(t.hysteresis, judging_) : QByteArray("null"))
            + ", \"holdMs\": " + QByteArray::number(t.holdMs) + '}';
    } else {
        json += ", \"thresholds\": null";
    }
    return json + '}';
}

QByteArray LiveState::readingJson() const
{
    // Empty before the first reading; the caller serves nothing then.
    if (!last_)
        return {};
    const QByteArray& json = last_->json();
    // Splices "current" in before the reading JSON's final character. This relies on json() ending
    // in the object's closing brace.
    return json.first(json.size() - 1) + ", \"current\": " + (current_ ? "true" : "false") + '}';
}

QByteArray LiveState::metricsText() const
{
    QByteArray out;
    out.reserve(3072);
    // A family's HELP and TYPE lines, then its samples. A family that only
    // some set-ups have (a calibration, thresholds) is left out without samples.
    const auto family = [&out](const char* name, const char* type, const char* help, const QByteArray& samples,
                               bool always = true) {
        if (!always && samples.isEmpty())
            return;
        out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n' + samples;
    };
    // One sample per port where `value` gives one.
    const auto perPort = [this](const char* name, const auto& value) {
        QByteArray samples;
        for (const PortFigures& f : ports_) {
            const QByteArray v = value(f);
            if (!v.isEmpty())
                samples += QByteArray(name) + "{port=\"" + metricLabelValue(f.port) + "\"} " + v + '\n';
        }
        return samples;
    };
    // The figures of the port read, while its reading is current.
    const auto currentOf = [this](const PortFigures& f) { return current_ && f.port == port_ && f.last; };
    const QByteArray portLabel = "port=\"" + metricLabelValue(port_) + '"';

    family("zelvitor_build_info", "gauge", "The version of Zelvitor that serves these metrics, as a label; always 1.",
           "zelvitor_build_info{version=\"" + metricLabelValue(QString::fromUtf8(buildVersion())) + "\"} 1\n");
    family("zelvitor_temperature_celsius", "gauge",
           "The reading from the port while it is current, in degrees Celsius, corrected by the calibration if one "
           "is set; absent when there is no current reading.",
           perPort("zelvitor_temperature_celsius",
                   [&](const PortFigures& f) { return currentOf(f) ? f.last->number() : QByteArray(); }));
    family("zelvitor_raw_temperature_celsius", "gauge",
           "The current reading as the sensor gave it, before the calibration, in degrees Celsius.",
           perPort("zelvitor_raw_temperature_celsius",
                   [&](const PortFigures& f) {
                       // The raw series exists only with a calibration. Without one it would
                       // repeat the corrected value.
                       return judging_.calibrated && currentOf(f) ? f.last->rawNumber() : QByteArray();
                   }),
           false);
    family("zelvitor_last_reading_timestamp_seconds", "gauge",
           "When the last reading from the port was taken, in seconds since the epoch.",
           perPort("zelvitor_last_reading_timestamp_seconds",
                   [](const PortFigures& f) { return f.last ? seconds(f.last->timeUtcMs) : QByteArray(); }));
    family("zelvitor_port_up", "gauge", "Whether the port is open and polled (1) or not (0).",
           perPort("zelvitor_port_up",
                   [this](const PortFigures& f) { return QByteArray(f.port == port_ && open_ ? "1" : "0"); }));

    QByteArray states;
    QByteArray thresholds;
    // State and threshold series name the port being read, so none are written before a port is
    // named.
    if (!port_.isEmpty()) {
        const ReadingState now = state();
        for (ReadingState s : {ReadingState::Ok, ReadingState::Warning, ReadingState::Critical, ReadingState::Unknown})
            states += "zelvitor_state{" + portLabel + ",state=\"" + stateName(s) + "\"} " + (s == now ? "1" : "0")
                + '\n';
        const auto ends = [&](const char* level, const std::optional<AlertRange>& range) {
            if (!range)
                return;
            // Each range yields at most a lower and an upper sample.
            for (const auto& [bound, end] : {std::pair {"lower", range->start}, std::pair {"upper", range->end}}) {
                // A missing end is infinite and has no sample.
                if (!end)
                    continue; // an infinite end
                // Thresholds are held in the display unit, while the metric is in Celsius. An end
                // that cannot be converted is skipped.
                const std::optional<Currency> celsius = toCelsius(*end, judging_.unit);
                if (!celsius)
                    continue;
                thresholds += "zelvitor_threshold_celsius{" + portLabel + ",level=\"" + level + "\",bound=\""
                    + bound + '"' + (range->inside ? ",inside=\"true\"" : "") + "} " + shortNumber(*celsius)
                    + '\n';
            }
        };
        ends("warning", judging_.thresholds.warning);
        ends("critical", judging_.thresholds.critical);
    }
    family("zelvitor_state", "gauge",
           "The judgement of the port's reading: 1 on the present state (ok, warning, critical, or unknown when "
           "there is no current reading), 0 on the others.",
           states);
    family("zelvitor_threshold_celsius", "gauge",
           "The finite ends of the warning and critical thresholds, in degrees Celsius; a reading past an end "
           "alerts, or one between the ends of a range labelled inside=\"true\".",
           thresholds, false);

    // The counters are plain totals per port. They restart from zero for a port evicted and seen
    // again.
    family("zelvitor_readings_total", "counter", "Readings decoded from the port.",
           perPort("zelvitor_readings_total", [](const PortFigures& f) { return QByteArray::number(f.readings); }));
    family("zelvitor_no_frame_takes_total", "counter", "Texts received from the port that were no frame.",
           perPort("zelvitor_no_frame_takes_total",
                   [](const PortFigures& f) { return QByteArray::number(f.noFrames); }));
    family("zelvitor_port_losses_total", "counter", "Times the port went away while it was polled.",
           perPort("zelvitor_port_losses_total", [](const PortFigures& f) { return QByteArray::number(f.losses); }));
    return out;
}

} // namespace zelvitor
