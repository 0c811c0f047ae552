// The Telnet and RFC 2217 client on a server's bytes that the fuzzer
// chooses, cut into pieces wherever it likes, with new settings asked for in
// between. Checked against a plain reading of the Telnet stream: the data is
// every byte outside commands, a doubled 0xFF once, and (while the server
// does not send BINARY) no NUL after a CR; and the option negotiation is
// RFC 1143's: each side of each option is off, on or asked for, a request
// that changes nothing gets no answer, and only BINARY, SUPPRESS-GO-AHEAD and
// (on our side) COM-PORT-OPTION are agreed to. Besides, where the stream is
// cut must not change anything, the replies must be well-formed Telnet, and
// every settings event must fit the request that went out last.
#include "fuzz_support.h"
#include "rfc2217.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

using namespace zelvitor;
using C = Rfc2217Client;

namespace {

ComPortSettings settingsFrom(fuzz::Input& in)
{
    ComPortSettings s;
    s.baudRate = quint32(in.u16()) | (quint32(in.u16()) << 16);
    s.dataSize = in.byte();
    s.parity = in.byte();
    s.stopSize = in.byte();
    return s;
}

std::string hex(const QByteArray& b)
{
    return b.toHex(' ').toStdString();
}

// The data in a whole Telnet stream, read front to back, and the answers a
// client following RFC 1143 gives to its option negotiation.
class ReferenceData {
public:
    ReferenceData()
    {
        // What start() asked for.
        us_[C::kBinary] = us_[C::kSuppressGoAhead] = us_[C::kComPortOption] = Side::Asked;
        him_[C::kBinary] = him_[C::kSuppressGoAhead] = Side::Asked;
    }

    // The negotiation answers since the last call.
    QByteArray takeAnswers() { return std::exchange(answers_, {}); }

    QByteArray feed(const QByteArray& bytes)
    {
        pending_ += bytes;
        QByteArray data;
        qsizetype i = 0;
        const auto at = [&](qsizetype k) { return quint8(pending_[k]); };
        while (i < pending_.size()) {
            const quint8 b = at(i);
            if (inSub_) {
                // Inside a subnegotiation: up to IAC SE; IAC and a command
                // other than IAC or SE breaks it off.
                if (b != C::kIac) {
                    ++i;
                    continue;
                }
                if (i + 1 >= pending_.size())
                    break;
                const quint8 next = at(i + 1);
                if (next == C::kIac) {
                    i += 2;
                } else if (next == C::kSe) {
                    inSub_ = false;
                    i += 2;
                } else {
                    inSub_ = false; // the IAC starts a command of its own
                }
                continue;
            }
            if (b != C::kIac) {
                const bool stuffing = afterCr_ && b == 0 && !binary_;
                afterCr_ = b == '\r';
                if (!stuffing)
                    data.append(char(b));
                ++i;
                continue;
            }
            if (i + 1 >= pending_.size())
                break;
            const quint8 verb = at(i + 1);
            if (verb == C::kIac) {
                afterCr_ = false;
                data.append(char(C::kIac));
                i += 2;
            } else if (verb >= C::kWill && verb <= C::kDont) {
                if (i + 2 >= pending_.size())
                    break;
                negotiate(verb, at(i + 2));
                binary_ = him_[C::kBinary] == Side::On;
                i += 3;
            } else if (verb == C::kSb) {
                inSub_ = true;
                i += 2;
            } else {
                i += 2;
            }
        }
        pending_.remove(0, i);
        return data;
    }

private:
    // Refused: asked for and refused once; asking again changes nothing and
    // gets no answer (a peer that repeats without end gets one).
    enum class Side { Off, On, Asked, Refused };

    void negotiate(quint8 verb, quint8 option)
    {
        const bool ours = verb == C::kDo || verb == C::kDont;
        Side& side = ours ? us_[option] : him_[option];
        const bool agreeable = option == C::kBinary || option == C::kSuppressGoAhead
            || (ours && option == C::kComPortOption);
        const auto answer = [&](quint8 v) {
            answers_.append(char(C::kIac));
            answers_.append(char(v));
            answers_.append(char(option));
        };
        if (side == Side::Refused)
            return;
        if (verb == C::kWill || verb == C::kDo) {
            if (side == Side::Asked) {
                side = Side::On;
            } else if (side == Side::Off) {
                side = agreeable ? Side::On : Side::Refused;
                answer(agreeable ? (ours ? C::kWill : C::kDo) : (ours ? C::kWont : C::kDont));
            }
        } else if (side != Side::Off) {
            if (side == Side::On)
                answer(ours ? C::kWont : C::kDont);
            side = Side::Off;
        }
    }

    std::array<Side, 256> us_ {};
    std::array<Side, 256> him_ {};
    QByteArray answers_;
    QByteArray pending_;
    bool inSub_ = false;
    bool afterCr_ = false;
    bool binary_ = false;
};

// Reads the client's replies: negotiation commands and option 44 requests
// only. Counts the commands and notes what each setting was asked last.
struct ReplyCheck {
    QByteArray negotiations; // the negotiation commands, requests left out
    std::array<std::optional<quint32>, 5> lastAsked {};

    void read(const QByteArray& reply, int step)
    {
        qsizetype i = 0;
        const auto at = [&](qsizetype k) -> int { return k < reply.size() ? quint8(reply[k]) : -1; };
        while (i < reply.size()) {
            if (at(i) != C::kIac)
                fuzz::fail("step %d: reply holds a byte outside a command: %s", step, hex(reply).c_str());
            const int verb = at(i + 1);
            if (verb >= C::kWill && verb <= C::kDont) {
                const int option = at(i + 2);
                if (option < 0)
                    fuzz::fail("step %d: reply ends inside a command: %s", step, hex(reply).c_str());
                const bool agrees = verb == C::kWill || verb == C::kDo;
                const bool known = option == C::kBinary || option == C::kSuppressGoAhead
                    || (verb == C::kWill && option == C::kComPortOption);
                if (agrees && !known)
                    fuzz::fail("step %d: reply agrees to option %d: %s", step, option, hex(reply).c_str());
                negotiations += reply.mid(i, 3);
                i += 3;
                continue;
            }
            if (verb != C::kSb || at(i + 2) != C::kComPortOption)
                fuzz::fail("step %d: reply holds another command than negotiation or option 44: %s", step,
                           hex(reply).c_str());
            const int code = at(i + 3);
            if (code < 1 || code > 4)
                fuzz::fail("step %d: reply asks for command %d: %s", step, code, hex(reply).c_str());
            const int width = code == 1 ? 4 : 1;
            quint32 value = 0;
            qsizetype k = i + 4;
            for (int n = 0; n < width; ++n) {
                const int b = at(k);
                if (b < 0)
                    fuzz::fail("step %d: reply ends inside a request: %s", step, hex(reply).c_str());
                if (b == C::kIac) {
                    if (at(k + 1) != C::kIac)
                        fuzz::fail("step %d: 0xFF in a request is not doubled: %s", step, hex(reply).c_str());
                    ++k;
                }
                value = (value << 8) | quint32(b);
                ++k;
            }
            if (at(k) != C::kIac || at(k + 1) != C::kSe)
                fuzz::fail("step %d: request not ended by IAC SE: %s", step, hex(reply).c_str());
            lastAsked[code] = value;
            i = k + 2;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const ComPortSettings first = settingsFrom(in);
    C whole(first);
    C cut(first);
    ReferenceData reference;
    ReplyCheck replies;
    {
        const QByteArray a = whole.start();
        if (a != cut.start())
            fuzz::fail("two clients started differently");
        replies.read(a, 0);
        replies.negotiations.clear();
    }

    int step = 0;
    while (!in.empty()) {
        ++step;
        const std::uint8_t op = in.byte();
        if (op % 8 == 6) {
            const ComPortSettings next = settingsFrom(in);
            const QByteArray a = whole.changeSettings(next);
            const QByteArray b = cut.changeSettings(next);
            if (a != b)
                fuzz::fail("step %d: new settings sent %s and %s", step, hex(a).c_str(), hex(b).c_str());
            replies.read(a, step);
            continue;
        }
        const std::size_t length = in.byte();
        const std::size_t at = in.byte();
        QByteArray piece;
        for (std::size_t i = 0; i < length && !in.empty(); ++i)
            piece.append(char(in.byte()));

        const C::Result r = whole.feed(piece);
        const qsizetype split = piece.isEmpty() ? 0 : qsizetype(at % std::size_t(piece.size() + 1));
        C::Result s = cut.feed(QByteArrayView(piece).first(split));
        const C::Result s2 = cut.feed(QByteArrayView(piece).sliced(split));
        s.data += s2.data;
        s.reply += s2.reply;
        s.events.insert(s.events.end(), s2.events.begin(), s2.events.end());
        if (r.data != s.data || r.reply != s.reply || !(r.events == s.events))
            fuzz::fail("step %d: cutting %s at %lld changed the outcome", step, hex(piece).c_str(),
                       static_cast<long long>(split));

        const QByteArray expected = reference.feed(piece);
        if (r.data != expected)
            fuzz::fail("step %d: data %s instead of %s", step, hex(r.data).c_str(), hex(expected).c_str());

        replies.read(r.reply, step);
        for (const Rfc2217Event& e : r.events) {
            switch (e.kind) {
            case Rfc2217Event::Kind::SettingRefused: {
                const auto asked = replies.lastAsked[int(e.setting)];
                if (!asked || *asked != e.asked || e.answered == e.asked)
                    fuzz::fail("step %d: refusal of setting %d asked %u answered %u does not fit the request",
                               step, int(e.setting), e.asked, e.answered);
                break;
            }
            case Rfc2217Event::Kind::SettingsInEffect:
                for (ComPortSetting setting : {ComPortSetting::BaudRate, ComPortSetting::DataSize,
                                               ComPortSetting::Parity, ComPortSetting::StopSize}) {
                    const auto asked = replies.lastAsked[int(setting)];
                    if (!asked || *asked != valueOf(whole.wanted(), setting))
                        fuzz::fail("step %d: settings in effect, but setting %d was not asked as wanted", step,
                                   int(setting));
                }
                break;
            case Rfc2217Event::Kind::ComPortRefused:
                break;
            }
        }
        const QByteArray answers = reference.takeAnswers();
        if (std::exchange(replies.negotiations, {}) != answers)
            fuzz::fail("step %d: negotiation answers %s instead of %s", step, hex(r.reply).c_str(),
                       hex(answers).c_str());
    }
    return 0;
}
