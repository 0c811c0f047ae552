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
    // Readings kept while the broker cannot be reached; beyond, the oldest go.
    qsizetype waitingBound = Outbox::kDefaultBound;
};

// Reads --mqtt ADDRESS, --mqtt-ca FILE, --mqtt-password-file FILE (its first
// line) or else the password from the environment, and --mqtt-discovery
// on|off. A password needs a user, a password file must not be readable by
// every user of the computer. Nothing, with a message, when one is wrong.
std::optional<MqttSettings> readMqttSettings(const QString& address, const QString& caFile,
                                             const QString& passwordFile, const QByteArray& passwordFromEnvironment,
                                             const QString& discovery, QString* error);

} // namespace zelvitor
