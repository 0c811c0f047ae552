// The reading session in process, on a pseudo-terminal: one decoding of each
// take, one signal that every listener shares, and the state of polling.
#include "qt_printers.h"
#include "serial_printers.h"
#include "session.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace zelvitor;

namespace {

class Session : public testing::Test {
protected:
    void SetUp() override
    {
        session.setClock([this] { return ++now; });
        QObject::connect(&session, &ReadingSession::reading, [this](const Reading& r) { readings << r; });
        QObject::connect(&session, &ReadingSession::noFrame, [this](const QString& take) { noFrames << take; });
    }
    bool readingsSoon(qsizetype n)
    {
        return QTest::qWaitFor([&] { return readings.size() >= n; }, 3000);
    }

    qint64 now = 1000;
    SimulatedSensor sensor;
    ReadingSession session;
    QList<Reading> readings;
    QStringList noFrames;
};

TEST_F(Session, EveryListenerGetsTheSameReadingsInTheSameOrder)
{
    QStringList first, second;
    QObject::connect(&session, &ReadingSession::reading, [&](const Reading& r) { first << r.display; });
    QObject::connect(&session, &ReadingSession::reading, [&](const Reading& r) { second << r.take; });
    session.setDecimalSign(QStringLiteral(","));
    ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), sensor.devicePath()));
    ASSERT_TRUE(sensor.send("200000100000001\r\nnoise\r\n100000067000003\r\n300000300000001\r\n"));
    ASSERT_TRUE(readingsSoon(3));
    EXPECT_EQ(first, (QStringList{QStringLiteral("38,3 \u00B0C"), QStringLiteral("2,13 \u00B0C"),
                                  QStringLiteral("-68,09 \u00B0C")}));
    EXPECT_EQ(second, (QStringList{QStringLiteral("200000100000001"), QStringLiteral("100000067000003"),
                                   QStringLiteral("300000300000001")}));
    EXPECT_EQ(readings[0].value, Currency::fromTenThousandths(382979));
    EXPECT_LT(readings[0].timeUtcMs, readings[1].timeUtcMs);
    EXPECT_EQ(noFrames, QStringList{QStringLiteral("noise")});
    ASSERT_TRUE(session.lastReading());
    EXPECT_EQ(session.lastReading()->take, QStringLiteral("300000300000001"));
}

struct StrictCase {
    const char* name;
    const char* take;
    bool plain;  // a reading without --strict
    bool strict; // a reading with --strict
};

void PrintTo(const StrictCase& c, std::ostream* os)
{
    *os << c.name;
}

class SessionStrict : public Session, public testing::WithParamInterface<StrictCase> {};

TEST_P(SessionStrict, OnlyDigitFramesWithBytesInRangeAreReadings)
{
    const StrictCase& c = GetParam();
    for (const bool strict : {false, true}) {
        readings.clear();
        noFrames.clear();
        session.setStrict(strict);
        ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), sensor.devicePath()));
        ASSERT_TRUE(sensor.send(QByteArray(c.take) + "\n"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return readings.size() + noFrames.size() == 1; }, 3000));
        EXPECT_EQ(readings.size(), (strict ? c.strict : c.plain) ? 1 : 0) << (strict ? "strict" : "plain");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SessionStrict,
                         testing::Values(StrictCase{"Frame", "200000100000001", true, true},
                                         StrictCase{"FifthGroupIsNotChecked", "200000100000999", true, true},
                                         StrictCase{"LettersCountZero", "000000abcdefghi", true, false},
                                         StrictCase{"GroupAbove255", "256000000000001", true, false},
                                         StrictCase{"ByteOf255", "255255000000001", true, true},
                                         StrictCase{"SignInAGroup", "+20000100000001", true, false},
                                         StrictCase{"Fourteen", "20000010000000", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Session, FailedOpenSaysWhyOnceAndPollingFollowsThePort)
{
    QSignalSpy failed(&session, &ReadingSession::failed);
    QSignalSpy polling(&session, &ReadingSession::pollingChanged);
    EXPECT_FALSE(session.open(QStringLiteral("9600,n,8,1"), QStringLiteral("/nonexistent/ttyUSB0")));
    EXPECT_EQ(failed.size(), 1);
    EXPECT_EQ(polling.size(), 0) << "polling never started";

    ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), sensor.devicePath()));
    ASSERT_EQ(polling.size(), 1);
    EXPECT_TRUE(polling.last().at(0).toBool());
    // A refused re-open keeps reading, and says so.
    EXPECT_FALSE(session.open(QStringLiteral("9600,x,8,1"), sensor.devicePath()));
    EXPECT_EQ(failed.size(), 2);
    const SerialError refused = failed.last().at(0).value<SerialError>();
    EXPECT_EQ(refused.kind(), SerialError::Kind::InvalidSettings);
    ASSERT_TRUE(refused.stillReading());
    EXPECT_EQ(refused.stillReading()->settings, QStringLiteral("9600,n,8,1"));
    EXPECT_TRUE(shown(refused).contains(QStringLiteral("Reading goes on"))) << shown(refused).toStdString();
    EXPECT_TRUE(session.isPolling());
    EXPECT_EQ(polling.size(), 1);
}

TEST_F(Session, LossStopsPollingWithTheReasonAndTheTime)
{
    QSignalSpy lost(&session, &ReadingSession::lost);
    ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), sensor.devicePath()));
    ASSERT_TRUE(sensor.send("200000100000001"));
    QTest::qWait(10);
    sensor.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lost.isEmpty(); }, 3000));
    EXPECT_FALSE(session.isPolling());
    ASSERT_TRUE(session.stopError());
    EXPECT_TRUE(session.stopError()->sameCauseAs(lost.first().at(0).value<SerialError>()));
    EXPECT_EQ(session.stopReason(QStringLiteral("press Open again")), shown(*session.stopError()));
    EXPECT_GT(session.stoppedSinceUtcMs(), 1000);
    // The frame that arrived just before the loss is still a reading, and came first.
    ASSERT_EQ(readings.size(), 1);
    EXPECT_LT(readings[0].timeUtcMs, session.stoppedSinceUtcMs());
}

} // namespace
