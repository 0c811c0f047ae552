#include "burst.h"
#include "portaddress.h"
#include "portlink.h"
#include "serial_printers.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zelvitor;

namespace {

struct Piece {
    qint64 atMs;
    QString text;
};

struct Take {
    qint64 atMs;
    QString text;
    friend bool operator==(const Take& a, const Take& b) { return a.atMs == b.atMs && a.text == b.text; }
    friend void PrintTo(const Take& t, std::ostream* os) { *os << t.atMs << "ms:\"" << t.text.toStdString() << '"'; }
};

// Plays pieces to the assembler as the poll does: the quiet timer fires at
// the deadline unless a piece comes first. A busy event loop runs the tick
// tickLateMs after the deadline, and a piece arriving meanwhile is read first.
std::vector<Take> play(const std::vector<Piece>& pieces, qint64 tickLateMs = 0, qint64 gapMs = 50,
                       qsizetype maxChars = 4096)
{
    BurstAssembler a(gapMs, maxChars);
    std::vector<Take> takes;
    const auto fireDue = [&](qint64 until) {
        while (const auto deadline = a.quietDeadline()) {
            const qint64 tick = *deadline + tickLateMs;
            if (tick > until)
                break;
            if (const auto take = a.takeIfQuiet(tick))
                takes.push_back({tick, *take});
        }
    };
    for (const Piece& p : pieces) {
        fireDue(p.atMs);
        for (const QString& take : a.feed(p.text, p.atMs))
            takes.push_back({p.atMs, take});
    }
    fireDue(std::numeric_limits<qint64>::max());
    return takes;
}

const QString kFrame = QStringLiteral("200000100000001");

struct AssemblyCase {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<Take> takes;
    qint64 tickLateMs = 0;
    friend void PrintTo(const AssemblyCase& c, std::ostream* os) { *os << c.name; }
};

class Assembly : public testing::TestWithParam<AssemblyCase> {};

TEST_P(Assembly, CutsTakes)
{
    EXPECT_EQ(play(GetParam().pieces, GetParam().tickLateMs), GetParam().takes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Assembly,
    testing::Values(
        AssemblyCase{"BareFrameEndsAfterTheGap", {{0, kFrame}}, {{50, kFrame}}},
        AssemblyCase{"PiecesCloserThanTheGapJoin", {{0, "2000001"}, {5, "00000001"}}, {{55, kFrame}}},
        AssemblyCase{"ManyUsbPiecesJoin", {{0, "2000"}, {16, "00100"}, {32, "000001"}}, {{82, kFrame}}},
        AssemblyCase{"PiecesAGapApartAreTwoTakes", {{0, "2000001"}, {50, "00000001"}}, {{50, "2000001"}, {100, "00000001"}}},
        AssemblyCase{"LineEndCutsAtOnce", {{0, kFrame + "\r\n"}}, {{0, kFrame}}},
        AssemblyCase{"LfAlone", {{0, kFrame + "\n"}}, {{0, kFrame}}},
        AssemblyCase{"ThreeLineEndedFramesInOnePiece", {{0, kFrame + "\r\n" + kFrame + "\r\n" + kFrame + "\r\n"}},
                     {{0, kFrame}, {0, kFrame}, {0, kFrame}}},
        AssemblyCase{"LineEndInALaterPiece", {{0, kFrame}, {3, "\r\n"}}, {{3, kFrame}}},
        AssemblyCase{"TailAfterLineEndWaitsForTheGap", {{0, "abc\ndef"}}, {{0, "abc"}, {50, "def"}}},
        AssemblyCase{"LoneLineEndsGiveNothing", {{0, "\r\n\r\n\n"}}, {}},
        AssemblyCase{"TwoFramesWithoutLineEndAreOneTake", {{0, kFrame + kFrame}}, {{50, kFrame + kFrame}}},
        AssemblyCase{"BlanksStayInTheTake", {{0, " " + kFrame + " "}}, {{50, " " + kFrame + " "}}},
        AssemblyCase{"ExactlyTheBoundIsKept", {{0, QString(4096, u'7')}}, {{50, QString(4096, u'7')}}},
        AssemblyCase{"OverTheBoundIsDroppedUpToTheGap", {{0, QString(4097, u'7')}, {10, kFrame}, {70, kFrame}},
                     {{120, kFrame}}},
        AssemblyCase{"OverTheBoundIsDroppedUpToTheLineEnd", {{0, QString(5000, u'7') + "\n" + kFrame + "\n"}},
                     {{0, kFrame}}},
        AssemblyCase{"FloodInManyPiecesThenGap",
                     {{0, QString(3000, u'1')}, {1, QString(3000, u'1')}, {2, QString(3000, u'1')}, {100, kFrame}},
                     {{150, kFrame}}},
        AssemblyCase{"EmptyPieceDoesNotDelayTheTake", {{0, kFrame}, {40, ""}}, {{50, kFrame}}},
        // Joined, the two would read as a frame that was never sent.
        AssemblyCase{"PiecesAGapApartStayTwoTakesThoughTheTickIsLate",
                     {{0, "2000001"}, {60, "00000001"}},
                     {{60, "2000001"}, {140, "00000001"}},
                     30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AssemblyBound, NeverHoldsMoreThanTheBound)
{
    BurstAssembler a(50, 4096);
    for (int i = 0; i < 1000; ++i) {
        a.feed(QString(1000, u'9'), i);
        ASSERT_LE(a.pendingSize(), 4096);
    }
}

TEST(AssemblyFlush, EndsThePendingTakeAtOnce)
{
    BurstAssembler a;
    a.feed(kFrame, 0);
    EXPECT_EQ(a.flush(), kFrame);
    EXPECT_EQ(a.flush(), std::nullopt);
    EXPECT_EQ(a.quietDeadline(), std::nullopt);
}

struct NormaliseCase {
    const char* name;
    const char16_t* take;
    const char16_t* normalised;
    friend void PrintTo(const NormaliseCase& c, std::ostream* os) { *os << c.name; }
};

class Normalise : public testing::TestWithParam<NormaliseCase> {};

TEST_P(Normalise, TrimsOnlyBlanksAround)
{
    EXPECT_EQ(normaliseTake(QStringView(GetParam().take)), QString::fromUtf16(GetParam().normalised));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Normalise,
    testing::Values(NormaliseCase{"Unchanged", u"123045067089001", u"123045067089001"},
                    NormaliseCase{"BlanksAround", u" 123045067089001 ", u"123045067089001"},
                    NormaliseCase{"LeadingZerosKept", u"012045067089001", u"012045067089001"},
                    NormaliseCase{"AllZerosKept", u"000", u"000"},
                    NormaliseCase{"TabsAndLineEnds", u"\t\r\n12a \r", u"12a"},
                    NormaliseCase{"InnerBlanksKept", u" 1 2 ", u"1 2"},
                    NormaliseCase{"LettersKept", u"000000abcdefghi", u"000000abcdefghi"},
                    NormaliseCase{"OnlyBlanks", u"  \t ", u""}),
    [](const auto& info) { return std::string(info.param.name); });

struct PortTextCase {
    const char* name;
    const char16_t* text;
    int number; // 0: must fail
    friend void PrintTo(const PortTextCase& c, std::ostream* os) { *os << c.name; }
};

class PortText : public testing::TestWithParam<PortTextCase> {};

TEST_P(PortText, GivesTheRoundedNumberOrFails)
{
    const PortTextCase& c = GetParam();
    const QString text = QString::fromUtf16(c.text);
    if (c.number) {
        const PortAddress port = PortAddress::parse(text);
        EXPECT_EQ(port.kind(), PortAddress::Kind::Number);
        EXPECT_EQ(port.number(), c.number);
        return;
    }
    try {
        PortAddress::parse(text);
        FAIL() << "accepted";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.kind(), SerialError::Kind::InvalidPortNumber);
        EXPECT_EQ(e.typed(), text);
        EXPECT_TRUE(shown(e).contains(u'"' + text + u'"')) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PortText,
                         testing::Values(PortTextCase{"Plain", u"2", 2}, PortTextCase{"LeadingBlank", u" 3", 3},
                                         PortTextCase{"TieToEvenDown", u"2.5", 2}, PortTextCase{"TieToEvenUp", u"3.5", 4},
                                         PortTextCase{"Largest", u"32767", 32767}, PortTextCase{"ComName", u"COM3", 0},
                                         PortTextCase{"Empty", u"", 0}, PortTextCase{"TooLarge", u"70000", 0},
                                         PortTextCase{"Negative", u"-1", 0}, PortTextCase{"RoundsToZero", u"0.4", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
