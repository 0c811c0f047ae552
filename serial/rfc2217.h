#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <array>
#include <vector>

namespace zelvitor {

// The line settings as RFC 2217 puts them on the wire.
struct ComPortSettings {
    quint32 baudRate = 9600;
    quint8 dataSize = 8; // 5 to 8
    quint8 parity = 1;   // 1 none, 2 odd, 3 even, 4 mark, 5 space
    quint8 stopSize = 1; // 1 one, 2 two, 3 one and a half

    friend bool operator==(const ComPortSettings& a, const ComPortSettings& b)
    {
        return a.baudRate == b.baudRate && a.dataSize == b.dataSize && a.parity == b.parity
            && a.stopSize == b.stopSize;
    }
    friend bool operator!=(const ComPortSettings& a, const ComPortSettings& b) { return !(a == b); }
};

// The settings a client asks for, by their RFC 2217 command number.
enum class ComPortSetting : quint8 { BaudRate = 1, DataSize = 2, Parity = 3, StopSize = 4 };

// The value one setting has in `s`.
quint32 valueOf(const ComPortSettings& s, ComPortSetting setting);

struct Rfc2217Event {
    enum class Kind {
        // Every setting of the last request was confirmed as asked.
        SettingsInEffect,
        // The server will not take line settings: it refused COM-PORT-OPTION.
        ComPortRefused,
        // The server answered a setting with another value than asked.
        SettingRefused,
    };
    Kind kind;
    ComPortSetting setting = ComPortSetting::BaudRate; // SettingRefused only
    quint32 asked = 0;
    quint32 answered = 0;

    friend bool operator==(const Rfc2217Event& a, const Rfc2217Event& b)
    {
        return a.kind == b.kind && a.setting == b.setting && a.asked == b.asked && a.answered == b.answered;
    }
};

// The client side of a Telnet connection to an RFC 2217 serial port server.
// Pure: fed the bytes that arrived, it gives the serial data in them (the
// doubled 0xFF undone, commands removed), the bytes to send back and what
// happened to the line settings. It negotiates BINARY and SUPPRESS-GO-AHEAD
// both ways and COM-PORT-OPTION (44) on its own side, refuses every other
// option once, and never answers a request that changes nothing (a request
// for an option it already refused, or for one already in effect), so two
// peers cannot loop and a server that repeats a request gets one answer. Once the server agrees to option 44 the settings go out as
// SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE, in that order, and
// each answer is checked against what was asked. After a refusal it asks for
// nothing more: the connection is of no use and is to be closed.
class Rfc2217Client {
public:
    static constexpr quint8 kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
    static constexpr quint8 kBinary = 0, kSuppressGoAhead = 3, kComPortOption = 44;
    // A subnegotiation longer than this is no answer of RFC 2217's; it is
    // dropped whole instead of held.
    static constexpr qsizetype kMaxSubnegotiation = 64;

    explicit Rfc2217Client(const ComPortSettings& settings = {});

    // What to send as soon as the connection is up.
    QByteArray start();

    struct Result {
        QByteArray data;                  // the serial data
        QByteArray reply;                 // to send to the server
        std::vector<Rfc2217Event> events; // in the order they happened
    };
    // Bytes as they came from the server; pieces may end anywhere.
    Result feed(QByteArrayView bytes);

    // Asks for other settings: the bytes to send now. They go out once the
    // server has agreed to option 44 and answered the request before.
    QByteArray changeSettings(const ComPortSettings& settings);

    bool comPortAgreed() const { return us_[kComPortOption] == Side::Yes; }
    // The settings of the last request are all confirmed and none is asked.
    bool settingsInEffect() const { return inEffect_; }
    ComPortSettings wanted() const { return wanted_; }

    // The request for these settings, as it goes on the wire.
    static QByteArray settingsRequest(const ComPortSettings& settings);

private:
    enum class State : quint8 { Data, Iac, Option, Sub, SubIac };
    // Where an option stands on one side (RFC 1143, without turning off).
    // Refused: off, and the other side was told so; asking again changes
    // nothing and gets no answer.
    enum class Side : quint8 { No, Yes, WantYes, Refused };

    void negotiate(quint8 verb, quint8 option, Result& out);
    void subnegotiation(Result& out);
    void sendSettingsIfDue(Result& out);
    void dataByte(char byte, Result& out);

    ComPortSettings wanted_;
    ComPortSettings asked_;
    std::array<bool, 5> pending_ {}; // by ComPortSetting
    bool refused_ = false; // a refusal ends the asking
    bool sentOnce_ = false;
    bool inEffect_ = false;

    std::array<Side, 256> us_ {};  // options on our side (WILL/WONT)
    std::array<Side, 256> him_ {}; // options on the server's side (DO/DONT)
    State state_ = State::Data;
    quint8 verb_ = 0;
    QByteArray sub_;
    bool subTooLong_ = false;
    bool afterCr_ = false;
};

} // namespace zelvitor
