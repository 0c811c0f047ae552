// What goes to an MQTT broker and where: the broker address of --mqtt, the
// topics, the Home Assistant discovery config. Pure functions, QtCore only.
#pragma once

#include "readingstate.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace zelvitor {

inline constexpr quint16 kMqttPort = 1883;
inline constexpr quint16 kMqttsPort = 8883;

// mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://... as given to --mqtt.
struct BrokerAddress {
    bool tls = false;
    QString user;   // empty: no login
    QString host;   // a name or an address; an IPv6 address without brackets
    quint16 port = 0;
    QString prefix; // the topics' prefix, without a "/" at either end

    // The address as messages show it, e.g. "mqtt://zelvitor@broker:1883/lab/sensor".
    QString text() const;
};

// Reads the text of --mqtt. A password in it, a missing prefix, a prefix with
// the wildcards + or # or starting with $, and other schemes are refused with
// a message saying what to write instead.
std::optional<BrokerAddress> parseBrokerAddress(const QString& text, QString* error);

// PREFIX/state: the reading as readingJson(), QoS 1, retained.
QString stateTopic(const QString& prefix);
// PREFIX/status: "online" or "offline", retained; "offline" is the last will.
// It tells that the program runs and is connected.
QString statusTopic(const QString& prefix);
inline constexpr char kStatusOnline[] = "online";
inline constexpr char kStatusOffline[] = "offline";
// PREFIX/availability: "online" while a current reading is there, "offline"
// while there is none (before the first, while the port is not read, once
// the last is older than the freshness limit, at the end), retained. Home
// Assistant shows the sensor while both this and PREFIX/status say "online".
QString availabilityTopic(const QString& prefix);
const char* availabilityPayload(ReadingState state);

// PREFIX/problem, with thresholds only: "ON" while the reading is past one
// (warning or critical), "OFF" while within them, retained. Nothing while the
// state is unknown: PREFIX/availability tells that.
QString problemTopic(const QString& prefix);
inline constexpr char kProblemOn[] = "ON";
inline constexpr char kProblemOff[] = "OFF";
// Empty for unknown.
QByteArray problemPayload(ReadingState state);

// Home Assistant says "online" here when it (re)starts; the discovery config
// is then published again.
inline constexpr char kHomeAssistantStatusTopic[] = "homeassistant/status";

// The sensor as Home Assistant knows it.
struct SensorIdentity {
    QString uniqueId;     // "zelvitor_" and the USB serial number, or the prefix and the port
    QString name;         // the device's name, e.g. "Zelvitor ttyUSB0"
    QString serialNumber; // the USB serial number, if there is one
};

// What the user chose of the identity (--sensor-id, --name); empty: made up.
struct SensorNaming {
    QString id;
    QString name;
};

// The identity of the sensor on a device path ("/dev/ttyUSB0", "COM3") whose
// USB adapter has the given serial number (empty when it has none),
// published under `prefix`. The unique id is unique on a broker: the serial
// number names one adapter; without one, the prefix (one publisher's own)
// and the port. Only letters, digits, "_" and "-" go into it. What `given`
// has replaces what would be made up.
SensorIdentity sensorIdentity(const QString& prefix, const QString& devicePath, const QString& usbSerialNumber,
                              const SensorNaming& given = {});

// The port name of the demo's simulated sensor: one identity, whatever
// pseudo-terminal it is on.
inline constexpr char kDemoSensorPort[] = "demo";

// Whether Home Assistant takes `id` as an object id: 1 to kMaxSensorIdLength
// letters, digits, "_" and "-".
inline constexpr qsizetype kMaxSensorIdLength = 100;
bool isValidSensorId(const QString& id);

// homeassistant/sensor/<unique id>/config
QString discoveryTopic(const QString& uniqueId);
// homeassistant/binary_sensor/<unique id>_problem/config
QString problemDiscoveryTopic(const QString& uniqueId);

// The retained config that makes Home Assistant show the sensor: a
// temperature in °C (whatever unit people read here) read from PREFIX/state,
// available while PREFIX/status and PREFIX/availability both say "online",
// in a device block of its own, with this program as its origin. With a
// freshness limit (milliseconds, 0 for none), Home Assistant also lets the
// value expire that many seconds, rounded up, after the last reading.
QByteArray discoveryConfig(const QString& prefix, const SensorIdentity& sensor, const QString& version,
                           qint64 freshnessLimitMs = 0);
// The config of the second entity, with thresholds: a problem binary sensor
// read from PREFIX/problem, on the same device and as available as the
// temperature.
QByteArray problemDiscoveryConfig(const QString& prefix, const SensorIdentity& sensor, const QString& version);

// A client id that tells the broker's log which program and computer it is:
// "zelvitor-<host>-<pid>", at most 64 characters of letters, digits and "-"
// (only "zelvitor-<pid>" when the host name is empty).
QString mqttClientId(const QString& hostName, qint64 pid);

} // namespace zelvitor
