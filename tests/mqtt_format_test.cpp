// The MQTT output's pure parts: the --mqtt address and its companion options,
// topics and payloads, Home Assistant discovery, the reconnect back-off, the
// outbox and what a publish return code means.
#include "mqttformat.h"
#include "mqttqueue.h"
#include "mqttsettings.h"
#include "options.h"
#include "qt_printers.h"
#include "reading.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QTemporaryDir>

#include <mosquitto.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zelvitor;

namespace {

struct AddressCase {
    const char* name;
    const char* text;
    // Expected when accepted:
    bool tls = false;
    const char* user = "";
    const char* host = "";
    quint16 port = 0;
    const char* prefix = "";
    const char* shown = "";
    // Expected in the message when refused (nullptr: accepted).
    const char* refusal = nullptr;
};

void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrokerAddressText : public testing::TestWithParam<AddressCase> {};

TEST_P(BrokerAddressText, IsReadOrRefusedWithAReason)
{
    const AddressCase& c = GetParam();
    QString error;
    const auto address = parseBrokerAddress(QString::fromUtf8(c.text), &error);
    if (c.refusal) {
        ASSERT_FALSE(address.has_value()) << address->text().toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.refusal))) << error.toStdString();
        // A password typed by mistake is never repeated.
        EXPECT_FALSE(error.contains(QLatin1String("secret"))) << error.toStdString();
        return;
    }
    ASSERT_TRUE(address.has_value()) << error.toStdString();
    EXPECT_EQ(address->tls, c.tls);
    EXPECT_EQ(address->user, QString::fromUtf8(c.user));
    EXPECT_EQ(address->host, QString::fromUtf8(c.host));
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->prefix, QString::fromUtf8(c.prefix));
    EXPECT_EQ(address->text(), QString::fromUtf8(c.shown));
}

AddressCase accepted(const char* name, const char* text, bool tls, const char* user, const char* host, quint16 port,
                     const char* prefix, const char* shown)
{
    return AddressCase {name, text, tls, user, host, port, prefix, shown, nullptr};
}

AddressCase refused(const char* name, const char* text, const char* refusal)
{
    AddressCase c {name, text};
    c.refusal = refusal;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokerAddressText,
    testing::Values(
        accepted("Plain", "mqtt://broker/zelvitor", false, "", "broker", 1883, "zelvitor",
                 "mqtt://broker:1883/zelvitor"),
        accepted("TlsDefaultPort", "mqtts://broker.lan/lab/sensor", true, "", "broker.lan", 8883, "lab/sensor",
                 "mqtts://broker.lan:8883/lab/sensor"),
        accepted("UserPortAndSlashes", "mqtt://zel@10.0.0.5:1884//a/b/", false, "zel", "10.0.0.5", 1884, "a/b",
                 "mqtt://zel@10.0.0.5:1884/a/b"),
        accepted("Ipv6", "mqtt://[::1]:1999/p", false, "", "::1", 1999, "p", "mqtt://[::1]:1999/p"),
        accepted("CapitalsInSchemeAndHost", "MQTTS://Broker.LAN/Lab", true, "", "broker.lan", 8883, "Lab",
                 "mqtts://broker.lan:8883/Lab"),
        accepted("EscapedUser", "mqtt://ops%40lab@broker/p", false, "ops@lab", "broker", 1883, "p",
                 "mqtt://ops@lab@broker:1883/p"),
        accepted("UnicodePrefix", "mqtt://broker/d\xC3\xADlna/teplota", false, "", "broker", 1883,
                 "d\xC3\xADlna/teplota",
                 "mqtt://broker:1883/d\xC3\xADlna/teplota"),
        refused("Password", "mqtt://zel:secret@broker/p", "--mqtt-password-file"),
        refused("EmptyPassword", "mqtt://zel:@broker/p", "ZELVITOR_MQTT_PASSWORD"),
        refused("PasswordInBrokenText", "mqtt://zel:secret@bro ker:99999/p", "never goes"),
        refused("NoPrefix", "mqtt://broker", "prefix is missing"),
        refused("OnlySlash", "mqtt://broker/", "prefix is missing"),
        refused("PlusWildcard", "mqtt://broker/a/+/b", "wildcards"),
        refused("EscapedHash", "mqtt://broker/a/%23", "wildcards"),
        refused("DollarTopic", "mqtt://broker/$SYS/x", "may not start with $"),
        refused("OtherScheme", "http://broker/p", "mqtt://"),
        refused("NoScheme", "broker/p", "mqtt://"),
        refused("NoHost", "mqtt:///p", "host name"),
        refused("PortZero", "mqtt://broker:0/p", "from 1 to 65535"),
        refused("PortTooLarge", "mqtt://broker:70000/p", "no such address"),
        refused("Query", "mqtt://broker/p?qos=2", "nothing may follow")),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MqttTopics, HangOffThePrefix)
{
    EXPECT_EQ(stateTopic(QStringLiteral("lab/one")), QStringLiteral("lab/one/state"));
    EXPECT_EQ(statusTopic(QStringLiteral("lab/one")), QStringLiteral("lab/one/status"));
    EXPECT_EQ(availabilityTopic(QStringLiteral("lab/one")), QStringLiteral("lab/one/availability"));
    EXPECT_EQ(problemTopic(QStringLiteral("lab/one")), QStringLiteral("lab/one/problem"));
    EXPECT_EQ(discoveryTopic(QStringLiteral("zelvitor_A1")), QStringLiteral("homeassistant/sensor/zelvitor_A1/config"));
    EXPECT_EQ(problemDiscoveryTopic(QStringLiteral("zelvitor_A1")),
              QStringLiteral("homeassistant/binary_sensor/zelvitor_A1_problem/config"));
}

struct JudgedPayloadCase {
    const char* name;
    ReadingState state;
    const char* availability;
    const char* problem; // "": nothing is published
};

void PrintTo(const JudgedPayloadCase& c, std::ostream* os)
{
    *os << c.name;
}

class JudgedPayloads : public testing::TestWithParam<JudgedPayloadCase> {};

TEST_P(JudgedPayloads, SayWhetherTheReadingIsCurrentAndWhetherItIsAProblem)
{
    const JudgedPayloadCase& c = GetParam();
    EXPECT_EQ(QByteArray(availabilityPayload(c.state)), QByteArray(c.availability));
    EXPECT_EQ(problemPayload(c.state), QByteArray(c.problem));
}

INSTANTIATE_TEST_SUITE_P(Table, JudgedPayloads,
                         testing::Values(JudgedPayloadCase {"Ok", ReadingState::Ok, "online", "OFF"},
                                         JudgedPayloadCase {"Warning", ReadingState::Warning, "online", "ON"},
                                         JudgedPayloadCase {"Critical", ReadingState::Critical, "online", "ON"},
                                         JudgedPayloadCase {"Unknown", ReadingState::Unknown, "offline", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct IdentityCase {
    const char* name;
    const char* prefix;
    const char* device;
    const char* serial;
    const char* uniqueId;
    const char* deviceName;
    const char* keptSerial;
    const char* givenId = "";
    const char* givenName = "";
};

void PrintTo(const IdentityCase& c, std::ostream* os)
{
    *os << c.name;
}

class SensorIdentityOf : public testing::TestWithParam<IdentityCase> {};

TEST_P(SensorIdentityOf, ComesFromTheSerialNumberElseThePrefixAndThePort)
{
    const IdentityCase& c = GetParam();
    const SensorIdentity id =
        sensorIdentity(QString::fromUtf8(c.prefix), QString::fromUtf8(c.device), QString::fromUtf8(c.serial),
                       {QString::fromUtf8(c.givenId), QString::fromUtf8(c.givenName)});
    EXPECT_EQ(id.uniqueId, QString::fromUtf8(c.uniqueId));
    EXPECT_EQ(id.name, QString::fromUtf8(c.deviceName));
    EXPECT_EQ(id.serialNumber, QString::fromUtf8(c.keptSerial));
    EXPECT_TRUE(isValidSensorId(id.uniqueId)) << id.uniqueId.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, SensorIdentityOf,
    testing::Values(
        IdentityCase{"UsbSerial", "lab", "/dev/ttyUSB0", "A50285BI", "zelvitor_A50285BI", "Zelvitor ttyUSB0",
                     "A50285BI"},
        IdentityCase{"SameSerialOtherPort", "lab", "/dev/ttyUSB3", "A50285BI", "zelvitor_A50285BI",
                     "Zelvitor ttyUSB3", "A50285BI"},
        IdentityCase{"NoSerial", "lab", "/dev/ttyS1", "", "zelvitor_lab_ttyS1", "Zelvitor ttyS1", ""},
        // Two computers reading their own ttyS0 into one broker.
        IdentityCase{"SamePortOtherPrefix", "zelvitor/hall", "/dev/ttyS1", "", "zelvitor_zelvitor_hall_ttyS1",
                     "Zelvitor ttyS1", ""},
        IdentityCase{"BlankSerial", "lab", "/dev/ttyACM0", "  ", "zelvitor_lab_ttyACM0", "Zelvitor ttyACM0", ""},
        IdentityCase{"PseudoTerminal", "lab", "/dev/pts/3", "", "zelvitor_lab_pts_3", "Zelvitor pts/3", ""},
        IdentityCase{"WindowsName", "lab", "COM3", "", "zelvitor_lab_COM3", "Zelvitor COM3", ""},
        IdentityCase{"OddCharacters", "lab", "/dev/ttyUSB0", "12:34 ab/\xC3\xBC-x", "zelvitor_12_34_ab__-x",
                     "Zelvitor ttyUSB0", "12:34 ab/\xC3\xBC-x"},
        IdentityCase{"OddPrefix", "d\xC3\xBCm/a b+x", "/dev/ttyS0", "", "zelvitor_d_m_a_b_x_ttyS0",
                     "Zelvitor ttyS0", ""},
        IdentityCase{"Demo", "lab", kDemoSensorPort, "", "zelvitor_lab_demo", "Zelvitor demo", ""},
        IdentityCase{"GivenIdOverSerial", "lab", "/dev/ttyUSB0", "A50285BI", "fridge-1", "Zelvitor ttyUSB0",
                     "A50285BI", "fridge-1"},
        IdentityCase{"GivenName", "lab", "/dev/ttyS1", "", "zelvitor_lab_ttyS1", "Lab fridge", "", "",
                     "Lab fridge"},
        IdentityCase{"GivenBoth", "lab", "/dev/ttyS1", "", "fridge_1", "Lab fridge", "", "fridge_1",
                     "Lab fridge"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SensorIdCase {
    const char* name;
    QString id;
    bool valid;
};

void PrintTo(const SensorIdCase& c, std::ostream* os)
{
    *os << c.name;
}

class SensorIdText : public testing::TestWithParam<SensorIdCase> {};

// Home Assistant's object ids: letters, digits, "_" and "-".
TEST_P(SensorIdText, IsAHomeAssistantObjectId)
{
    EXPECT_EQ(isValidSensorId(GetParam().id), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SensorIdText,
    testing::Values(SensorIdCase{"Plain", QStringLiteral("Lab_fridge-2"), true},
                    SensorIdCase{"Empty", QString(), false},
                    SensorIdCase{"Slash", QStringLiteral("lab/fridge"), false},
                    SensorIdCase{"Blank", QStringLiteral("lab fridge"), false},
                    SensorIdCase{"Plus", QStringLiteral("lab+"), false},
                    SensorIdCase{"Dot", QStringLiteral("lab.1"), false},
                    SensorIdCase{"NonAscii", QStringLiteral("k\u00FChl"), false},
                    SensorIdCase{"Longest", QString(kMaxSensorIdLength, u'a'), true},
                    SensorIdCase{"TooLong", QString(kMaxSensorIdLength + 1, u'a'), false}),
    [](const auto& info) { return std::string(info.param.name); });

QJsonObject parsedConfig(const QByteArray& config)
{
    QJsonParseError error;
    const QJsonObject c = QJsonDocument::fromJson(config, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << config.constData();
    return c;
}

// Available while the program runs (PREFIX/status) and its reading is
// current (PREFIX/availability), both together.
void expectAvailableWhileRunningAndCurrent(const QJsonObject& c, const char* prefix)
{
    EXPECT_FALSE(c.contains(u"availability_topic")) << "Home Assistant takes a topic or a list, not both";
    EXPECT_EQ(c[u"availability_mode"].toString(), QStringLiteral("all"));
    const QJsonArray list = c[u"availability"].toArray();
    ASSERT_EQ(list.size(), 2);
    QStringList topics;
    for (const QJsonValue& entry : list) {
        const QJsonObject e = entry.toObject();
        topics.append(e[u"topic"].toString());
        EXPECT_EQ(e[u"payload_available"].toString(), QStringLiteral("online"));
        EXPECT_EQ(e[u"payload_not_available"].toString(), QStringLiteral("offline"));
    }
    const QString p = QString::fromUtf8(prefix);
    EXPECT_EQ(topics, (QStringList {p + QStringLiteral("/status"), p + QStringLiteral("/availability")}));
}

TEST(DiscoveryConfig, DescribesATemperatureReadFromTheStateTopic)
{
    const SensorIdentity sensor = sensorIdentity(QStringLiteral("p"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("A50285BI"));
    const QByteArray config = discoveryConfig(QStringLiteral("lab/one"), sensor, QStringLiteral("1.0.0"));
    QJsonParseError error;
    const QJsonObject c = QJsonDocument::fromJson(config, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << config.constData();

    EXPECT_EQ(c[u"device_class"].toString(), QStringLiteral("temperature"));
    EXPECT_EQ(c[u"state_class"].toString(), QStringLiteral("measurement"));
    EXPECT_EQ(c[u"unit_of_measurement"].toString(), QStringLiteral("\u00B0C"));
    EXPECT_EQ(c[u"state_topic"].toString(), QStringLiteral("lab/one/state"));
    expectAvailableWhileRunningAndCurrent(c, "lab/one");
    EXPECT_EQ(c[u"unique_id"].toString(), QStringLiteral("zelvitor_A50285BI"));
    EXPECT_FALSE(c.contains(u"expire_after")) << "no freshness limit, no expiry";
    EXPECT_EQ(c[u"origin"].toObject(),
              (QJsonObject {{QStringLiteral("name"), QStringLiteral("Zelvitor")},
                            {QStringLiteral("sw_version"), QStringLiteral("1.0.0")}}));
    const QJsonObject device = c[u"device"].toObject();
    EXPECT_EQ(device[u"identifiers"].toArray(), QJsonArray {QStringLiteral("zelvitor_A50285BI")});
    EXPECT_EQ(device[u"name"].toString(), QStringLiteral("Zelvitor ttyUSB0"));
    EXPECT_EQ(device[u"serial_number"].toString(), QStringLiteral("A50285BI"));
    EXPECT_EQ(device[u"sw_version"].toString(), QStringLiteral("1.0.0"));

    // The template names the field of the state payload that holds the number.
    const QString tmpl = c[u"value_template"].toString();
    ASSERT_TRUE(tmpl.startsWith(QLatin1String("{{ value_json.")) && tmpl.endsWith(QLatin1String(" }}")))
        << tmpl.toStdString();
    const QString field = tmpl.mid(14, tmpl.size() - 17);
    Reading r;
    r.value = Currency::fromTenThousandths(382979);
    r.display = QStringLiteral("38.3 \u00B0C");
    r.take = QStringLiteral("200000100000001");
    r.timeUtcMs = 1'797'000'000'000;
    const QJsonObject state = QJsonDocument::fromJson(readingJson(r)).object();
    EXPECT_DOUBLE_EQ(state[field].toDouble(), 38.2979);
}

struct ExpiryCase {
    const char* name;
    qint64 limitMs;
    int expected; // seconds; 0: no expire_after
};

void PrintTo(const ExpiryCase& c, std::ostream* os)
{
    *os << c.name;
}

class DiscoveryExpiry : public testing::TestWithParam<ExpiryCase> {};

// Home Assistant takes whole seconds: rounded up, the value never expires
// before the program itself calls the reading stale.
TEST_P(DiscoveryExpiry, IsTheFreshnessLimitInWholeSecondsRoundedUp)
{
    const ExpiryCase& c = GetParam();
    const QJsonObject config = parsedConfig(discoveryConfig(
        QStringLiteral("p"), sensorIdentity(QStringLiteral("p"), QStringLiteral("/dev/ttyS0"), {}), QStringLiteral("1.0.0"), c.limitMs));
    if (c.expected == 0) {
        EXPECT_FALSE(config.contains(u"expire_after"));
        return;
    }
    ASSERT_TRUE(config[u"expire_after"].isDouble());
    EXPECT_EQ(config[u"expire_after"].toInt(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DiscoveryExpiry,
                         testing::Values(ExpiryCase {"None", 0, 0}, ExpiryCase {"OneMillisecond", 1, 1},
                                         ExpiryCase {"TenthOfASecond", 100, 1}, ExpiryCase {"OneSecond", 1000, 1},
                                         ExpiryCase {"JustOverOneSecond", 1001, 2},
                                         ExpiryCase {"OneAndAHalf", 1500, 2},
                                         ExpiryCase {"JudgedDefault", 60000, 60},
                                         ExpiryCase {"OneDay", 86'400'000, 86400}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiscoveryConfig, StaysInCelsiusWhateverTheFreshnessLimit)
{
    const QJsonObject config = parsedConfig(discoveryConfig(
        QStringLiteral("p"), sensorIdentity(QStringLiteral("p"), QStringLiteral("/dev/ttyS0"), {}), QStringLiteral("1.0.0"), 5000));
    EXPECT_EQ(config[u"unit_of_measurement"].toString(), QStringLiteral("\u00B0C"));
    EXPECT_EQ(config[u"value_template"].toString(), QStringLiteral("{{ value_json.temperature }}"));
}

TEST(ProblemDiscoveryConfig, IsAProblemBinarySensorOnTheSameDevice)
{
    const SensorIdentity sensor = sensorIdentity(QStringLiteral("p"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("A50285BI"));
    const QJsonObject temperature =
        parsedConfig(discoveryConfig(QStringLiteral("lab/one"), sensor, QStringLiteral("1.0.0"), 60000));
    const QJsonObject c =
        parsedConfig(problemDiscoveryConfig(QStringLiteral("lab/one"), sensor, QStringLiteral("1.0.0")));

    EXPECT_EQ(c[u"device_class"].toString(), QStringLiteral("problem"));
    EXPECT_EQ(c[u"state_topic"].toString(), QStringLiteral("lab/one/problem"));
    EXPECT_EQ(c[u"payload_on"].toString(), QStringLiteral("ON"));
    EXPECT_EQ(c[u"payload_off"].toString(), QStringLiteral("OFF"));
    // An entity of its own on the sensor's device.
    EXPECT_EQ(c[u"unique_id"].toString(), QStringLiteral("zelvitor_A50285BI_problem"));
    EXPECT_NE(c[u"unique_id"], temperature[u"unique_id"]);
    EXPECT_EQ(c[u"device"], temperature[u"device"]);
    EXPECT_EQ(c[u"origin"], temperature[u"origin"]);
    expectAvailableWhileRunningAndCurrent(c, "lab/one");
    // Published on a change of state only: an expiry would blank it while
    // the readings are current.
    EXPECT_FALSE(c.contains(u"expire_after"));
    for (const char16_t* key : {u"unit_of_measurement", u"value_template", u"state_class"})
        EXPECT_FALSE(c.contains(QStringView(key))) << QString::fromUtf16(key).toStdString();
}

TEST(DiscoveryConfig, LeavesTheSerialNumberOutWhenThereIsNone)
{
    const QByteArray config = discoveryConfig(
        QStringLiteral("p"), sensorIdentity(QStringLiteral("p"), QStringLiteral("/dev/ttyS0"), {}),
        QStringLiteral("1.0.0"));
    const QJsonObject device = QJsonDocument::fromJson(config).object()[u"device"].toObject();
    EXPECT_FALSE(device.contains(u"serial_number"));
    EXPECT_EQ(device[u"identifiers"].toArray(), QJsonArray {QStringLiteral("zelvitor_p_ttyS0")});
}

TEST(MqttClientId, NamesProgramComputerAndProcess)
{
    EXPECT_EQ(mqttClientId(QStringLiteral("lab-pc.local"), 4242), QStringLiteral("zelvitor-lab-pc-local-4242"));
    EXPECT_EQ(mqttClientId(QString(), 7), QStringLiteral("zelvitor-7"));
    const QString longId = mqttClientId(QString(200, u'x'), 4194304);
    EXPECT_EQ(longId.size(), 64);
    EXPECT_TRUE(longId.endsWith(QLatin1String("-4194304")));
}

TEST(ReconnectBackoff, DoublesFromOneSecondUpToAMinute)
{
    ReconnectBackoff backoff;
    QList<qint64> delays;
    qint64 now = 0;
    for (int i = 0; i < 9; ++i) {
        delays.append(backoff.failed(now));
        now += delays.last();
    }
    EXPECT_EQ(delays, (QList<qint64> {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
}

TEST(ReconnectBackoff, StartsAgainOnlyAfterASteadyConnection)
{
    ReconnectBackoff backoff;
    backoff.failed(0);
    backoff.failed(1000);
    backoff.failed(3000); // 4 s next
    backoff.connected(7000);
    // Broken again after 5 s: the broker is not well yet, keep backing off.
    EXPECT_EQ(backoff.failed(12000), 8000);
    backoff.connected(20000);
    // Held for the steady time: a fresh start.
    EXPECT_EQ(backoff.failed(20000 + ReconnectBackoff::kSteadyMs), 1000);
    EXPECT_EQ(backoff.failed(60000), 2000);
}

TEST(Outbox, KeepsOrderAndDropsTheOldestWhenFull)
{
    Outbox outbox(3);
    QList<bool> dropped;
    for (const char* p : {"1", "2", "3", "4", "5"})
        dropped.append(outbox.push(p));
    EXPECT_EQ(dropped, (QList<bool> {false, false, false, true, true}));
    EXPECT_EQ(outbox.dropped(), 2);
    QList<QByteArray> left;
    while (!outbox.isEmpty()) {
        left.append(outbox.front());
        outbox.pop();
    }
    EXPECT_EQ(left, (QList<QByteArray> {"3", "4", "5"}));
    EXPECT_EQ(outbox.takeDropped(), 2);
    EXPECT_EQ(outbox.dropped(), 0);
}

struct HandoverCase {
    const char* name;
    int rc;
    Handover expected;
};

void PrintTo(const HandoverCase& c, std::ostream* os)
{
    *os << c.name;
}

class PublishReturnCode : public testing::TestWithParam<HandoverCase> {};

TEST_P(PublishReturnCode, SaysWhetherTheLibraryKeptTheMessage)
{
    EXPECT_EQ(int(publishHandover(GetParam().rc)), int(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PublishReturnCode,
    testing::Values(HandoverCase{"Success", MOSQ_ERR_SUCCESS, Handover::Taken},
                    // Queued for the next connect: publishing again would duplicate it.
                    HandoverCase{"NoConnection", MOSQ_ERR_NO_CONN, Handover::TakenNoLink},
                    HandoverCase{"ConnectionLost", MOSQ_ERR_CONN_LOST, Handover::TakenNoLink},
                    HandoverCase{"WriteFailed", MOSQ_ERR_ERRNO, Handover::TakenNoLink},
                    HandoverCase{"NoMemory", MOSQ_ERR_NOMEM, Handover::TryAgain},
                    HandoverCase{"PayloadTooLarge", MOSQ_ERR_PAYLOAD_SIZE, Handover::Refused},
                    HandoverCase{"BadTopic", MOSQ_ERR_INVAL, Handover::Refused},
                    HandoverCase{"BadUtf8", MOSQ_ERR_MALFORMED_UTF8, Handover::Refused}),
    [](const auto& info) { return std::string(info.param.name); });

// --mqtt and its companions, as the command line gives them.
struct SettingsCase {
    const char* name;
    QStringList arguments; // after the program's name; FILE stands for the password file
    QByteArray passwordFileContent;
    int fileMode = 0600; // of the password file, as chmod takes it
    QByteArray environmentPassword;
    // Expected:
    const char* refusal = nullptr;
    QByteArray password = {};
    bool discovery = true;
    // The service's credentials: CREDENTIALS_DIRECTORY set, and the content
    // of the mqtt-password there (none: no such file).
    bool credentialsDirectory = false;
    std::optional<QByteArray> credential = {};
};

void PrintTo(const SettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

class MqttCommandLine : public testing::TestWithParam<SettingsCase> {
protected:
    void SetUp() override
    {
        if (GetParam().environmentPassword.isEmpty())
            qunsetenv("ZELVITOR_MQTT_PASSWORD");
        else
            qputenv("ZELVITOR_MQTT_PASSWORD", GetParam().environmentPassword);
    }
    void TearDown() override
    {
        qunsetenv("ZELVITOR_MQTT_PASSWORD");
        qunsetenv("CREDENTIALS_DIRECTORY");
    }
    QTemporaryDir dir;
    QTemporaryDir credentials;
};

TEST_P(MqttCommandLine, GivesTheSettingsOrOneClearMessage)
{
    const SettingsCase& c = GetParam();
    const QString file = dir.filePath(QStringLiteral("password"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.passwordFileContent);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode_t(c.fileMode)), 0);
    qunsetenv("CREDENTIALS_DIRECTORY");
    if (c.credentialsDirectory) {
        qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(credentials.path()));
        if (c.credential) {
            QFile f(credentials.filePath(QStringLiteral("mqtt-password")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*c.credential);
        }
    }
    QStringList arguments {QStringLiteral("zelvitor")};
    for (const QString& a : c.arguments)
        arguments.append(a == QLatin1String("FILE") ? file : a);

    const CommandLine line = readCommandLine(arguments);
    if (c.refusal) {
        ASSERT_EQ(line.action, CommandLine::Action::Error);
        EXPECT_TRUE(line.text.contains(QString::fromUtf8(c.refusal))) << line.text.toStdString();
        EXPECT_FALSE(line.text.contains(QLatin1String("s3cret"))) << line.text.toStdString();
        return;
    }
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text.toStdString();
    if (c.arguments.isEmpty()) {
        EXPECT_FALSE(line.options.mqtt.has_value());
        return;
    }
    ASSERT_TRUE(line.options.mqtt.has_value());
    EXPECT_EQ(line.options.mqtt->password, c.password);
    EXPECT_EQ(line.options.mqtt->discovery, c.discovery);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MqttCommandLine,
    testing::Values(
        SettingsCase{"NoMqtt", {}, "", 0600, "s3cret"},
        SettingsCase{"NoPassword", {"--mqtt", "mqtt://zel@broker/p"}, "", 0600, "", nullptr, ""},
        SettingsCase{"PasswordFileFirstLine",
                     {"--mqtt", "mqtt://zel@broker/p", "--mqtt-password-file", "FILE"},
                     "s3cret pass\r\nsecond line\n",
                     0600,
                     "",
                     nullptr,
                     "s3cret pass"},
        SettingsCase{"FileBeforeEnvironment",
                     {"--mqtt", "mqtt://zel@broker/p", "--mqtt-password-file", "FILE"},
                     "from-file",
                     0600,
                     "from-env",
                     nullptr,
                     "from-file"},
        SettingsCase{"ReadOnlyForTheOwner",
                     {"--mqtt", "mqtt://zel@broker/p", "--mqtt-password-file", "FILE"},
                     "s3cret",
                     0400,
                     "",
                     nullptr,
                     "s3cret"},
        SettingsCase{"Environment", {"--mqtt", "mqtt://zel@broker/p"}, "", 0600, "s3cret", nullptr, "s3cret"},
        SettingsCase{"DiscoveryOff", {"--mqtt", "mqtt://broker/p", "--mqtt-discovery", "OFF"}, "", 0600, "",
                     nullptr, "", false},
        SettingsCase{"PasswordFileForEveryone",
                     {"--mqtt", "mqtt://zel@broker/p", "--mqtt-password-file", "FILE"},
                     "s3cret",
                     0604,
                     "",
                     "chmod 600"},
        SettingsCase{"PasswordFileForTheGroup",
                     {"--mqtt", "mqtt://zel@broker/p", "--mqtt-password-file", "FILE"},
                     "s3cret",
                     0640,
                     "",
                     "chmod 600"},
        SettingsCase{"PasswordFileWritableByTheGroup",
                     {"--mqtt", "mqtt://zel@broker/p", "--mqtt-password-file", "FILE"},
                     "s3cret",
                     0620,
                     "",
                     "chmod 600"},
        SettingsCase{"Credential",
                     {"--mqtt", "mqtt://zel@broker/p"},
                     "",
                     0600,
                     "from-env",
                     nullptr,
                     "from-credential",
                     true,
                     true,
                     QByteArray("from-credential\n")},
        SettingsCase{"FileBeforeCredential",
                     {"--mqtt", "mqtt://zel@broker/p", "--mqtt-password-file", "FILE"},
                     "from-file",
                     0600,
                     "",
                     nullptr,
                     "from-file",
                     true,
                     true,
                     QByteArray("from-credential")},
        SettingsCase{"NoCredentialFileFallsBackToEnvironment",
                     {"--mqtt", "mqtt://zel@broker/p"},
                     "",
                     0600,
                     "from-env",
                     nullptr,
                     "from-env",
                     true,
                     true},
        SettingsCase{"EmptyCredential",
                     {"--mqtt", "mqtt://zel@broker/p"},
                     "",
                     0600,
                     "from-env",
                     "is empty",
                     "",
                     true,
                     true,
                     QByteArray("\n")},
        SettingsCase{"EmptyPasswordFile",
                     {"--mqtt", "mqtt://zel@broker/p", "--mqtt-password-file", "FILE"},
                     "\n",
                     0600,
                     "",
                     "is empty"},
        SettingsCase{"MissingPasswordFile",
                     {"--mqtt", "mqtt://zel@broker/p", "--mqtt-password-file", "/nonexistent/pw"},
                     "",
                     0600,
                     "",
                     "cannot read the password file"},
        SettingsCase{"PasswordWithoutUser", {"--mqtt", "mqtt://broker/p"}, "", 0600, "s3cret", "needs a user"},
        SettingsCase{"PasswordInAddress", {"--mqtt", "mqtt://zel:s3cret@broker/p"}, "", 0600, "", "never goes"},
        SettingsCase{"CaWithoutTls", {"--mqtt", "mqtt://broker/p", "--mqtt-ca", "FILE"}, "", 0600, "", "mqtts://"},
        SettingsCase{"DiscoveryMaybe", {"--mqtt", "mqtt://broker/p", "--mqtt-discovery", "maybe"}, "", 0600, "",
                     "on or off"},
        SettingsCase{"CompanionWithoutMqtt", {"--mqtt-discovery", "off"}, "", 0600, "", "goes with --mqtt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MqttCommandLine, HelpListsTheOptions)
{
    const CommandLine line = readCommandLine({QStringLiteral("zelvitor"), QStringLiteral("--help")});
    for (const char* text :
         {"--mqtt <ADDRESS>", "--mqtt-ca <FILE>", "--mqtt-password-file <FILE>", "--mqtt-discovery <on|off>",
          "--sensor-id <ID>", "--name <TEXT>", "ZELVITOR_MQTT_PASSWORD", "chmod 600", "mqtt-password"})
        EXPECT_TRUE(line.text.contains(QLatin1String(text))) << text;
}

// --sensor-id and --name, as the command line gives them.
struct NamingCase {
    const char* name;
    QStringList arguments; // after the program's name
    // Expected:
    const char* refusal;
    const char* id = "";
    const char* deviceName = "";
};

void PrintTo(const NamingCase& c, std::ostream* os)
{
    *os << c.name;
}

class SensorNamingOptions : public testing::TestWithParam<NamingCase> {};

TEST_P(SensorNamingOptions, AreCheckedAndGoWithMqtt)
{
    const NamingCase& c = GetParam();
    const CommandLine line = readCommandLine(QStringList {QStringLiteral("zelvitor")} + c.arguments);
    if (c.refusal) {
        ASSERT_EQ(line.action, CommandLine::Action::Error);
        EXPECT_TRUE(line.text.contains(QString::fromUtf8(c.refusal))) << line.text.toStdString();
        return;
    }
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text.toStdString();
    ASSERT_TRUE(line.options.mqtt.has_value());
    EXPECT_EQ(line.options.mqtt->sensorNaming.id, QString::fromUtf8(c.id));
    EXPECT_EQ(line.options.mqtt->sensorNaming.name, QString::fromUtf8(c.deviceName));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SensorNamingOptions,
    testing::Values(
        NamingCase{"NoneGiven", {"--mqtt", "mqtt://broker/p"}, nullptr},
        NamingCase{"Both",
                   {"--mqtt", "mqtt://broker/p", "--sensor-id", "lab_fridge-2", "--name", "Lab fridge"},
                   nullptr,
                   "lab_fridge-2",
                   "Lab fridge"},
        NamingCase{"IdWithASlash", {"--mqtt", "mqtt://broker/p", "--sensor-id", "lab/fridge"}, "--sensor-id takes"},
        NamingCase{"EmptyId", {"--mqtt", "mqtt://broker/p", "--sensor-id", ""}, "--sensor-id takes"},
        NamingCase{"BlankName", {"--mqtt", "mqtt://broker/p", "--name", "  "}, "--name takes"},
        NamingCase{"IdWithoutMqtt", {"--sensor-id", "lab"}, "--sensor-id goes with --mqtt"},
        NamingCase{"NameWithoutMqtt", {"--name", "Lab"}, "--name goes with --mqtt"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
