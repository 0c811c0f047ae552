// Desktop notifications against Debian's notification daemon, dunst, on a
// session bus of the test's own (dbus-run-session) and a virtual X server
// (Xvfb): the client in this process, then the program's window reading a
// simulated sensor, its Open pressed with xdotool, as a user would.
#include "desktopnotifications.h"
#include "process.h"
#include "qt_printers.h"
#include "reading.h"
#include "simsensor.h"

#include <QDBusConnection>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace zelvitor;

namespace {

// Ends a child process by its id: asked first, then killed.
void end(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

// One notification as dunst keeps it in its history.
struct Kept {
    qint64 id = 0;
    QString summary;
    QString body;
    QString message; // as the test's dunstrc formats it: "URGENCY|summary|body"
};

// A session bus that activates no service, so that a notification daemon is
// there only when the test starts one.
constexpr char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Nothing expires or is stacked with its like while the test looks, and each
// notification's urgency shows in its formatted text.
constexpr char kDunstConfig[] = R"([global]
    notification_limit = 0
    stack_duplicates = false
    markup = full
[urgency_low]
    timeout = 0
    format = "low|%s|%b"
[urgency_normal]
    timeout = 0
    format = "normal|%s|%b"
[urgency_critical]
    timeout = 0
    format = "critical|%s|%b"
)";

class Desktop : public testing::Test {
protected:
    void SetUp() override
    {
        QStringList missing;
        for (const char* tool : {"Xvfb", "dbus-run-session", "dunst", "dunstctl"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                missing << QLatin1String(tool);
        if (!missing.isEmpty())
            GTEST_SKIP() << "needs " << missing.join(QStringLiteral(", ")).toStdString()
                         << " (Debian packages xvfb, dbus and dunst; scripts/setup.sh installs them)";
        ASSERT_TRUE(home.isValid());
        env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));

        QString error;
        const QString display = testsupport::startXvfb(xvfb, {1024, 768}, &error);
        ASSERT_FALSE(display.isEmpty()) << error.toStdString();
        env.insert(QStringLiteral("DISPLAY"), display);

        // The bus lives as long as its one program, which says the address
        // and then waits for its input to close.
        const QString config = home.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString::fromLatin1(kBusConfig).arg(home.path()).toUtf8());
        file.close();
        bus.setProcessEnvironment(env);
        bus.start(QStringLiteral("dbus-run-session"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--"), QStringLiteral("sh"),
                   QStringLiteral("-c"), QStringLiteral("echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat")});
        ASSERT_TRUE(bus.waitForStarted(5000));
        QByteArray address;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                address += bus.readAllStandardOutput();
                return address.contains('\n') || bus.state() == QProcess::NotRunning;
            },
            10000));
        ASSERT_TRUE(address.trimmed().startsWith("unix:")) << "no session bus: " << address.toStdString()
                                                           << bus.readAllStandardError().toStdString();
        busAddress = QString::fromLatin1(address.trimmed());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    }

    void TearDown() override
    {
        end(program);
        end(dunst);
        bus.closeWriteChannel(); // the bus ends with its program
        if (!bus.waitForFinished(5000))
            end(bus);
        end(xvfb);
    }

    void startDunst()
    {
        const QString config = home.filePath(QStringLiteral("dunstrc"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kDunstConfig);
        file.close();
        dunst.setProcessEnvironment(env);
        dunst.start(QStringLiteral("dunst"), {QStringLiteral("-config"), config});
        ASSERT_TRUE(dunst.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return displayed() == 0 || dunst.state() == QProcess::NotRunning; },
                                    10000));
        ASSERT_EQ(dunst.state(), QProcess::Running) << dunst.readAllStandardError().toStdString();
    }

    // dunstctl's output; a null text when it failed.
    QString dunstctl(const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("dunstctl"), args);
        if (!p.waitForFinished(10000)) {
            end(p);
            return {};
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return {};
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Notifications on the screen; -1 when dunst does not answer.
    int displayed()
    {
        bool ok = false;
        const int n = dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).trimmed().toInt(&ok);
        return ok ? n : -1;
    }

    // Closes every notification shown and gives the history in the order
    // the notifications came.
    std::vector<Kept> closeAllAndReadHistory()
    {
        dunstctl({QStringLiteral("close-all")});
        EXPECT_TRUE(QTest::qWaitFor([&] { return displayed() == 0; }, 5000)) << "dunst still shows notifications";
        const QJsonDocument doc = QJsonDocument::fromJson(dunstctl({QStringLiteral("history")}).toUtf8());
        std::vector<Kept> kept;
        const QJsonArray entries = doc.object().value(QStringLiteral("data")).toArray().at(0).toArray();
        for (const QJsonValue& e : entries) {
            const auto field = [&](const char* name) {
                return e.toObject().value(QLatin1String(name)).toObject().value(QStringLiteral("data")).toString();
            };
            const qint64 id = e.toObject().value(QStringLiteral("id")).toObject().value(QStringLiteral("data")).toInteger();
            kept.push_back(Kept{id, field("summary"), field("body"), field("message")});
        }
        std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.id < b.id; });
        return kept;
    }

    QTemporaryDir home;
    QProcessEnvironment env;
    QString busAddress;
    QProcess xvfb;
    QProcess bus;
    QProcess dunst;
    QProcess program;
};

// The client in this process, on the test's bus.
class NotificationClient : public Desktop {
protected:
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(name);
        Desktop::TearDown();
    }
    QDBusConnection connect()
    {
        return QDBusConnection::connectToBus(busAddress, name);
    }
    const QString name = QStringLiteral("notifications-test");
};

TEST_F(NotificationClient, TheDaemonShowsSummaryBodyAndUrgencyAsSent)
{
    ASSERT_NO_FATAL_FAILURE(startDunst());
    DesktopNotifications notifications(connect());
    QSignalSpy shown(&notifications, &DesktopNotifications::shown);
    QSignalSpy unavailable(&notifications, &DesktopNotifications::unavailable);
    using Urgency = DesktopNotifications::Urgency;
    notifications.notify(QStringLiteral("Low"), QStringLiteral("quiet"), Urgency::Low);
    notifications.notify(QStringLiteral("Normal"), QStringLiteral("30 < 31 & 32 > 31"), Urgency::Normal);
    notifications.notify(QStringLiteral("Critical"), QStringLiteral("hot"), Urgency::Critical);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.pending() == 0; }, 10000));
    EXPECT_EQ(unavailable.size(), 0) << unavailable.value(0).value(0).toString().toStdString();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_NE(shown[0][0].toUInt(), shown[1][0].toUInt()) << "each is one of its own";
    EXPECT_EQ(displayed(), 3);

    const std::vector<Kept> kept = closeAllAndReadHistory();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].message, QStringLiteral("low|Low|quiet"));
    // dunst reads markup in the body: what the body says is escaped for it.
    EXPECT_EQ(kept[1].message, QStringLiteral("normal|Normal|30 &lt; 31 &amp; 32 &gt; 31"));
    EXPECT_EQ(kept[2].message, QStringLiteral("critical|Critical|hot"));
}

TEST_F(NotificationClient, WithoutADaemonItSaysSoOnce)
{
    DesktopNotifications notifications(connect());
    QSignalSpy unavailable(&notifications, &DesktopNotifications::unavailable);
    for (int i = 0; i < 3; ++i)
        notifications.notify(QStringLiteral("Summary"), QStringLiteral("body"),
                             DesktopNotifications::Urgency::Normal);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.pending() == 0; }, 10000));
    QTest::qWait(100);
    ASSERT_EQ(unavailable.size(), 1);
    EXPECT_TRUE(unavailable[0][0].toString().contains(QStringLiteral("org.freedesktop.Notifications")))
        << unavailable[0][0].toString().toStdString();

    // A daemon that comes later is used, and a loss after it is told again.
    ASSERT_NO_FATAL_FAILURE(startDunst());
    QSignalSpy shown(&notifications, &DesktopNotifications::shown);
    notifications.notify(QStringLiteral("Back"), QStringLiteral("body"), DesktopNotifications::Urgency::Normal);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.pending() == 0; }, 10000));
    EXPECT_EQ(shown.size(), 1);
    end(dunst);
    notifications.notify(QStringLiteral("Gone"), QStringLiteral("body"), DesktopNotifications::Urgency::Normal);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.pending() == 0; }, 10000));
    EXPECT_EQ(unavailable.size(), 2);
}

// The program's window on the X server, reading a simulated sensor.
class NotificationWindow : public Desktop {
protected:
    void SetUp() override
    {
        Desktop::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "needs xdotool (scripts/setup.sh installs it)";
        log = home.filePath(QStringLiteral("readings.csv"));
    }

    // Starts the window with thresholds around the readings sent and presses
    // its Open, whose button holds the focus.
    void startWindow()
    {
        QProcessEnvironment programEnv = env;
        programEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setProcessEnvironment(programEnv);
        program.start(QStringLiteral(ZELVITOR_BINARY),
                      {QStringLiteral("--port"), sensor.devicePath(), QStringLiteral("--warning"),
                       QStringLiteral("~:30"), QStringLiteral("--critical"), QStringLiteral("~:40"),
                       QStringLiteral("--log"), log});
        ASSERT_TRUE(program.waitForStarted(5000));
        QString window;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                  QStringLiteral("^Zelvitor$")})
                             .section(u'\n', 0, 0)
                             .trimmed();
                return !window.isEmpty() || program.state() == QProcess::NotRunning;
            },
            20000));
        ASSERT_FALSE(window.isEmpty()) << "no window: " << program.readAllStandardError().toStdString();
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                 QStringLiteral("space")});
    }

    QString xdotool(const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        if (!p.waitForFinished(10000))
            end(p);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Rows of the log: the readings the window took.
    int rows()
    {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return std::max(0, int(file.readAll().count('\n')) - 1);
    }

    // Sends a reading of `celsius` and waits until the window took it. The
    // first is sent again until the port is open. Returns the display text.
    QString read(double celsius)
    {
        const QByteArray frame = SimulatedSensor::frameFor(celsius);
        const int before = rows();
        bool took = false;
        for (int attempt = 0; attempt < 50 && !took; ++attempt) {
            if (attempt == 0 || before == 0)
                sensor.send(frame + "\r\n");
            took = QTest::qWaitFor([&] { return rows() > before; }, before == 0 ? 200 : 5000);
        }
        EXPECT_TRUE(took) << "no reading of " << celsius << ": " << program.readAllStandardError().toStdString();
        return readingFromTake(QString::fromLatin1(frame), 0, ReadingRules())->display;
    }

    SimulatedSensor sensor;
    QString log;
};

// "state since YYYY-MM-DD hh:mm:ss: CAUSE" and the port, as the body says it.
QRegularExpression bodyOf(const char* state, const QString& cause, const QString& port)
{
    return QRegularExpression(QStringLiteral("^%1 since \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: %2\n%3$")
                                  .arg(QLatin1String(state), QRegularExpression::escape(cause),
                                       QRegularExpression::escape(port)));
}

TEST_F(NotificationWindow, EachChangeOfStateIsOneNotification)
{
    ASSERT_NO_FATAL_FAILURE(startDunst());
    ASSERT_NO_FATAL_FAILURE(startWindow());
    // A notification tells the reading that changed the state: the first of
    // each run.
    const QString ok = read(20);
    read(21);
    read(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return displayed() == 1; }, 5000)) << displayed();
    const QString warm = read(35);
    read(36);
    read(35);
    const QString hot = read(45);
    read(46);
    read(45);
    const QString back = read(20);
    read(21);
    ASSERT_TRUE(QTest::qWaitFor([&] { return displayed() == 4; }, 5000)) << displayed();
    QTest::qWait(500);
    EXPECT_EQ(displayed(), 4) << "one notification per change, not per reading";

    // Closing the window stops the port: no change of state to tell.
    testsupport::endGently(program);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    QTest::qWait(500);
    EXPECT_EQ(displayed(), 4);

    const std::vector<Kept> kept = closeAllAndReadHistory();
    ASSERT_EQ(kept.size(), 4u);
    struct Expected {
        const char* urgency;
        const char* label;
        const char* state;
        QString value;
        QString cause;
    };
    const Expected expected[] = {
        {"normal", "OK", "ok", ok, QStringLiteral("%1 is within the thresholds").arg(ok)},
        {"normal", "WARNING", "warning", warm, QStringLiteral("%1 is above the warning threshold ~:30").arg(warm)},
        {"critical", "CRITICAL", "critical", hot, QStringLiteral("%1 is above the critical threshold ~:40").arg(hot)},
        {"normal", "OK", "ok", back, QStringLiteral("%1 is within the thresholds").arg(back)},
    };
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(std::to_string(i) + " " + e.state);
        EXPECT_EQ(kept[i].summary, QStringLiteral("%1: %2").arg(QLatin1String(e.label), e.value));
        EXPECT_TRUE(bodyOf(e.state, e.cause, sensor.devicePath()).match(kept[i].body).hasMatch())
            << kept[i].body.toStdString();
        EXPECT_TRUE(kept[i].message.startsWith(QLatin1String(e.urgency) + u'|')) << kept[i].message.toStdString();
    }
}

TEST_F(NotificationWindow, WithoutADaemonItSaysSoOnceAndKeepsReading)
{
    ASSERT_NO_FATAL_FAILURE(startWindow());
    for (double c : {20.0, 35.0, 20.0, 45.0, 20.0})
        read(c);
    EXPECT_GE(rows(), 5) << "the window reads on";
    EXPECT_EQ(program.state(), QProcess::Running);
    testsupport::endGently(program);
    EXPECT_EQ(program.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(err.count(QStringLiteral("desktop notifications cannot be shown")), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("org.freedesktop.Notifications"))) << err.toStdString();
}

} // namespace
