// The options of --mqtt, read and checked before the program starts.
#pragma once

#include "mqttformat.h"
#include "mqttqueue.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace zelvitor {

// What --mqtt and its companion options ask for.
struct MqttSettings {
    BrokerAddress broker;
    QString caFile;      // mqtts: the CA certificates to trust; empty: the system's
    QByteArray password; // never shown anywhere; empty: none
    bool discovery = true;
    // --sensor-id and --name: the sensor's identity in Home Assistant, as
    // far as the user chose it.
    SensorNaming sensorNaming;
    // The device of the demo's simulated sensor, which gets the identity of
    // kDemoSensorPort; empty: no demo.
    QString demoDevice;
    // Readings kept while the broker cannot be reached; beyond, the oldest go.
    qsizetype waitingBound = Outbox::kDefaultBound;
};

// The name of the systemd credential that holds the password
// (LoadCredential=mqtt-password:FILE), in $CREDENTIALS_DIRECTORY.
inline constexpr char kPasswordCredential[] = "mqtt-password";

// Reads --mqtt ADDRESS, --mqtt-ca FILE and --mqtt-discovery on|off, and the
// password: the first line of --mqtt-password-file FILE; else of the
// credential kPasswordCredential in `credentialsDirectory` (the service's
// $CREDENTIALS_DIRECTORY; empty: none), when it is there; else the one from
// the environment. A password needs a user; a password file that its group
// or other users may read or write is refused (systemd makes a credential
// private itself). Nothing, with a message, when one is wrong.
std::optional<MqttSettings> readMqttSettings(const QString& address, const QString& caFile,
                                             const QString& passwordFile, const QString& credentialsDirectory,
                                             const QByteArray& passwordFromEnvironment, const QString& discovery,
                                             QString* error);

} // namespace zelvitor
