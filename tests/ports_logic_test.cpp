// The pure parts of ports that come and go: when to try a port again and
// what to tell, and the table of ports that --list-ports prints.
#include "portlist.h"
#include "reconnect.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace zelvitor;
using Kind = SerialError::Kind;
using Reason = SerialError::Reason;

namespace {

PortAddress device()
{
    return PortAddress::fromDevicePath(QStringLiteral("/dev/ttyUSB0"));
}

PortAddress server()
{
    return PortAddress::fromNetwork({NetworkAddress::Protocol::Raw, QStringLiteral("sensorbox"), 2000});
}

SerialError missing()
{
    return SerialError(Kind::NoSuchDevice, Reason::NoSuchDevice).on(device());
}

SerialError busy(const char* program, qint64 pid)
{
    return SerialError(Kind::Busy, Reason::Busy).on(device()).withHolder(PortHolder {pid, QString::fromUtf8(program)});
}

SerialError forbidden()
{
    return SerialError(Kind::PermissionDenied, Reason::PermissionDenied).on(device());
}

SerialError refused()
{
    return SerialError(Kind::Unreachable, Reason::ConnectionRefused).on(server());
}

// One event fed to the policy, and what it must answer.
struct Step {
    enum What { Failed, Opened, Lost, Added, Start, Stop } what;
    qint64 at;
    SerialError error = missing();
    bool told = false;                // for Failed: whether the cause is to be shown now
    std::optional<qint64> next = {}; // the next try expected afterwards
    bool networkPort = false;         // for Lost: the port was a network one
};

struct PolicyCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const PolicyCase& c, std::ostream* os)
{
    *os << c.name;
}

class Policy : public testing::TestWithParam<PolicyCase> {};

TEST_P(Policy, TriesAndTellsAsExpected)
{
    // 1 s steady try, 100 ms settle, 3 s grace, 250 ms quick tries, 2 s short open, 60 s longest wait
    ReconnectPolicy policy;
    int i = 0;
    for (const Step& s : GetParam().steps) {
        SCOPED_TRACE(testing::Message() << "step " << i++ << " at " << s.at);
        switch (s.what) {
        case Step::Failed:
            EXPECT_EQ(policy.failed(s.at, s.error), s.told);
            break;
        case Step::Opened:
            policy.opened(s.at);
            break;
        case Step::Lost:
            policy.lost(s.at, s.networkPort);
            break;
        case Step::Added:
            policy.deviceAdded(s.at);
            break;
        case Step::Start:
            policy.start(s.at);
            break;
        case Step::Stop:
            policy.stop();
            break;
        }
        EXPECT_EQ(policy.nextAttemptAt(), s.next);
        EXPECT_EQ(policy.isWaiting(), s.next.has_value());
    }
}

const Step missing0 {Step::Failed, 0, missing(), true, 1000};

INSTANTIATE_TEST_SUITE_P(
    Table, Policy,
    testing::Values(
        PolicyCase {"ReasonToldOnceAndAgainOnlyWhenItChanges",
                    {missing0,
                     {Step::Failed, 1000, missing(), false, 2000},
                     {Step::Failed, 2000, busy("tio", 7), true, 3000},
                     {Step::Failed, 3000, busy("tio", 7), false, 4000},
                     {Step::Failed, 4000, busy("picocom", 9), true, 5000},
                     {Step::Failed, 5000, missing(), true, 6000}}},
        PolicyCase {"ThePortsListedBesideAMissingDeviceAreNoNewReason",
                    {missing0,
                     {Step::Failed, 1000, missing().withPorts({QStringLiteral("/dev/ttyS0")}), false, 2000}}},
        PolicyCase {"LossAfterALongReadIsTriedAfterASettle",
                    {{Step::Opened, 0},
                     {Step::Lost, 10000, {}, false, 10100},
                     {Step::Failed, 10100, missing(), true, 11100}}},
        PolicyCase {"LossRightAfterOpeningWaitsTheWholeSecond",
                    {{Step::Opened, 0}, {Step::Lost, 500, {}, false, 1500}}},
        PolicyCase {"PermissionJustAfterAnAddIsTriedQuietlyUntilTheGraceEnds",
                    {missing0,
                     {Step::Added, 600, {}, false, 600},
                     {Step::Failed, 600, forbidden(), false, 850},
                     {Step::Failed, 850, forbidden(), false, 1100},
                     {Step::Failed, 3500, forbidden(), false, 3750},
                     {Step::Failed, 3750, forbidden(), true, 4750},
                     {Step::Failed, 4750, forbidden(), false, 5750}}},
        PolicyCase {"NodeThatAppearsWithoutAnEventGetsTheSameGrace",
                    {missing0,
                     {Step::Failed, 1000, forbidden(), false, 1250},
                     {Step::Failed, 4250, forbidden(), true, 5250}}},
        PolicyCase {"PermissionAtTheStartIsToldAtOnce", {{Step::Failed, 0, forbidden(), true, 1000}}},
        PolicyCase {"ReadingAgainStartsTheMessagesOver",
                    {missing0,
                     {Step::Opened, 1000},
                     {Step::Lost, 9000, {}, false, 9100},
                     {Step::Failed, 9100, missing(), true, 10100}}},
        PolicyCase {"AddWhileNotWaitingChangesNothing", {{Step::Opened, 0}, {Step::Added, 100}}},
        PolicyCase {"AddWhileWaitingTriesAtOnce", {missing0, {Step::Added, 300, {}, false, 300}}},
        PolicyCase {"StartTriesAtOnceAndTellsTheFirstReason",
                    {{Step::Start, 50, {}, false, 50}, {Step::Failed, 50, missing(), true, 1050}}},
        PolicyCase {"StopEndsWaitingAndForgetsTheReason",
                    {missing0, {Step::Stop, 10}, {Step::Failed, 20, missing(), true, 1020}}},
        // A network port's server that is down: 1 s, doubling, at most 60 s.
        PolicyCase {"AServerThatIsDownIsTriedEverLessOftenAndToldOnce",
                    {{Step::Failed, 0, refused(), true, 1000},
                     {Step::Failed, 1000, refused(), false, 3000},
                     {Step::Failed, 3000, refused(), false, 7000},
                     {Step::Failed, 7000, refused(), false, 15000},
                     {Step::Failed, 15000, refused(), false, 31000},
                     {Step::Failed, 31000, refused(), false, 63000},
                     {Step::Failed, 63000, refused(), false, 123000},
                     {Step::Failed, 123000, refused(), false, 183000}}},
        PolicyCase {"AServerThatDropsTheConnectionAtOnceIsStillDown",
                    {{Step::Failed, 0, refused(), true, 1000},
                     {Step::Failed, 1000, refused(), false, 3000},
                     {Step::Opened, 3000},
                     {Step::Lost, 3200, {}, false, 7200, true},
                     {Step::Failed, 7200, refused(), true, 15200}}},
        PolicyCase {"AServerThatStayedUpIsTriedAfterASettleAndFromASecondOn",
                    {{Step::Failed, 0, refused(), true, 1000},
                     {Step::Failed, 1000, refused(), false, 3000},
                     {Step::Opened, 3000},
                     {Step::Lost, 60000, {}, false, 60100, true},
                     {Step::Failed, 60100, refused(), true, 61100}}},
        PolicyCase {"ClosingForgetsTheLongWait",
                    {{Step::Failed, 0, refused(), true, 1000},
                     {Step::Failed, 1000, refused(), false, 3000},
                     {Step::Stop, 2000},
                     {Step::Failed, 2500, refused(), true, 3500}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct KindCase {
    const char* name;
    Kind kind;
    bool atTheStart;    // waited out when the first open fails so
    bool afterReading;  // waited out once the port had been open
};

void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

class PolicyKinds : public testing::TestWithParam<KindCase> {};

TEST_P(PolicyKinds, AreWaitedOutOrNot)
{
    const KindCase& c = GetParam();
    ReconnectPolicy policy;
    EXPECT_EQ(policy.keepsWaiting(c.kind), c.atTheStart);
    policy.opened(0);
    policy.lost(5000);
    EXPECT_EQ(policy.keepsWaiting(c.kind), c.afterReading);
}

INSTANTIATE_TEST_SUITE_P(Table, PolicyKinds,
                         testing::Values(KindCase {"NoSuchDevice", Kind::NoSuchDevice, true, true},
                                         KindCase {"Busy", Kind::Busy, true, true},
                                         KindCase {"PermissionDenied", Kind::PermissionDenied, true, true},
                                         KindCase {"ServerUnreachable", Kind::Unreachable, true, true},
                                         KindCase {"OtherFailure", Kind::Failed, false, true},
                                         KindCase {"BadSettings", Kind::InvalidSettings, false, false},
                                         KindCase {"BadPortNumber", Kind::InvalidPortNumber, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortTable, HeaderThenOneTabSeparatedLinePerPortWithDashesForTheUnknown)
{
    PortListing usb;
    usb.device = QStringLiteral("/dev/ttyUSB0");
    usb.stableName = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1XYZ-if00-port0");
    usb.vendorId = 0x0403;
    usb.productId = 0x6001;
    usb.manufacturer = QStringLiteral("FTDI");
    usb.product = QStringLiteral("FT232R USB UART");
    usb.serialNumber = QStringLiteral("A10K1XYZ");
    PortListing onboard;
    onboard.device = QStringLiteral("/dev/ttyS0");
    // A device names itself: tabs and line ends must not break the table.
    PortListing odd;
    odd.device = QStringLiteral("/dev/ttyACM0");
    odd.vendorId = 0x2341;
    odd.manufacturer = QStringLiteral("Evil\tMaker\nLine");
    odd.product = QStringLiteral("  \r\n ");

    const QStringList lines = portTable({usb, onboard, odd}).split(u'\n');
    ASSERT_EQ(lines.size(), 5) << portTable({usb, onboard, odd}).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("device\tstable name\tusb id\tmanufacturer\tproduct\tserial number"));
    EXPECT_EQ(lines[1], QStringLiteral("/dev/ttyUSB0\t/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1XYZ-if00-port0\t"
                                       "0403:6001\tFTDI\tFT232R USB UART\tA10K1XYZ"));
    EXPECT_EQ(lines[2], QStringLiteral("/dev/ttyS0\t-\t-\t-\t-\t-"));
    EXPECT_EQ(lines[3], QStringLiteral("/dev/ttyACM0\t-\t2341:?\tEvil Maker Line\t-\t-"));
    EXPECT_EQ(lines[4], QString());
    for (const QString& line : lines.mid(0, 4))
        EXPECT_EQ(line.count(u'\t'), 5) << line.toStdString();
}

TEST(PortTable, WithoutPortsIsTheHeaderAlone)
{
    EXPECT_EQ(portTable({}), QStringLiteral("device\tstable name\tusb id\tmanufacturer\tproduct\tserial number\n"));
}

} // namespace
