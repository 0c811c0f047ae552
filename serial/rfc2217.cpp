#include "rfc2217.h"

namespace zelvitor {

namespace {

// RFC 2217's answers are the request's command number plus 100.
constexpr quint8 kServerOffset = 100;

void command(QByteArray& out, quint8 verb, quint8 option)
{
    out.append(char(Rfc2217Client::kIac));
    out.append(char(verb));
    out.append(char(option));
}

// A subnegotiation of option 44 with 0xFF in the value doubled.
void comPortCommand(QByteArray& out, ComPortSetting setting, quint32 value, int width)
{
    out.append(char(Rfc2217Client::kIac));
    out.append(char(Rfc2217Client::kSb));
    out.append(char(Rfc2217Client::kComPortOption));
    out.append(char(setting));
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
        const char byte = char((value >> shift) & 0xFF);
        out.append(byte);
        if (quint8(byte) == Rfc2217Client::kIac)
            out.append(byte);
    }
    out.append(char(Rfc2217Client::kIac));
    out.append(char(Rfc2217Client::kSe));
}

} // namespace

quint32 valueOf(const ComPortSettings& s, ComPortSetting setting)
{
    switch (setting) {
    case ComPortSetting::BaudRate:
        return s.baudRate;
    case ComPortSetting::DataSize:
        return s.dataSize;
    case ComPortSetting::Parity:
        return s.parity;
    case ComPortSetting::StopSize:
        return s.stopSize;
    }
    return 0;
}

Rfc2217Client::Rfc2217Client(const ComPortSettings& settings)
    : wanted_(settings)
    , asked_(settings)
{
    sub_.reserve(kMaxSubnegotiation);
}

QByteArray Rfc2217Client::start()
{
    QByteArray out;
    for (quint8 option : {kBinary, kSuppressGoAhead}) {
        if (us_[option] == Side::No) {
            us_[option] = Side::WantYes;
            command(out, kWill, option);
        }
        if (him_[option] == Side::No) {
            him_[option] = Side::WantYes;
            command(out, kDo, option);
        }
    }
    if (us_[kComPortOption] == Side::No) {
        us_[kComPortOption] = Side::WantYes;
        command(out, kWill, kComPortOption);
    }
    return out;
}

QByteArray Rfc2217Client::settingsRequest(const ComPortSettings& s)
{
    QByteArray out;
    comPortCommand(out, ComPortSetting::BaudRate, s.baudRate, 4);
    comPortCommand(out, ComPortSetting::DataSize, s.dataSize, 1);
    comPortCommand(out, ComPortSetting::Parity, s.parity, 1);
    comPortCommand(out, ComPortSetting::StopSize, s.stopSize, 1);
    return out;
}

QByteArray Rfc2217Client::changeSettings(const ComPortSettings& settings)
{
    wanted_ = settings;
    Result out;
    if (settings != asked_)
        inEffect_ = false;
    sendSettingsIfDue(out);
    return out.reply;
}

void Rfc2217Client::sendSettingsIfDue(Result& out)
{
    const bool outstanding = pending_[1] || pending_[2] || pending_[3] || pending_[4];
    if (refused_ || !comPortAgreed() || outstanding || (sentOnce_ && asked_ == wanted_))
        return;
    asked_ = wanted_;
    sentOnce_ = true;
    inEffect_ = false;
    pending_ = {false, true, true, true, true};
    out.reply += settingsRequest(asked_);
}

Rfc2217Client::Result Rfc2217Client::feed(QByteArrayView bytes)
{
    Result out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const quint8 b = quint8(c);
        switch (state_) {
        case State::Data:
            if (b == kIac)
                state_ = State::Iac;
            else
                dataByte(c, out);
            break;
        case State::Iac:
            state_ = State::Data;
            if (b == kIac) {
                dataByte(c, out); // the doubled 0xFF is one data byte
            } else if (b >= kWill && b <= kDont) {
                verb_ = b;
                state_ = State::Option;
            } else if (b == kSb) {
                sub_.clear();
                subTooLong_ = false;
                state_ = State::Sub;
            }
            // Anything else (NOP, GA, BREAK, a stray SE...) carries nothing for us.
            break;
        case State::Option:
            state_ = State::Data;
            negotiate(verb_, b, out);
            break;
        case State::Sub:
            if (b == kIac) {
                state_ = State::SubIac;
            } else if (sub_.size() < kMaxSubnegotiation) {
                sub_.append(c);
            } else {
                subTooLong_ = true;
            }
            break;
        case State::SubIac:
            if (b == kIac) {
                state_ = State::Sub;
                if (sub_.size() < kMaxSubnegotiation)
                    sub_.append(c);
                else
                    subTooLong_ = true;
            } else if (b == kSe) {
                state_ = State::Data;
                if (!subTooLong_)
                    subnegotiation(out);
            } else {
                // IAC and a command inside a subnegotiation: the server broke
                // it off. Drop what it held and take the command as it is.
                state_ = State::Iac;
                --i;
            }
            break;
        }
    }
    return out;
}

void Rfc2217Client::dataByte(char byte, Result& out)
{
    // Without BINARY a server sends a lone CR as CR NUL (RFC 854); the NUL
    // is no data, and left in it would spoil the next frame.
    const bool stuffing = afterCr_ && byte == '\0' && him_[kBinary] != Side::Yes;
    afterCr_ = byte == '\r';
    if (!stuffing)
        out.data.append(byte);
}

void Rfc2217Client::negotiate(quint8 verb, quint8 option, Result& out)
{
    const bool forUs = verb == kDo || verb == kDont;
    const bool on = verb == kWill || verb == kDo;
    const bool wanted = option == kBinary || option == kSuppressGoAhead || (forUs && option == kComPortOption);
    Side& side = forUs ? us_[option] : him_[option];
    const quint8 agree = forUs ? kWill : kDo;
    const quint8 refuse = forUs ? kWont : kDont;

    // A request that leaves the option as it stands gets no answer: one in
    // effect, or one refused before. Answering each repeat would loop with a
    // peer that answers too, and would send without end to one that repeats
    // its request without end.
    if (on) {
        if (side == Side::Yes || side == Side::Refused)
            return;
        if (side == Side::WantYes) {
            side = Side::Yes; // the answer to our own request
        } else if (wanted) {
            side = Side::Yes;
            command(out.reply, agree, option);
        } else {
            side = Side::Refused;
            command(out.reply, refuse, option);
            return;
        }
        if (forUs && option == kComPortOption)
            sendSettingsIfDue(out);
        return;
    }

    if (side == Side::No || side == Side::Refused)
        return;
    const bool wasOn = side == Side::Yes;
    side = Side::No;
    if (wasOn)
        command(out.reply, refuse, option); // acknowledge the switch-off
    if (forUs && option == kComPortOption) {
        pending_ = {};
        inEffect_ = false;
        refused_ = true;
        out.events.push_back({Rfc2217Event::Kind::ComPortRefused});
    }
}

void Rfc2217Client::subnegotiation(Result& out)
{
    if (sub_.size() < 2 || quint8(sub_[0]) != kComPortOption)
        return;
    const quint8 code = quint8(sub_[1]);
    if (code <= kServerOffset || code > kServerOffset + 4)
        return; // signature, line and modem state, flow control: nothing to check
    const auto setting = ComPortSetting(code - kServerOffset);
    const qsizetype width = setting == ComPortSetting::BaudRate ? 4 : 1;
    const int index = int(setting);
    // Unasked, or not readable as an answer: it confirms nothing.
    if (!pending_[index] || sub_.size() != 2 + width)
        return;
    quint32 answered = 0;
    for (qsizetype i = 0; i < width; ++i)
        answered = (answered << 8) | quint8(sub_[2 + i]);
    pending_[index] = false;
    const quint32 asked = valueOf(asked_, setting);
    if (answered != asked) {
        refused_ = true;
        out.events.push_back({Rfc2217Event::Kind::SettingRefused, setting, asked, answered});
    }
    if (pending_[1] || pending_[2] || pending_[3] || pending_[4])
        return;
    if (refused_)
        return;
    if (asked_ != wanted_) {
        sendSettingsIfDue(out); // asked for others meanwhile
    } else {
        inEffect_ = true;
        out.events.push_back({Rfc2217Event::Kind::SettingsInEffect});
    }
}

} // namespace zelvitor
