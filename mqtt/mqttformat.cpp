#include "mqttformat.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>

namespace zelvitor {

namespace {

// Letters and digits as they are, every other character as `replacement`,
// at most maxLength characters.
QString keepPlain(const QString& text, QChar replacement, const QString& alsoKept, qsizetype maxLength)
{
    QString kept;
    for (QChar c : text) {
        if (kept.size() >= maxLength)
            break;
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || alsoKept.contains(c);
        kept += plain ? c : replacement;
    }
    return kept;
}

// Topics may be up to 65535 bytes; a prefix of this many leaves room for
// every topic built on it, and no user needs more.
constexpr qsizetype kMaxPrefixBytes = 1024;

} // namespace

QString BrokerAddress::text() const
{
    const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
    return QStringLiteral("%1://%2%3:%4/%5")
        .arg(tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"),
             user.isEmpty() ? QString() : user + u'@', shownHost)
        .arg(port)
        .arg(prefix);
}

std::optional<BrokerAddress> parseBrokerAddress(const QString& text, QString* error)
{
    // The text itself is never repeated in a message: it may hold a password.
    const auto fail = [&](const QString& why) -> std::optional<BrokerAddress> {
        if (error)
            *error = QCoreApplication::translate("Mqtt", "--mqtt takes mqtt://[USER@]HOST[:PORT]/PREFIX or "
                                                         "mqtts://[USER@]HOST[:PORT]/PREFIX: %1")
                         .arg(why);
        return std::nullopt;
    };
    const qsizetype authorityStart = text.indexOf(QStringLiteral("://"));
    if (authorityStart >= 0) {
        const qsizetype pathStart = text.indexOf(u'/', authorityStart + 3);
        const QString authority = text.mid(authorityStart + 3, pathStart < 0 ? -1 : pathStart - authorityStart - 3);
        const qsizetype at = authority.lastIndexOf(u'@');
        if (at >= 0 && authority.left(at).contains(u':'))
            return fail(QCoreApplication::translate(
                "Mqtt", "a password never goes on the command line, where every user of this computer can read it. "
                        "Give the user alone (mqtt://USER@HOST/PREFIX) and the password in a file "
                        "(--mqtt-password-file FILE) or in the environment variable ZELVITOR_MQTT_PASSWORD."));
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) // Qt's reason would repeat the text
        return fail(QCoreApplication::translate("Mqtt", "this is no such address."));
    BrokerAddress address;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mqtts"))
        address.tls = true;
    else if (scheme != QLatin1String("mqtt"))
        return fail(QCoreApplication::translate("Mqtt", "it must start with mqtt:// or, for TLS, mqtts://."));
    address.host = url.host(QUrl::FullyDecoded);
    if (address.host.isEmpty())
        return fail(QCoreApplication::translate("Mqtt", "the broker's host name or address is missing."));
    if (url.hasQuery() || url.hasFragment())
        return fail(QCoreApplication::translate("Mqtt", "nothing may follow the prefix (no \"?\" or \"#\")."));
    const int port = url.port(-1);
    if (port == 0)
        return fail(QCoreApplication::translate("Mqtt", "the port must be from 1 to 65535."));
    address.port = port > 0 ? quint16(port) : (address.tls ? kMqttsPort : kMqttPort);
    address.user = url.userName(QUrl::FullyDecoded);

    QString prefix = url.path(QUrl::FullyDecoded);
    while (prefix.startsWith(u'/'))
        prefix.remove(0, 1);
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    if (prefix.isEmpty())
        return fail(
            QCoreApplication::translate("Mqtt", "the topic prefix is missing, e.g. mqtt://broker/zelvitor/lab."));
    if (prefix.contains(u'+') || prefix.contains(u'#') || prefix.contains(QChar(0)))
        return fail(QCoreApplication::translate(
            "Mqtt", "the topic prefix may not contain + or #, which are wildcards in MQTT."));
    if (prefix.startsWith(u'$'))
        return fail(QCoreApplication::translate(
            "Mqtt", "the topic prefix may not start with $, which brokers keep for themselves."));
    if (prefix.toUtf8().size() > kMaxPrefixBytes)
        return fail(
            QCoreApplication::translate("Mqtt", "the topic prefix is longer than %1 bytes.").arg(kMaxPrefixBytes));
    address.prefix = prefix;
    return address;
}

QString stateTopic(const QString& prefix)
{
    return prefix + QStringLiteral("/state");
}

QString statusTopic(const QString& prefix)
{
    return prefix + QStringLiteral("/status");
}

QString availabilityTopic(const QString& prefix)
{
    return prefix + QStringLiteral("/availability");
}

const char* availabilityPayload(ReadingState state)
{
    return state == ReadingState::Unknown ? kStatusOffline : kStatusOnline;
}

QString problemTopic(const QString& prefix)
{
    return prefix + QStringLiteral("/problem");
}

QByteArray problemPayload(ReadingState state)
{
    switch (state) {
    case ReadingState::Ok:
        return kProblemOff;
    case ReadingState::Warning:
    case ReadingState::Critical:
        return kProblemOn;
    case ReadingState::Unknown:
        break;
    }
    return {};
}

SensorIdentity sensorIdentity(const QString& prefix, const QString& devicePath, const QString& usbSerialNumber,
                              const SensorNaming& given)
{
    QString port = devicePath;
    if (port.startsWith(QLatin1String("/dev/")))
        port.remove(0, 5);
    const QString serial = usbSerialNumber.trimmed();
    SensorIdentity sensor;
    if (!given.id.isEmpty())
        sensor.uniqueId = given.id;
    else if (!serial.isEmpty())
        sensor.uniqueId = QStringLiteral("zelvitor_") + keepPlain(serial, u'_', QStringLiteral("_-"), 100);
    else
        sensor.uniqueId = QStringLiteral("zelvitor_") + keepPlain(prefix, u'_', QStringLiteral("_-"), 100) + u'_'
            + keepPlain(port, u'_', QStringLiteral("_-"), 100);
    sensor.name = given.name.isEmpty() ? QStringLiteral("Zelvitor ") + port : given.name;
    sensor.serialNumber = serial;
    return sensor;
}

bool isValidSensorId(const QString& id)
{
    if (id.isEmpty() || id.size() > kMaxSensorIdLength)
        return false;
    return std::all_of(id.cbegin(), id.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
            || u == u'-';
    });
}

QString discoveryTopic(const QString& uniqueId)
{
    return QStringLiteral("homeassistant/sensor/%1/config").arg(uniqueId);
}

namespace {

// What both entities of a sensor share: the device, the program that
// describes them, and when they are available.
void addCommonParts(QJsonObject& config, const QString& prefix, const SensorIdentity& sensor,
                    const QString& version)
{
    QJsonObject device {
        {QStringLiteral("identifiers"), QJsonArray {sensor.uniqueId}},
        {QStringLiteral("name"), sensor.name},
        {QStringLiteral("model"), QStringLiteral("Zelvitor")},
        {QStringLiteral("sw_version"), version},
    };
    if (!sensor.serialNumber.isEmpty())
        device.insert(QStringLiteral("serial_number"), sensor.serialNumber);
    config.insert(QStringLiteral("device"), device);
    config.insert(QStringLiteral("origin"), QJsonObject {
                                                {QStringLiteral("name"), QStringLiteral("Zelvitor")},
                                                {QStringLiteral("sw_version"), version},
                                            });
    const auto online = [](const QString& topic) {
        return QJsonObject {
            {QStringLiteral("topic"), topic},
            {QStringLiteral("payload_available"), QLatin1String(kStatusOnline)},
            {QStringLiteral("payload_not_available"), QLatin1String(kStatusOffline)},
        };
    };
    // The program runs (its last will says when not) and its reading is current.
    config.insert(QStringLiteral("availability"),
                  QJsonArray {online(statusTopic(prefix)), online(availabilityTopic(prefix))});
    config.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
}

} // namespace

QString problemDiscoveryTopic(const QString& uniqueId)
{
    return QStringLiteral("homeassistant/binary_sensor/%1_problem/config").arg(uniqueId);
}

QByteArray discoveryConfig(const QString& prefix, const SensorIdentity& sensor, const QString& version,
                           qint64 freshnessLimitMs)
{
    QJsonObject config {
        {QStringLiteral("name"), QStringLiteral("Temperature")},
        {QStringLiteral("unique_id"), sensor.uniqueId},
        {QStringLiteral("state_topic"), stateTopic(prefix)},
        {QStringLiteral("value_template"), QStringLiteral("{{ value_json.temperature }}")},
        {QStringLiteral("device_class"), QStringLiteral("temperature")},
        {QStringLiteral("state_class"), QStringLiteral("measurement")},
        // The state's "temperature" is Celsius, whatever unit people read
        // here; Home Assistant converts to its own.
        {QStringLiteral("unit_of_measurement"), QStringLiteral("\u00B0C")},
        {QStringLiteral("suggested_display_precision"), 2},
    };
    if (freshnessLimitMs > 0)
        config.insert(QStringLiteral("expire_after"), (freshnessLimitMs + 999) / 1000);
    addCommonParts(config, prefix, sensor, version);
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

QByteArray problemDiscoveryConfig(const QString& prefix, const SensorIdentity& sensor, const QString& version)
{
    // No expiry: the problem is published when it changes, not with each
    // reading; the availability covers a reading that is no longer current.
    QJsonObject config {
        {QStringLiteral("name"), QStringLiteral("Temperature alert")},
        {QStringLiteral("unique_id"), sensor.uniqueId + QStringLiteral("_problem")},
        {QStringLiteral("state_topic"), problemTopic(prefix)},
        {QStringLiteral("device_class"), QStringLiteral("problem")},
        {QStringLiteral("payload_on"), QLatin1String(kProblemOn)},
        {QStringLiteral("payload_off"), QLatin1String(kProblemOff)},
    };
    addCommonParts(config, prefix, sensor, version);
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

QString mqttClientId(const QString& hostName, qint64 pid)
{
    const QString head = QStringLiteral("zelvitor");
    const QString tail = u'-' + QString::number(pid);
    const QString host = keepPlain(hostName, u'-', QStringLiteral("-"), 64 - head.size() - tail.size() - 1);
    return head + (host.isEmpty() ? QString() : u'-' + host) + tail;
}

} // namespace zelvitor
