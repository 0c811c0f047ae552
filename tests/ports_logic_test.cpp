// The pure parts of ports that come and go: when to try a port again and
// what to tell, and the table of ports that --list-ports prints.
#include "portlist.h"
#include "reconnect.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace zelvitor;
using Kind = SerialError::Kind;

namespace {

// One event fed to the policy, and what it must answer.
struct Step {
    enum What { Failed, Opened, Lost, Added, Start, Stop } what;
    qint64 at;
    Kind kind = Kind::NoSuchDevice;
    const char* reason = "no such device";
    bool told = false;                // for Failed: whether the reason is to be shown now
    std::optional<qint64> next = {}; // the next try expected afterwards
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
    ReconnectPolicy policy; // 1 s steady try, 100 ms settle, 3 s grace, 250 ms quick tries, 2 s short open
    int i = 0;
    for (const Step& s : GetParam().steps) {
        SCOPED_TRACE(testing::Message() << "step " << i++ << " at " << s.at);
        switch (s.what) {
        case Step::Failed:
            EXPECT_EQ(policy.failed(s.at, s.kind, QString::fromUtf8(s.reason)), s.told);
            break;
        case Step::Opened:
            policy.opened(s.at);
            break;
        case Step::Lost:
            policy.lost(s.at);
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

const Step missing0 {Step::Failed, 0, Kind::NoSuchDevice, "no such device", true, 1000};

INSTANTIATE_TEST_SUITE_P(
    Table, Policy,
    testing::Values(
        PolicyCase {"ReasonToldOnceAndAgainOnlyWhenItChanges",
                    {missing0,
                     {Step::Failed, 1000, Kind::NoSuchDevice, "no such device", false, 2000},
                     {Step::Failed, 2000, Kind::Busy, "busy, held by tio (process 7)", true, 3000},
                     {Step::Failed, 3000, Kind::Busy, "busy, held by tio (process 7)", false, 4000},
                     {Step::Failed, 4000, Kind::Busy, "busy, held by picocom (process 9)", true, 5000},
                     {Step::Failed, 5000, Kind::NoSuchDevice, "no such device", true, 6000}}},
        PolicyCase {"LossAfterALongReadIsTriedAfterASettle",
                    {{Step::Opened, 0},
                     {Step::Lost, 10000, {}, "", false, 10100},
                     {Step::Failed, 10100, Kind::NoSuchDevice, "no such device", true, 11100}}},
        PolicyCase {"LossRightAfterOpeningWaitsTheWholeSecond",
                    {{Step::Opened, 0}, {Step::Lost, 500, {}, "", false, 1500}}},
        PolicyCase {"PermissionJustAfterAnAddIsTriedQuietlyUntilTheGraceEnds",
                    {missing0,
                     {Step::Added, 600, {}, "", false, 600},
                     {Step::Failed, 600, Kind::PermissionDenied, "permission denied", false, 850},
                     {Step::Failed, 850, Kind::PermissionDenied, "permission denied", false, 1100},
                     {Step::Failed, 3500, Kind::PermissionDenied, "permission denied", false, 3750},
                     {Step::Failed, 3750, Kind::PermissionDenied, "permission denied", true, 4750},
                     {Step::Failed, 4750, Kind::PermissionDenied, "permission denied", false, 5750}}},
        PolicyCase {"NodeThatAppearsWithoutAnEventGetsTheSameGrace",
                    {missing0,
                     {Step::Failed, 1000, Kind::PermissionDenied, "permission denied", false, 1250},
                     {Step::Failed, 4250, Kind::PermissionDenied, "permission denied", true, 5250}}},
        PolicyCase {"PermissionAtTheStartIsToldAtOnce",
                    {{Step::Failed, 0, Kind::PermissionDenied, "permission denied", true, 1000}}},
        PolicyCase {"ReadingAgainStartsTheMessagesOver",
                    {missing0,
                     {Step::Opened, 1000},
                     {Step::Lost, 9000, {}, "", false, 9100},
                     {Step::Failed, 9100, Kind::NoSuchDevice, "no such device", true, 10100}}},
        PolicyCase {"AddWhileNotWaitingChangesNothing", {{Step::Opened, 0}, {Step::Added, 100}}},
        PolicyCase {"AddWhileWaitingTriesAtOnce", {missing0, {Step::Added, 300, {}, "", false, 300}}},
        PolicyCase {"StartTriesAtOnceAndTellsTheFirstReason",
                    {{Step::Start, 50, {}, "", false, 50},
                     {Step::Failed, 50, Kind::NoSuchDevice, "no such device", true, 1050}}},
        PolicyCase {"StopEndsWaitingAndForgetsTheReason",
                    {missing0, {Step::Stop, 10}, {Step::Failed, 20, Kind::NoSuchDevice, "no such device", true, 1020}}}),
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
