// The reading session in process, on a pseudo-terminal: one decoding of each
// take, one signal that every listener shares, and the state of polling.
#include "qt_printers.h"
#include "serial_printers.h"
#include "session.h"

#include <QDateTime>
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

// The judgement of the readings, made once in the session: every reading
// carries its state, and each change of state is told once.
class SessionState : public Session {
protected:
    void SetUp() override
    {
        Session::SetUp();
        QObject::connect(&session, &ReadingSession::stateChanged,
                         [this](const StateReason& reason) { changes << reason; });
    }
    static AlertRange range(const char* text) { return *parseAlertRange(QString::fromLatin1(text)).range; }
    QList<ReadingState> changedTo() const
    {
        QList<ReadingState> states;
        for (const StateReason& reason : changes)
            states << reason.state;
        return states;
    }
    QList<StateReason> changes;
};

TEST_F(SessionState, ReadingsCarryTheirStateAndEachChangeIsToldOnce)
{
    Thresholds thresholds;
    thresholds.warning = range("~:30");
    thresholds.critical = range("-50:");
    thresholds.hysteresis = Currency::fromTenThousandths(5000);
    session.setThresholds(thresholds);
    EXPECT_EQ(session.state(), ReadingState::Unknown);
    ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), sensor.devicePath()));
    EXPECT_EQ(session.state(), ReadingState::Unknown) << "no reading yet";
    EXPECT_EQ(session.stateReason().cause, StateReason::Cause::NoReading);
    // 38.3 (warm), 38.3 again, 2.13, -68.09 (cold), -68.09 again.
    ASSERT_TRUE(sensor.send("200000100000001\r\n200000100000001\r\n100000067000003\r\n"
                            "300000300000001\r\n300000300000001\r\n"));
    ASSERT_TRUE(readingsSoon(5));
    QList<ReadingState> perReading;
    for (const Reading& r : readings)
        perReading << r.state;
    EXPECT_EQ(perReading, (QList<ReadingState>{ReadingState::Warning, ReadingState::Warning, ReadingState::Ok,
                                               ReadingState::Critical, ReadingState::Critical}));
    ASSERT_EQ(changedTo(), (QList<ReadingState>{ReadingState::Warning, ReadingState::Ok, ReadingState::Critical}));
    EXPECT_EQ(changes[0].range, QStringLiteral("~:30"));
    EXPECT_EQ(changes[0].side, 1);
    EXPECT_EQ(changes[2].range, QStringLiteral("-50:"));
    EXPECT_EQ(changes[2].side, -1);
    EXPECT_EQ(changes[2].sinceUtcMs, readings[3].timeUtcMs);
    EXPECT_TRUE(session.hasCurrentReading());
    EXPECT_TRUE(session.lastReading()->json().contains("\"state\": \"critical\""))
        << session.lastReading()->json().toStdString();

    session.close();
    ASSERT_EQ(changes.size(), 4);
    EXPECT_EQ(changes[3].state, ReadingState::Unknown);
    EXPECT_EQ(changes[3].cause, StateReason::Cause::NotPolled);
    EXPECT_FALSE(session.hasCurrentReading());
}

TEST_F(SessionState, ThresholdsAreInTheUnitShownAndJudgeTheCorrectedReading)
{
    // +1 °C, shown in Fahrenheit.
    CalibrationText offset = calibrationFromOffset(u"1");
    ASSERT_TRUE(offset.calibration);
    session.setCalibration(*offset.calibration);
    session.setUnit(TemperatureUnit::Fahrenheit);
    Thresholds thresholds;
    thresholds.warning = range("37.6"); // 0 to 37.6 °F is fine
    session.setThresholds(thresholds);
    ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), sensor.devicePath()));
    ASSERT_TRUE(sensor.send("100000067000003\r\n"));
    ASSERT_TRUE(readingsSoon(1));
    const Reading& r = readings[0];
    // The frame says 2.1277 °C; corrected 3.1277 °C, which is 37.62986 °F.
    ASSERT_TRUE(r.uncorrected);
    EXPECT_EQ(*r.uncorrected, Currency::fromTenThousandths(21277));
    EXPECT_EQ(r.value, Currency::fromTenThousandths(31277));
    EXPECT_EQ(r.shown(), Currency::fromTenThousandths(376299));
    EXPECT_EQ(r.display, QStringLiteral("37.63 \u00B0F"));
    EXPECT_EQ(r.state, ReadingState::Warning);
    ASSERT_EQ(changedTo(), QList<ReadingState>{ReadingState::Warning});
    ASSERT_TRUE(changes[0].value);
    EXPECT_EQ(*changes[0].value, Currency::fromTenThousandths(376299)) << "the reason speaks the unit shown";
}

TEST_F(SessionState, AReadingOlderThanTheFreshnessLimitIsNoLongerJudged)
{
    session.setClock([] { return QDateTime::currentMSecsSinceEpoch(); });
    session.setSilenceLimit(300);
    ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), sensor.devicePath()));
    ASSERT_TRUE(sensor.send("100000067000003\r\n"));
    ASSERT_TRUE(readingsSoon(1));
    // Without thresholds a current reading is ok.
    ASSERT_EQ(changedTo(), QList<ReadingState>{ReadingState::Ok});
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() == 2; }, 3000));
    EXPECT_EQ(changes[1].state, ReadingState::Unknown);
    EXPECT_EQ(changes[1].cause, StateReason::Cause::Stale);
    EXPECT_EQ(changes[1].sinceUtcMs, readings[0].timeUtcMs) << "unknown since the last reading";
    EXPECT_FALSE(session.hasCurrentReading());
    ASSERT_TRUE(sensor.send("100000067000003\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() == 3; }, 3000));
    EXPECT_EQ(changes[2].state, ReadingState::Ok);
    EXPECT_EQ(readings.last().state, ReadingState::Ok);
}

} // namespace
