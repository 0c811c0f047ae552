// The Windows build (scripts/windows.sh) under Debian's Wine: zelvitor.exe
// reading COM ports that Wine maps to pseudo-terminals, compared with the
// Linux build reading the same frames, and its window on Xvfb. The program's
// folder is ZELVITOR_WINDOWS_APP (build-windows/zelvitor by default).
#include "process.h"
#include "programrun.h"
#include "qt_printers.h"
#include "simsensor.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <utility>

#include <signal.h>

using namespace zelvitor;

namespace {

constexpr int kWineStartMs = 60000; // a first start in a fresh prefix is slow

QString appFolder()
{
    const QString given = qEnvironmentVariable("ZELVITOR_WINDOWS_APP");
    return given.isEmpty() ? QStringLiteral(ZELVITOR_WINDOWS_APP) : given;
}

// What the program wrote, without Windows' carriage returns.
QStringList withoutCr(QStringList lines)
{
    for (QString& line : lines)
        if (line.endsWith(u'\r'))
            line.chop(1);
    return lines;
}

// The Wine prefix (made once for the build folder, by the first test that
// needs it: nothing of the user's own Wine is used or changed), and an X
// server, window manager and Wine server of each test's own.
class Wine {
public:
    static Wine& get()
    {
        static Wine wine;
        return wine;
    }

    QString problem; // why the tests cannot run, or empty
    QString exe;
    QString prefix;

    // Maps COM`number` to `device`, as the Ports key of Wine's registry does
    // (Wine keeps the result as a link among its DOS devices).
    void mapPort(int number, const QString& device)
    {
        const QString link = prefix + QStringLiteral("/dosdevices/com%1").arg(number);
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(device, link)) << link.toStdString();
    }

    ~Wine()
    {
        // Wine's own programs (services.exe, explorer.exe...) end only when
        // the server ends them: it does with -k, then ends itself.
        if (wineserver_.state() != QProcess::NotRunning) {
            QProcess::execute(QStringLiteral("wineserver"), {QStringLiteral("-k")});
            wineserver_.waitForFinished(10000);
        }
        testsupport::endGently(wineserver_, 5000);
        testsupport::endGently(openbox_, 5000);
        testsupport::endGently(xvfb_, 5000);
    }

private:
    Wine()
    {
        exe = appFolder() + QStringLiteral("/zelvitor.exe");
        if (!QFile::exists(exe)) {
            problem = exe + QStringLiteral(" is missing: run scripts/windows.sh first.");
            return;
        }
        prefix = QStringLiteral(ZELVITOR_WINE_PREFIX);
        QString error;
        const QString display = testsupport::startXvfb(xvfb_, QSize(1280, 800), &error);
        if (display.isEmpty()) {
            problem = error;
            return;
        }
        qputenv("DISPLAY", display.toUtf8());
        qputenv("WINEPREFIX", prefix.toUtf8());
        qputenv("WINEDEBUG", "-all");
        // No offer to install Wine's .NET or HTML engine into the prefix.
        qputenv("WINEDLLOVERRIDES", "mscoree,mshtml=");
        qputenv("LANG", "en_US.UTF-8");
        openbox_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        const QString ready = prefix + QStringLiteral("/.zelvitor-ready");
        if (!QFile::exists(ready)) {
            QDir(prefix).removeRecursively();
            QProcess boot;
            boot.setProcessChannelMode(QProcess::MergedChannels);
            boot.start(QStringLiteral("wineboot"), {QStringLiteral("--init")});
            if (!boot.waitForFinished(180000) || boot.exitCode() != 0) {
                problem = QStringLiteral("wineboot --init failed: ") + QString::fromLocal8Bit(boot.readAll());
                return;
            }
            // Until the server that wineboot started has written the prefix and gone.
            QProcess::execute(QStringLiteral("wineserver"), {QStringLiteral("-w")});
            QFile(ready).open(QIODevice::WriteOnly);
        }
        // This test's own server, ended by its process id at the end. What
        // it writes (a dump of its objects as it ends) goes nowhere.
        wineserver_.setStandardOutputFile(QProcess::nullDevice());
        wineserver_.setStandardErrorFile(QProcess::nullDevice());
        wineserver_.start(QStringLiteral("wineserver"), {QStringLiteral("-f"), QStringLiteral("-p")});
        if (!wineserver_.waitForStarted(5000))
            problem = QStringLiteral("wineserver did not start");
    }

    QProcess xvfb_;
    QProcess openbox_;
    QProcess wineserver_;
};

class WindowsBuild : public testing::Test {
protected:
    void SetUp() override
    {
        if (!wine.problem.isEmpty())
            FAIL() << wine.problem.toStdString();
    }

    // The Windows program with `args`, under Wine.
    void start(testsupport::ProgramRun& run, const QStringList& args)
    {
        run.start(args, {QStringLiteral("wine")});
    }

    // The Windows console reading COM`port`, mapped to `sensor`, once it has
    // shown one reading (38.3 °C).
    void startWithAReading(testsupport::ProgramRun& run, SimulatedSensor& sensor, int port,
                           const QStringList& args = {})
    {
        wine.mapPort(port, sensor.devicePath());
        start(run, QStringList {QStringLiteral("--console"), QStringLiteral("--port"), QString::number(port)} + args);
        run.awaitReading(kWineStartMs);
        ASSERT_TRUE(sensor.send("200000100000001\r\n"));
        ASSERT_TRUE(run.waitForLines(1)) << run.errors().toStdString();
    }

    Wine& wine = Wine::get();
};

// The same frames, sent the same way, to the Linux build and the Windows
// build: what each prints. Line-ended frames go together; bare frames each
// after a pause that ends the take.
struct FramesCase {
    const char* name;
    QList<QByteArray> frames;
    int pauseMs;
    QStringList args;
    friend void PrintTo(const FramesCase& c, std::ostream* os) { *os << c.name; }
};

class ReadingsAsOnLinux : public WindowsBuild, public testing::WithParamInterface<FramesCase> {
protected:
    // Sends the case's frames to a program reading `sensor`, and gives what
    // it printed.
    QStringList readings(testsupport::ProgramRun& run, SimulatedSensor& sensor)
    {
        const FramesCase& c = GetParam();
        for (const QByteArray& frame : c.frames) {
            EXPECT_TRUE(sensor.send(frame));
            if (c.pauseMs)
                QTest::qWait(c.pauseMs);
        }
        EXPECT_TRUE(run.waitForLines(1, 10000)) << run.errors().toStdString();
        QTest::qWait(c.pauseMs + 500); // nothing more comes
        return withoutCr(run.lines());
    }
};

TEST_P(ReadingsAsOnLinux, FromAComPortMappedToATerminal)
{
    const FramesCase& c = GetParam();
    testsupport::ConsoleRun linux(QStringLiteral(ZELVITOR_BINARY));
    linux.startReading(c.args, {}, 5000);
    const QStringList expected = readings(linux, linux.sensor);
    ASSERT_GE(expected.size(), 2);

    SimulatedSensor sensor;
    wine.mapPort(7, sensor.devicePath());
    testsupport::ProgramRun windows(wine.exe);
    start(windows, QStringList {QStringLiteral("--console"), QStringLiteral("--port"), QStringLiteral("7")} + c.args);
    windows.awaitReading(kWineStartMs);
    EXPECT_EQ(readings(windows, sensor), expected);
    EXPECT_TRUE(withoutCr(windows.errorLines()).value(0).startsWith(QStringLiteral("zelvitor: reading port 7 (COM7)")))
        << windows.errors().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ReadingsAsOnLinux,
    testing::Values(
        FramesCase {"LineEnded",
                    {"200000100000001\r\n", "100000067000003\n", "300000300000001\r\n256000000000001\r\n"},
                    0,
                    {}},
        FramesCase {"Bare", {"200000100000001", "100000067000003", "300000300000001"}, 400, {}},
        FramesCase {"BareAsNumbers", {"200000100000001", "300000300000001"}, 400, {"--format", "number"}},
        FramesCase {"LineEndedInFahrenheit", {"200000100000001\n", "100000067000003\n"}, 0, {"--unit", "F"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsBuild, APortThatGoesAwayIsReportedOnceAndEndsWithStatus2)
{
    SimulatedSensor sensor;
    testsupport::ProgramRun run(wine.exe);
    ASSERT_NO_FATAL_FAILURE(startWithAReading(run, sensor, 8));
    sensor.hangUp();
    EXPECT_EQ(run.waitForExit(15000), 2) << run.errors().toStdString();
    const QStringList lost = withoutCr(run.errorLines()).filter(QStringLiteral("zelvitor: Lost "));
    ASSERT_EQ(lost.size(), 1) << run.errors().toStdString();
    EXPECT_TRUE(lost[0].contains(QStringLiteral("COM8"))) << lost[0].toStdString();
    EXPECT_EQ(withoutCr(run.lines()), QStringList {QStringLiteral("38.3 \u00B0C")});
}

TEST_F(WindowsBuild, WithReconnectAPortThatComesBackIsReadAgain)
{
    auto sensor = std::make_unique<SimulatedSensor>();
    testsupport::ProgramRun run(wine.exe);
    ASSERT_NO_FATAL_FAILURE(startWithAReading(run, *sensor, 8, {QStringLiteral("--reconnect")}));
    sensor->hangUp();
    ASSERT_TRUE(run.says(QStringLiteral("Lost "), 10000)) << run.errors().toStdString();
    // The device comes back (as a new terminal, where Wine's COM8 now leads).
    sensor = std::make_unique<SimulatedSensor>();
    wine.mapPort(8, sensor->devicePath());
    ASSERT_TRUE(run.says(QStringLiteral("reading port 8 (COM8) again"), 10000)) << run.errors().toStdString();
    ASSERT_TRUE(sensor->send("100000067000003\r\n"));
    ASSERT_TRUE(run.waitForLines(2));
    EXPECT_EQ(withoutCr(run.lines()), (QStringList {QStringLiteral("38.3 \u00B0C"), QStringLiteral("2.13 \u00B0C")}));
    EXPECT_EQ(withoutCr(run.errorLines()).filter(QStringLiteral("Lost ")).size(), 1) << run.errors().toStdString();
}

// What a GET of `url` answers: its status and body, once it has come.
std::pair<int, QByteArray> get(QNetworkAccessManager& network, const QUrl& url)
{
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    [[maybe_unused]] const bool done = QTest::qWaitFor([&] { return reply->isFinished(); }, 10000);
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

TEST_F(WindowsBuild, ServesTheReadingTheLivePageWithItsChartAndTheHistory)
{
    SimulatedSensor sensor;
    testsupport::ProgramRun run(wine.exe);
    ASSERT_NO_FATAL_FAILURE(startWithAReading(run, sensor, 5, {QStringLiteral("--http"), QStringLiteral("0")}));
    static const QRegularExpression url(QStringLiteral("live page at (http://127\\.0\\.0\\.1:\\d+/),"));
    const QRegularExpressionMatch m = url.match(run.errors());
    ASSERT_TRUE(m.hasMatch()) << run.errors().toStdString();
    const QUrl base(m.captured(1));
    QNetworkAccessManager network;

    const auto [readingStatus, reading] = get(network, base.resolved(QUrl(QStringLiteral("reading"))));
    EXPECT_EQ(readingStatus, 200);
    EXPECT_TRUE(reading.contains("\"temperature\": 38.2979")) << reading.toStdString();
    const auto [pageStatus, page] = get(network, base);
    EXPECT_EQ(pageStatus, 200);
    // The chart library comes with the zip, so the page names it.
    EXPECT_TRUE(page.contains("dygraph.min.js")) << page.left(2000).toStdString();
    const auto [chartStatus, chart] = get(network, base.resolved(QUrl(QStringLiteral("dygraph.min.js"))));
    EXPECT_EQ(chartStatus, 200);
    EXPECT_GT(chart.size(), 10000);
    const auto [historyStatus, history] = get(network, base.resolved(QUrl(QStringLiteral("history?span=1h"))));
    EXPECT_EQ(historyStatus, 200);
    EXPECT_TRUE(history.contains("\"count\": 1")) << history.toStdString();
}

TEST_F(WindowsBuild, ACheckJudgesOneReading)
{
    SimulatedSensor sensor;
    wine.mapPort(5, sensor.devicePath());
    testsupport::ProgramRun run(wine.exe);
    start(run, {QStringLiteral("--check"), QStringLiteral("--port"), QStringLiteral("5"), QStringLiteral("--warning"),
                QStringLiteral("~:28"), QStringLiteral("--critical"), QStringLiteral("~:32")});
    // Sent until the check has taken one: what comes before it has opened
    // the port is not read.
    const bool ended = QTest::qWaitFor(
        [&] {
            if (run.program.state() == QProcess::NotRunning)
                return true;
            sensor.send("200000100000001\r\n");
            QTest::qWait(500);
            return false;
        },
        kWineStartMs);
    ASSERT_TRUE(ended) << run.errors().toStdString();
    EXPECT_EQ(run.program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.program.exitCode(), 2) << run.errors().toStdString();
    EXPECT_EQ(withoutCr(run.lines()),
              QStringList {QStringLiteral(
                  "TEMPERATURE CRITICAL - 38.3 \u00B0C is above the critical threshold ~:32 | temperature=38.2979;~:28;~:32")});
}

TEST_F(WindowsBuild, CtrlCClosesThePortAndEndsWithStatus0)
{
    SimulatedSensor sensor;
    testsupport::ProgramRun run(wine.exe);
    ASSERT_NO_FATAL_FAILURE(startWithAReading(run, sensor, 8));
    // Wine gives the program a Ctrl+C in its console for SIGINT.
    ::kill(pid_t(run.program.processId()), SIGINT);
    EXPECT_EQ(run.waitForExit(15000), 0) << run.errors().toStdString();
    EXPECT_EQ(withoutCr(run.lines()), QStringList {QStringLiteral("38.3 \u00B0C")});
    EXPECT_EQ(run.messages().size(), 0) << run.errors().toStdString();
}

// What cannot be opened at all ends the start with status 1 and one message
// that names the port and what to do.
struct BadStartCase {
    const char* name;
    QStringList args;
    const char* says;
    friend void PrintTo(const BadStartCase& c, std::ostream* os) { *os << c.name; }
};

class WindowsBadStart : public WindowsBuild, public testing::WithParamInterface<BadStartCase> {};

TEST_P(WindowsBadStart, EndsWithStatus1AndOneMessage)
{
    const BadStartCase& c = GetParam();
    SimulatedSensor sensor;
    wine.mapPort(9, sensor.devicePath());
    testsupport::ProgramRun run(wine.exe);
    start(run, QStringList {QStringLiteral("--console")} + c.args);
    EXPECT_EQ(run.waitForExit(kWineStartMs), 1) << run.errors().toStdString();
    const QStringList said = withoutCr(run.errorLines());
    ASSERT_EQ(said.size(), 1) << run.errors().toStdString();
    EXPECT_TRUE(said[0].contains(QString::fromUtf8(c.says))) << run.errors().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsBadStart,
    testing::Values(
        BadStartCase {"RefusedBaudRate",
                      {"--port", "9", "--settings", "12345,n,8,1"},
                      "port 9 (COM9) cannot run with the line settings \"12345,n,8,1\": it refused"},
        // A pseudo-terminal under Wine keeps neither parity nor 1.5 stop bits.
        BadStartCase {"RefusedParity",
                      {"--port", "9", "--settings", "9600,o,8,1"},
                      "port 9 (COM9) cannot run with the line settings \"9600,o,8,1\": it refused"},
        BadStartCase {"RefusedStopBits",
                      {"--port", "9", "--settings", "9600,n,8,1.5"},
                      "port 9 (COM9) cannot run with the line settings \"9600,n,8,1.5\": it refused"},
        BadStartCase {"NoSuchPort", {"--port", "41"}, "COM41"},
        BadStartCase {"WindowsNameOfAPortThatIsNot", {"--port", "COM42"}, "COM42"},
        BadStartCase {"BadSettings", {"--port", "9", "--settings", "9600,x,8,1"}, "parity \"x\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsBuild, PortsTenAndAboveAreOpenedByNumberAndByName)
{
    for (const QString& port : {QStringLiteral("12"), QStringLiteral("COM12"), QStringLiteral("\\\\.\\COM12")}) {
        SimulatedSensor sensor;
        wine.mapPort(12, sensor.devicePath());
        testsupport::ProgramRun run(wine.exe);
        start(run, {QStringLiteral("--console"), QStringLiteral("--port"), port, QStringLiteral("--count"),
                    QStringLiteral("1")});
        run.awaitReading(kWineStartMs);
        ASSERT_TRUE(sensor.send("100000067000003\r\n"));
        EXPECT_EQ(run.waitForExit(10000), 0) << port.toStdString() << run.errors().toStdString();
        EXPECT_EQ(withoutCr(run.lines()), QStringList {QStringLiteral("2.13 \u00B0C")}) << port.toStdString();
    }
}

TEST_F(WindowsBuild, VersionIsTheLinuxBuildsAndHelpOffersWhatTheBuildHas)
{
    QProcess linux;
    linux.start(QStringLiteral(ZELVITOR_BINARY), {QStringLiteral("--version")});
    ASSERT_TRUE(linux.waitForFinished(10000));
    testsupport::ProgramRun version(wine.exe);
    start(version, {QStringLiteral("--version")});
    EXPECT_EQ(version.waitForExit(kWineStartMs), 0);
    EXPECT_EQ(withoutCr(version.lines()), QString::fromUtf8(linux.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts));

    testsupport::ProgramRun help(wine.exe);
    start(help, {QStringLiteral("--help")});
    EXPECT_EQ(help.waitForExit(kWineStartMs), 0);
    const QString text = help.output();
    for (const char* offered : {"--console", "--settings", "--port", "--log", "--http", "--format", "--reconnect",
                                "--warning", "--list-ports", "--exec-on-change"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(offered))) << offered;
    // Not in this build: no broker client, no simulated sensor, no history window.
    for (const char* left : {"--mqtt", "--sensor-id", "--demo", "--history "})
        EXPECT_FALSE(text.contains(QString::fromUtf8(left))) << left;
    // Ports by their Windows names, not Linux devices.
    EXPECT_TRUE(text.contains(QStringLiteral("COM5"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("/dev/"))) << text.toStdString();
}

TEST_F(WindowsBuild, CzechIsSpokenWhereTheUserReadsCzech)
{
    // The Linux build's Czech words for the console option.
    QProcess linux;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("cs_CZ.UTF-8"));
    env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("cs"));
    linux.setProcessEnvironment(env);
    linux.start(QStringLiteral(ZELVITOR_BINARY), {QStringLiteral("--help")});
    ASSERT_TRUE(linux.waitForFinished(10000));
    const QStringList czech = QString::fromUtf8(linux.readAllStandardOutput()).split(u'\n');
    const QStringList consoleLine = czech.filter(QRegularExpression(QStringLiteral("^  --console ")));
    ASSERT_EQ(consoleLine.size(), 1);

    testsupport::ProgramRun help(wine.exe);
    help.program.setProcessEnvironment(env);
    start(help, {QStringLiteral("--help")});
    EXPECT_EQ(help.waitForExit(kWineStartMs), 0);
    EXPECT_TRUE(withoutCr(help.lines()).contains(consoleLine[0])) << help.output().toStdString();
}

// The screen where Wine shows the window, as an image.
QImage screenshot(const QString& path)
{
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return QImage(path);
}

// The X window of the program's main window ("Zelvitor"), as xdotool finds it.
QString windowId(int timeoutMs)
{
    QString id;
    [[maybe_unused]] const bool found = QTest::qWaitFor(
        [&] {
            QProcess search;
            search.start(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          QStringLiteral("^Zelvitor$")});
            search.waitForFinished(5000);
            id = QString::fromUtf8(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).value(0);
            return !id.isEmpty();
        },
        timeoutMs);
    return id;
}

// Where the window's inside is on the screen, and how large.
QRect windowGeometry(const QString& id)
{
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    info.waitForFinished(5000);
    const QString text = QString::fromUtf8(info.readAllStandardOutput());
    const auto value = [&](const char* name) {
        const QRegularExpression re(QString::fromUtf8(name) + QStringLiteral(":\\s*(-?\\d+)"));
        return re.match(text).captured(1).toInt();
    };
    return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
}

TEST_F(WindowsBuild, TheWindowOpensCentredAndShowsAReadingAfterOpen)
{
    SimulatedSensor sensor;
    wine.mapPort(6, sensor.devicePath());
    testsupport::ProgramRun run(wine.exe);
    start(run, {QStringLiteral("--port"), QStringLiteral("6")});
    const QString id = windowId(kWineStartMs);
    ASSERT_FALSE(id.isEmpty()) << run.errors().toStdString();
    QTest::qWait(1000); // drawn
    const QRect inside = windowGeometry(id);
    ASSERT_TRUE(inside.isValid());
    // Centred on the 1280x800 screen, the frame's title bar above it.
    EXPECT_NEAR(inside.center().x(), 640, 8) << inside.x() << "," << inside.y();
    EXPECT_NEAR(inside.center().y(), 400, 30) << inside.x() << "," << inside.y();

    const QString look = QStringLiteral(ZELVITOR_LOOK_DIR);
    QDir().mkpath(look);
    const QImage before = screenshot(look + QStringLiteral("/windows-window-before-open.png"));
    // "Open" has the focus at the start.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), id,
                                                  QStringLiteral("space")});
    QTest::qWait(2000); // opened
    ASSERT_TRUE(sensor.send("200000100000001\r\n"));
    QTest::qWait(1500);
    const QImage after = screenshot(look + QStringLiteral("/windows-window.png"));
    ASSERT_FALSE(before.isNull());
    ASSERT_FALSE(after.isNull());
    // The reading box (Text3: 225x53 at 0,24 inside the window) has the reading.
    const QRect box = QRect(inside.topLeft() + QPoint(0, 24), QSize(225, 53)).adjusted(4, 4, -4, -4);
    int changed = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            changed += before.pixel(x, y) != after.pixel(x, y);
    EXPECT_GT(changed, 300) << "the reading box did not change";
    run.end();
}

} // namespace
