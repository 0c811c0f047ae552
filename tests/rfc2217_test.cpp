// The Telnet and RFC 2217 client on its own: byte sequences in, serial data,
// replies and settings events out.
#include "rfc2217.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace zelvitor;

namespace {

using C = Rfc2217Client;
constexpr quint8 kEcho = 1, kStatus = 5, kTerminalType = 24, kNop = 241;

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

QByteArray cmd(quint8 verb, quint8 option)
{
    return bytes({C::kIac, verb, option});
}

QByteArray repeated(const QByteArray& piece, int times)
{
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// An answer of the server to a setting, as it comes on the wire.
QByteArray answer(ComPortSetting setting, std::initializer_list<int> value)
{
    return bytes({C::kIac, C::kSb, C::kComPortOption, 100 + int(setting)}) + bytes(value)
        + bytes({C::kIac, C::kSe});
}

const ComPortSettings k9600n81 {9600, 8, 1, 1};
const ComPortSettings k19200e72 {19200, 7, 3, 2};

QByteArray answers9600n81()
{
    return answer(ComPortSetting::BaudRate, {0, 0, 0x25, 0x80}) + answer(ComPortSetting::DataSize, {8})
        + answer(ComPortSetting::Parity, {1}) + answer(ComPortSetting::StopSize, {1});
}

const Rfc2217Event kInEffect {Rfc2217Event::Kind::SettingsInEffect};

std::string hex(const QByteArray& b)
{
    return b.toHex(' ').toStdString();
}

struct Row {
    std::string name;
    ComPortSettings settings;
    std::vector<QByteArray> pieces;
    QByteArray data;
    QByteArray reply;
    std::vector<Rfc2217Event> events;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

} // namespace

namespace zelvitor {
void PrintTo(const Rfc2217Event& e, std::ostream* os)
{
    *os << "{kind " << int(e.kind) << ", setting " << int(e.setting) << ", asked " << e.asked << ", answered "
        << e.answered << "}";
}
} // namespace zelvitor

namespace {

class Sequences : public testing::TestWithParam<Row> {};

TEST_P(Sequences, GiveTheDataRepliesAndEvents)
{
    const Row& row = GetParam();
    C client(row.settings);
    client.start();
    QByteArray data;
    QByteArray reply;
    std::vector<Rfc2217Event> events;
    for (const QByteArray& piece : row.pieces) {
        const C::Result r = client.feed(piece);
        data += r.data;
        reply += r.reply;
        events.insert(events.end(), r.events.begin(), r.events.end());
    }
    EXPECT_EQ(hex(data), hex(row.data));
    EXPECT_EQ(hex(reply), hex(row.reply));
    EXPECT_EQ(events, row.events);
}

// Each row once more with every piece cut into single bytes: the outcome
// must not depend on where the network cut the stream.
std::vector<Row> withSingleBytes(std::vector<Row> rows)
{
    const std::size_t n = rows.size();
    for (std::size_t i = 0; i < n; ++i) {
        Row split = rows[i];
        split.name += "_ByteByByte";
        split.pieces.clear();
        for (const QByteArray& piece : rows[i].pieces)
            for (char c : piece)
                split.pieces.push_back(QByteArray(1, c));
        rows.push_back(split);
    }
    return rows;
}

const QByteArray kBanner = "\r\nser2net port telnet(rfc2217),tcp,127.0.0.1,2000 device serialdev,/dev/pts/1\r\n\r\n";

std::vector<Row> rows()
{
    const QByteArray agree = cmd(C::kDo, C::kComPortOption);
    return withSingleBytes({
        {"PlainDataPassesThrough", k9600n81, {"200000100000001\r\n"}, "200000100000001\r\n", {}, {}},
        {"DoubledIacInDataIsOneByte", k9600n81, {bytes({'A', 255, 255, 'B'})}, bytes({'A', 255, 'B'}), {}, {}},
        {"DoubledIacSplitBetweenPieces", k9600n81, {bytes({'A', 255}), bytes({255, 'B'})}, bytes({'A', 255, 'B'}),
         {}, {}},
        {"CommandsInDataAreRemoved", k9600n81, {"2000" + bytes({255, kNop}) + "00100000001" + bytes({255, 249})},
         "200000100000001", {}, {}},
        {"AgreementSendsTheSettingsInOrder", k19200e72, {agree}, {},
         bytes({255, 250, 44, 1, 0, 0, 0x4B, 0, 255, 240, 255, 250, 44, 2, 7, 255, 240, 255, 250, 44, 3, 3, 255, 240,
                255, 250, 44, 4, 2, 255, 240}),
         {}},
        {"AgreementSplitBetweenPieces", k9600n81, {bytes({255}), bytes({C::kDo}), bytes({C::kComPortOption})}, {},
         C::settingsRequest(k9600n81), {}},
        {"AllAnswersAsAskedPutTheSettingsInEffect", k9600n81, {agree, answers9600n81()}, {},
         C::settingsRequest(k9600n81), {kInEffect}},
        {"AnswersInAnotherOrderCount", k9600n81,
         {agree, answer(ComPortSetting::StopSize, {1}) + answer(ComPortSetting::Parity, {1})
                     + answer(ComPortSetting::BaudRate, {0, 0, 0x25, 0x80}) + answer(ComPortSetting::DataSize, {8})},
         {}, C::settingsRequest(k9600n81), {kInEffect}},
        {"BaudRateHoldingIacIsDoubledBothWays", ComPortSettings {0x00FFFF, 8, 1, 1},
         {agree, answer(ComPortSetting::BaudRate, {0, 0, 255, 255, 255, 255}) + answer(ComPortSetting::DataSize, {8})
                     + answer(ComPortSetting::Parity, {1}) + answer(ComPortSetting::StopSize, {1})},
         {},
         bytes({255, 250, 44, 1, 0, 0, 255, 255, 255, 255, 255, 240}) + bytes({255, 250, 44, 2, 8, 255, 240})
             + bytes({255, 250, 44, 3, 1, 255, 240}) + bytes({255, 250, 44, 4, 1, 255, 240}),
         {kInEffect}},
        {"RefusedBaudRate", k19200e72,
         {agree, answer(ComPortSetting::BaudRate, {0, 0, 0x25, 0x80}) + answer(ComPortSetting::DataSize, {7})
                     + answer(ComPortSetting::Parity, {3}) + answer(ComPortSetting::StopSize, {2})},
         {}, C::settingsRequest(k19200e72),
         {{Rfc2217Event::Kind::SettingRefused, ComPortSetting::BaudRate, 19200, 9600}}},
        {"RefusedParityAndStopSize", k19200e72,
         {agree, answer(ComPortSetting::BaudRate, {0, 0, 0x4B, 0}) + answer(ComPortSetting::DataSize, {7})
                     + answer(ComPortSetting::Parity, {1}) + answer(ComPortSetting::StopSize, {1})},
         {}, C::settingsRequest(k19200e72),
         {{Rfc2217Event::Kind::SettingRefused, ComPortSetting::Parity, 3, 1},
          {Rfc2217Event::Kind::SettingRefused, ComPortSetting::StopSize, 2, 1}}},
        {"AnswerBeforeAnyRequestIsIgnored", k9600n81, {answer(ComPortSetting::BaudRate, {0, 0, 0x4B, 0})}, {}, {},
         {}},
        {"AnswerTwiceCountsOnce", k9600n81,
         {agree, answer(ComPortSetting::BaudRate, {0, 0, 0x25, 0x80}) + answer(ComPortSetting::BaudRate, {0, 0, 0, 1})
                     + answer(ComPortSetting::DataSize, {8}) + answer(ComPortSetting::Parity, {1})},
         {}, C::settingsRequest(k9600n81), {}},
        {"AnswerOfTheWrongLengthConfirmsNothing", k9600n81,
         {agree, answer(ComPortSetting::BaudRate, {0x25, 0x80}) + answer(ComPortSetting::DataSize, {8})
                     + answer(ComPortSetting::Parity, {1}) + answer(ComPortSetting::StopSize, {1})},
         {}, C::settingsRequest(k9600n81), {}},
        {"ModemStateAndSignatureAreNoAnswers", k9600n81,
         {agree, bytes({255, 250, 44, 107, 0, 255, 240, 255, 250, 44, 100, 'x', 255, 240}), answers9600n81()}, {},
         C::settingsRequest(k9600n81), {kInEffect}},
        {"ComPortOptionRefused", k9600n81, {cmd(C::kDont, C::kComPortOption), "after"}, "after", {},
         {{Rfc2217Event::Kind::ComPortRefused}}},
        {"OtherOptionsAreRefusedOnce", k9600n81,
         {cmd(C::kWill, kEcho), cmd(C::kDo, kTerminalType), cmd(C::kWill, kEcho), cmd(C::kDo, kTerminalType)}, {},
         cmd(C::kDont, kEcho) + cmd(C::kWont, kTerminalType), {}},
        // A server repeating a request the client refused gets no more
        // answers however often it repeats, nor when it says it will not.
        {"ARefusedRequestRepeatedGetsNoMoreAnswers", k9600n81,
         {repeated(cmd(C::kWill, kStatus), 1000), repeated(cmd(C::kDo, kStatus), 1000),
          cmd(C::kWont, kStatus) + cmd(C::kWill, kStatus) + cmd(C::kDont, kStatus) + cmd(C::kDo, kStatus)},
         {}, cmd(C::kDont, kStatus) + cmd(C::kWont, kStatus), {}},
        // Switching BINARY off and on changes it each time: each change is
        // answered, as RFC 1143 asks, and the data between keeps its meaning.
        {"BinarySwitchedOffAndOnIsAnsweredAtEachChange", k9600n81,
         {cmd(C::kWill, C::kBinary), cmd(C::kWont, C::kBinary), cmd(C::kWill, C::kBinary),
          cmd(C::kWont, C::kBinary) + cmd(C::kWont, C::kBinary), cmd(C::kWill, C::kBinary) + bytes({'\r', 0})},
         bytes({'\r', 0}), cmd(C::kDont, C::kBinary) + cmd(C::kDo, C::kBinary) + cmd(C::kDont, C::kBinary)
             + cmd(C::kDo, C::kBinary),
         {}},
        {"AnswersToOurRequestsGetNoReply", k9600n81,
         {cmd(C::kDo, C::kBinary), cmd(C::kWill, C::kBinary), cmd(C::kDo, C::kBinary),
          cmd(C::kWill, C::kSuppressGoAhead)},
         {}, {}, {}},
        {"SwitchOffIsAcknowledgedOnce", k9600n81,
         {cmd(C::kWill, C::kSuppressGoAhead), cmd(C::kWont, C::kSuppressGoAhead), cmd(C::kWont, C::kSuppressGoAhead)},
         {}, cmd(C::kDont, C::kSuppressGoAhead), {}},
        {"CrNulWithoutBinaryIsCr", k9600n81, {bytes({'1', '\r', 0, '2', 0})}, bytes({'1', '\r', '2', 0}), {}, {}},
        {"CrNulSplitBetweenPieces", k9600n81, {bytes({'1', '\r'}), bytes({0, '2'})}, bytes({'1', '\r', '2'}), {}, {}},
        {"CrNulWithBinaryIsData", k9600n81, {cmd(C::kWill, C::kBinary), bytes({'1', '\r', 0})},
         bytes({'1', '\r', 0}), {}, {}},
        {"OverlongSubnegotiationIsDropped", k9600n81,
         {agree, bytes({255, 250, 44, 101}) + QByteArray(200, '\x01') + bytes({255, 240}) + "frame"}, "frame",
         C::settingsRequest(k9600n81), {}},
        {"SubnegotiationBrokenOffByACommand", k9600n81,
         {bytes({255, 250, 44, 101, 0, 255, C::kWill, kEcho}), "x"}, "x", cmd(C::kDont, kEcho), {}},
        {"Ser2netSession", k9600n81,
         {bytes({255, 251, 3, 255, 253, 3, 255, 251, 1, 255, 254, 1, 255, 253, 0, 255, 251, 0, 255, 253, 44}) + kBanner,
          bytes({255, 253, 3, 255, 250, 44, 107, 0, 255, 240}) + answers9600n81() + "200000100000001\r\n"},
         kBanner + "200000100000001\r\n", cmd(C::kDont, kEcho) + C::settingsRequest(k9600n81), {kInEffect}},
    });
}

INSTANTIATE_TEST_SUITE_P(Table, Sequences, testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

TEST(Rfc2217Client, StartAsksForBinarySuppressGoAheadAndTheComPortOptionOnce)
{
    C client;
    EXPECT_EQ(hex(client.start()),
              hex(cmd(C::kWill, C::kBinary) + cmd(C::kDo, C::kBinary) + cmd(C::kWill, C::kSuppressGoAhead)
                  + cmd(C::kDo, C::kSuppressGoAhead) + cmd(C::kWill, C::kComPortOption)));
    EXPECT_TRUE(client.start().isEmpty());
}

TEST(Rfc2217Client, SettingsAskedBeforeTheAgreementGoOutWithIt)
{
    C client(k9600n81);
    client.start();
    EXPECT_TRUE(client.changeSettings(k19200e72).isEmpty());
    EXPECT_EQ(hex(client.feed(cmd(C::kDo, C::kComPortOption)).reply), hex(C::settingsRequest(k19200e72)));
}

TEST(Rfc2217Client, NewSettingsWaitForTheAnswersToTheLast)
{
    C client(k9600n81);
    client.start();
    client.feed(cmd(C::kDo, C::kComPortOption));
    EXPECT_TRUE(client.changeSettings(k19200e72).isEmpty());
    // The answers to 9600,n,8,1 are no refusal of 19200,e,7,2, and not yet its confirmation.
    const C::Result first = client.feed(answers9600n81());
    EXPECT_TRUE(first.events.empty());
    EXPECT_EQ(hex(first.reply), hex(C::settingsRequest(k19200e72)));
    EXPECT_FALSE(client.settingsInEffect());
    const C::Result second = client.feed(answer(ComPortSetting::BaudRate, {0, 0, 0x4B, 0})
                                         + answer(ComPortSetting::DataSize, {7}) + answer(ComPortSetting::Parity, {3})
                                         + answer(ComPortSetting::StopSize, {2}));
    EXPECT_EQ(second.events, std::vector<Rfc2217Event>{kInEffect});
    EXPECT_TRUE(client.settingsInEffect());
}

TEST(Rfc2217Client, SettingsInEffectAreNotAskedAgain)
{
    C client(k9600n81);
    client.start();
    client.feed(cmd(C::kDo, C::kComPortOption));
    client.feed(answers9600n81());
    EXPECT_TRUE(client.changeSettings(k9600n81).isEmpty());
    EXPECT_TRUE(client.settingsInEffect());
    EXPECT_EQ(hex(client.changeSettings(k19200e72)), hex(C::settingsRequest(k19200e72)));
    EXPECT_FALSE(client.settingsInEffect());
}

} // namespace
