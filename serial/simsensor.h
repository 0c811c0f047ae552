#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;

namespace zelvitor {

// A stand-in for the sensor device: the port side of a pseudo-terminal pair,
// with frames written to the other side. Used by the tests and by the
// program's demo mode. Unix only: elsewhere the constructor throws.
class SimulatedSensor : public QObject {
    Q_OBJECT
public:
    // Throws std::runtime_error when no pseudo-terminal can be had.
    explicit SimulatedSensor(QObject* parent = nullptr);
    ~SimulatedSensor() override;

    // The device to open, e.g. /dev/pts/3.
    QString devicePath() const { return path_; }
    bool isConnected() const { return master_ >= 0; }

    // The 15-character frame the device sends for a temperature: a period
    // count A of 51200 and a count B chosen so that the duty ratio follows
    // D = 0.320 + 0.0047 t, clamped to what a frame can carry.
    static QByteArray frameFor(double celsius, int spare = 1);

    // Writes raw bytes, waiting up to timeoutMs for room, after the rest of a
    // streamed frame still waiting for room. False on failure.
    bool send(const QByteArray& bytes, int timeoutMs = 2000);

    // Sends frameFor(temperature) + lineEnd every intervalMs. With drift the
    // temperature wanders slowly around the given one. While nobody reads,
    // the line fills up and frames are left out, as a device drops them; a
    // frame once begun is always finished, when room comes, before the next.
    void startStream(double celsius, int intervalMs, const QByteArray& lineEnd = "\r\n", bool drift = false);
    void stopStream();
    int framesSent() const { return framesSent_; }
    double temperatureNow() const;

    // Closes the device side: whoever has the port open sees a hang-up.
    void hangUp();

    // What whoever opened the port, or a server in front of it, set on the
    // port side, as far as a Linux pseudo-terminal keeps it: "19200,o,2" is
    // the baud rate ("?" for no standard one), the parity asked for and the
    // stop bits. The terminal itself forces 8 data bits and turns parity off,
    // keeping only which parity it would be: o (odd), m (mark), s (space) or
    // "-" (even or none, which look alike).
    QString portSideSettings() const;

private:
    void sendNext();
    // Writes what the line takes of `bytes` now, without waiting; how much.
    qsizetype writeNow(const char* bytes, qsizetype size);
    // Writes what the line takes of the unfinished frame; true once it is out.
    bool finishFrame();

    int master_ = -1;
    QString path_;
    QTimer timer_;
    QElapsedTimer clock_;
    double celsius_ = 21.5;
    bool drift_ = false;
    QByteArray lineEnd_;
    int framesSent_ = 0;
    QByteArray unfinished_; // the part of a begun frame the line had no room for
    QSocketNotifier* room_ = nullptr; // says when the line takes bytes again
};

} // namespace zelvitor
