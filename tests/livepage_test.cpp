// The live page in a real browser, headless Chromium: it shows each new
// reading without a reload, greys it as the window does when it is no longer
// current, says the state in words, colour and the tab's title when there are
// thresholds, shows text from the sensor as text, and breaks none of its own
// Content-Security-Policy. Screenshots, phone- and wall-sized, go to
// ZELVITOR_LOOK_DIR.
#include "chromium.h"
#include "historymodel.h"
#include "httpserver.h"
#include "programrun.h"
#include "qt_printers.h"
#include "simsensor.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

using namespace zelvitor;
using testsupport::HeadlessChromium;

namespace {

// A fifteen-character frame that the tests send with CR LF appended; each test that sends it
// expects the page to show 38.3 °C.
const QByteArray kFrame = "200000100000001";

// Reads the element's textContent by running a script in the page. The id goes into the script
// unquoted between single quotes, so it must be a plain element id.
QString text(HeadlessChromium& browser, const char* id)
{
    return browser.evaluate(QStringLiteral("document.getElementById('%1').textContent").arg(QLatin1String(id)))
        .toString();
}

// Turns a Qt string into a single-quoted JavaScript literal by escaping only quotes and
// backslashes. For example, it's becomes 'it\'s' and a\b becomes 'a\\b'. This lets expected texts
// with apostrophes be compared inside the page.
QString quotedJs(const QString& s)
{
    QString out = QStringLiteral("'");
    for (QChar c : s)
        out += c == u'\'' || c == u'\\' ? QStringLiteral("\\") + c : QString(c);
    return out + u'\'';
}

// Polls the page through waitUntil until the element's text equals the expected string exactly,
// for up to 15 s by default. It returns false on timeout, so callers can print the text that was
// actually shown.
bool waitForText(HeadlessChromium& browser, const char* id, const QString& expected, int timeoutMs = 15000)
{
    return browser.waitUntil(
        QStringLiteral("document.getElementById('%1').textContent === %2").arg(QLatin1String(id), quotedJs(expected)),
        timeoutMs);
}

// Creates the screenshot folder if needed and writes name.png there. A result that does not begin
// with the PNG signature is only an EXPECT failure, so the bytes are still written. The ASSERT on
// opening the file returns from this helper, not from the calling test.
void saveScreenshot(HeadlessChromium& browser, const QString& name, int width, int height, bool mobile)
{
    QDir().mkpath(QStringLiteral(ZELVITOR_LOOK_DIR));
    QFile file(QStringLiteral(ZELVITOR_LOOK_DIR "/%1.png").arg(name));
    const QByteArray png = browser.screenshot(width, height, mobile);
    EXPECT_TRUE(png.startsWith("\x89PNG")) << browser.error().toStdString();
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
}

// A script expression that is true while the board carries the stale class. The tests use it for
// the page's greyed state.
constexpr const char* kStale = "document.getElementById('board').classList.contains('stale')";

// The base fixture for all tests below. Each test gets its own browser and simulated sensor. The
// device path of the sensor serves as the serial port for the program or the session.
class LivePage : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body. So a test never runs
        // against a browser that failed to start.
        if (!browser.start())
            GTEST_FAIL() << "headless chromium (Debian's chromium package) did not start: "
                         << browser.error().toStdString();
    }
    void TearDown() override
    {
        // Runs after every test. Any error the page reported while the test ran fails that test,
        // even when all its own checks passed.
        EXPECT_EQ(browser.pageErrors(), QStringList {}) << "the page reported errors";
    }

    // The browser is declared before the sensor, so it is constructed first and destroyed last.
    HeadlessChromium browser;
    SimulatedSensor sensor;
};

// The program itself, in console mode with --http.
class LivePageOfProgram : public LivePage, protected testsupport::ProgramRun {
protected:
    // Runs the built program given by ZELVITOR_BINARY. Its arguments come later, in startReading.
    LivePageOfProgram()
        : ProgramRun(QStringLiteral(ZELVITOR_BINARY))
    {
    }
    // The program is ended before the base check of page errors runs. That way the program has
    // stopped before the page errors are collected.
    void TearDown() override
    {
        end();
        LivePage::TearDown();
    }
};

// Runs the real program with a simulated port and an HTTP server. It checks that readings reach
// the page in place and that the page greys when the program exits.
TEST_F(LivePageOfProgram, ShowsEachReadingWithoutReloadAndGreysWhenTheProgramGoes)
{
    // Port 0 in the --http address lets the system choose a free port. The test therefore cannot
    // know the URL in advance and reads it from what the program prints.
    ASSERT_NO_FATAL_FAILURE(startReading({QStringLiteral("--console"), QStringLiteral("--port"), sensor.devicePath(),
                                          QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")}));
    // Captures the URL that the program writes into its error output after "live page at" and
    // before the comma.
    static const QRegularExpression live(QStringLiteral("live page at (http://\\S+/),"));
    // When nothing matches, the capture is empty and the URL is invalid. The next assertion then
    // fails and prints the whole output.
    const QUrl url(live.match(errors()).captured(1));
    ASSERT_TRUE(url.isValid()) << errors().toStdString();

    // A 390×844 mobile viewport, the phone size also used for the screenshots.
    ASSERT_TRUE(browser.open(url, 390, 844, true)) << browser.error().toStdString();
    // Before the first reading: the window's "Teplota", and the open port.
    ASSERT_TRUE(waitForText(browser, "port", QStringLiteral("Port %1 open").arg(sensor.devicePath())))
        << text(browser, "port").toStdString();
    EXPECT_EQ(text(browser, "reading"), QStringLiteral("Teplota"));
    EXPECT_EQ(text(browser, "time"), QStringLiteral("No reading yet"));
    // A marker on the window object. A reload would clear it, so finding it again later shows that
    // the new readings arrived without one.
    browser.evaluate(QStringLiteral("window.loadedOnce = 'yes'"));

    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    // The page shows the reading with one decimal here and two decimals for the next frame, so the
    // display follows the value and not a fixed format.
    ASSERT_TRUE(waitForText(browser, "reading", QStringLiteral("38.3 \u00B0C"))) << text(browser, "reading").toStdString();
    EXPECT_TRUE(text(browser, "time").startsWith(QStringLiteral("Reading of ")));
    // A fresh reading must not be greyed.
    EXPECT_FALSE(browser.evaluate(QString::fromLatin1(kStale)).toBool());
    ASSERT_TRUE(sensor.send("100000067000003\r\n"));
    ASSERT_TRUE(waitForText(browser, "reading", QStringLiteral("2.13 \u00B0C"))) << text(browser, "reading").toStdString();
    EXPECT_EQ(browser.evaluate(QStringLiteral("window.loadedOnce")).toString(), QStringLiteral("yes"))
        << "the page was loaded again";
    // The title carries the latest reading followed by the program name, so the tab shows the
    // reading.
    EXPECT_EQ(browser.evaluate(QStringLiteral("document.title")).toString(), QStringLiteral("2.13 \u00B0C · Zelvitor"));

    // The window's type: Comic Sans MS where there is one, else Comic Neue,
    // which the program serves with the page.
    EXPECT_TRUE(browser.evaluate(QStringLiteral("getComputedStyle(document.getElementById('reading')).fontFamily"))
                    .toString()
                    .startsWith(QStringLiteral("\"Comic Sans MS\", \"Comic Neue\"")));
    // Waits until the served font reports as usable and at least one font face has finished
    // loading. Only then are the screenshots taken, so they show that type rather than a fallback.
    EXPECT_TRUE(browser.waitUntil(QStringLiteral("document.fonts.check('italic bold 40px \"Comic Neue\"') && "
                                                 "[...document.fonts].some(f => f.status === 'loaded')"),
                                  10000));

    // The same state at phone size and at a 1920×1080 wall size, so both layouts can be compared.
    saveScreenshot(browser, QStringLiteral("live-page-phone"), 390, 844, true);
    saveScreenshot(browser, QStringLiteral("live-page-wall"), 1920, 1080, false);

    // The port goes away: the console ends, the stream with it, and the page
    // greys the reading it can no longer vouch for.
    sensor.hangUp();
    // Hanging up the sensor must end the program in console mode within 10 s. The assertion makes
    // the test stop if it does not.
    ASSERT_TRUE(program.waitForFinished(10000));
    // After the program exits, the page notices the lost connection and greys the board within 15
    // s.
    ASSERT_TRUE(browser.waitUntil(QString::fromLatin1(kStale), 15000));
    EXPECT_TRUE(text(browser, "note").startsWith(QStringLiteral("No connection to Zelvitor since ")))
        << text(browser, "note").toStdString();
    // The last reading stays on screen, unchanged, while only its look marks it as no longer
    // current.
    EXPECT_EQ(text(browser, "reading"), QStringLiteral("2.13 \u00B0C"));
    saveScreenshot(browser, QStringLiteral("live-page-lost"), 390, 844, true);
}

// A session and the server in this process, so that the test can close and
// reopen the port as the window's Open and closing do.
class LivePageOfSession : public LivePage {
protected:
    // The base SetUp runs first so the browser is started. Then the session opens the simulated
    // port with the given settings string.
    void SetUp() override
    {
        LivePage::SetUp();
        ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), sensor.devicePath()));
        // The history of the session's readings, as the program keeps it
        // for its HTTP output.
        server.setHistory(&history);
        // Using the session as the context object ties the connection's lifetime to it. Every
        // reading the session emits is appended to the history that the server answers from.
        QObject::connect(&session, &ReadingSession::reading, &session,
                         [this](const Reading& r) { history.add({r.timeUtcMs, r.value}); });
        // The hook runs before the server listens and before the page is opened. Thresholds,
        // history, language or chart folder set there are already in place when the page first
        // loads.
        prepare();
        // Port 0 again, so server.url() gives the actual address the browser opens.
        ASSERT_TRUE(server.listen({QHostAddress(QHostAddress::LocalHost), 0})) << server.errorString().toStdString();
        ASSERT_TRUE(browser.open(server.url(), 1280, 720, false)) << browser.error().toStdString();
        // Waits until the page shows the port as open, in whatever wording a derived fixture sets
        // in openPortText. Every test therefore starts from a page connected to an open port.
        ASSERT_TRUE(waitForText(browser, "port", openPortText.arg(sensor.devicePath())))
            << text(browser, "port").toStdString();
    }
    // What a test sets up before the page is opened.
    virtual void prepare() {}

    // The session is declared before the server, so it is already constructed when the server is
    // built from it.
    ReadingSession session;
    HistoryModel history;
    HttpServer server {session};
    // The %1 is filled with the device path. The Czech fixture replaces the text before SetUp
    // waits for it.
    QString openPortText = QStringLiteral("Port %1 open");
};

TEST_F(LivePageOfSession, GreysTheReadingWhileThePortIsClosedAsTheWindowDoes)
{
    // The session's port is still open from SetUp, so this reading reaches the page directly.
    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    ASSERT_TRUE(waitForText(browser, "reading", QStringLiteral("38.3 \u00B0C")));
    EXPECT_FALSE(browser.evaluate(QString::fromLatin1(kStale)).toBool());
    // The first reading of an empty history is its mean too.
    EXPECT_TRUE(waitForText(browser, "mean", QStringLiteral("38.3 \u00B0C"))) << text(browser, "mean").toStdString();

    // Closing the session's port must grey the page, just as the window greys its reading.
    session.close();
    ASSERT_TRUE(browser.waitUntil(QString::fromLatin1(kStale), 15000));
    EXPECT_EQ(text(browser, "port"), QStringLiteral("Port %1 closed").arg(sensor.devicePath()));
    // The time between "since" and the colon is left free, because it depends on the clock.
    static const QRegularExpression note(QStringLiteral("^Not current since .+: the port was closed$"));
    EXPECT_TRUE(note.match(text(browser, "note")).hasMatch()) << text(browser, "note").toStdString();
    // Greyed means the reading takes the same colour as the muted time line and a different colour
    // from ordinary body text.
    EXPECT_EQ(browser.evaluate(QStringLiteral("getComputedStyle(document.getElementById('reading')).color")),
              browser.evaluate(QStringLiteral("getComputedStyle(document.getElementById('time')).color")));
    EXPECT_NE(browser.evaluate(QStringLiteral("getComputedStyle(document.getElementById('reading')).color")),
              browser.evaluate(QStringLiteral("getComputedStyle(document.body).color")));
    saveScreenshot(browser, QStringLiteral("live-page-greyed"), 1280, 720, false);

    // Open again: still grey until a new reading comes, as in the window.
    ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), sensor.devicePath()));
    ASSERT_TRUE(waitForText(browser, "port", QStringLiteral("Port %1 open").arg(sensor.devicePath())));
    EXPECT_TRUE(browser.evaluate(QString::fromLatin1(kStale)).toBool());
    ASSERT_TRUE(sensor.send("100000067000003\r\n"));
    ASSERT_TRUE(waitForText(browser, "reading", QStringLiteral("2.13 \u00B0C")));
    EXPECT_FALSE(browser.evaluate(QString::fromLatin1(kStale)).toBool());
    // A new reading clears the note about the closed port.
    EXPECT_EQ(text(browser, "note"), QString());
}

// Returns the computed colour as Chromium formats it, for example "rgb(29, 107, 63)". This lets
// colours be compared as exact strings.
QString colourOf(HeadlessChromium& browser, const char* id)
{
    return browser
        .evaluate(QStringLiteral("getComputedStyle(document.getElementById('%1')).color").arg(QLatin1String(id)))
        .toString();
}

// The pattern reaches the page as a quoted string given to new RegExp. For example, the C++
// pattern 38\.3 becomes the literal '38\\.3', which JavaScript reads back as 38\.3, a literal dot.
bool waitForMatch(HeadlessChromium& browser, const char* id, const QString& pattern, int timeoutMs = 15000)
{
    return browser.waitUntil(QStringLiteral("new RegExp(%1).test(document.getElementById('%2').textContent)")
                                 .arg(quotedJs(pattern), QLatin1String(id)),
                             timeoutMs);
}

// Returns the tab's title as the page has set it at this moment.
QString title(HeadlessChromium& browser)
{
    return browser.evaluate(QStringLiteral("document.title")).toString();
}

// Checks only the element's own computed display. An element inside a hidden ancestor still counts
// as shown.
bool shown(HeadlessChromium& browser, const char* id)
{
    return browser.evaluate(QStringLiteral("getComputedStyle(document.getElementById('%1')).display !== 'none'")
                                .arg(QLatin1String(id)))
        .toBool();
}

// Checks how the page states each threshold state in its text, its colour and the tab's title.
TEST_F(LivePageOfSession, SaysTheStateInWordsColourAndTitle)
{
    Thresholds thresholds;
    // The page describes these two ranges as "warning above 30 °C" and "critical above 40 °C".
    thresholds.warning = parseAlertRange(u"~:30").range;
    thresholds.critical = parseAlertRange(u"~:40").range;
    session.setThresholds(thresholds);

    // frameFor builds a frame for 20 °C. That is below the warning threshold, so the state is ok.
    ASSERT_TRUE(sensor.send(SimulatedSensor::frameFor(20.0) + "\r\n"));
    ASSERT_TRUE(waitForMatch(browser, "state", QStringLiteral("^OK since .+: within the thresholds$")))
        << text(browser, "state").toStdString();
    // The exact text for 20 °C is not asserted, so it is kept here to build the expected title.
    const QString calm = text(browser, "reading");
    EXPECT_EQ(text(browser, "thresholds"),
              QStringLiteral("Thresholds: warning above 30 \u00B0C \u00B7 critical above 40 \u00B0C"));
    EXPECT_EQ(title(browser), calm + QStringLiteral(" \u00B7 ok \u2014 Zelvitor"));
    // The ok colour is a green shared by the reading and the state line.
    EXPECT_EQ(colourOf(browser, "reading"), QStringLiteral("rgb(29, 107, 63)"));
    EXPECT_EQ(colourOf(browser, "state"), QStringLiteral("rgb(29, 107, 63)"));
    EXPECT_FALSE(browser.evaluate(QString::fromLatin1(kStale)).toBool());
    saveScreenshot(browser, QStringLiteral("live-page-ok"), 1280, 720, false);

    // 38.3 °C lies between 30 and 40, so the state moves to warning.
    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    ASSERT_TRUE(waitForMatch(browser, "state",
                             QStringLiteral("^Warning since .+: 38\\.3 \u00B0C went above the warning threshold "
                                            "30 \u00B0C$")))
        << text(browser, "state").toStdString();
    EXPECT_EQ(title(browser), QStringLiteral("38.3 \u00B0C \u00B7 warning \u2014 Zelvitor"));
    EXPECT_EQ(colourOf(browser, "reading"), QStringLiteral("rgb(143, 82, 0)"));
    EXPECT_EQ(colourOf(browser, "state"), QStringLiteral("rgb(143, 82, 0)"));
    saveScreenshot(browser, QStringLiteral("live-page-warning"), 1280, 720, false);
    saveScreenshot(browser, QStringLiteral("live-page-warning-phone"), 390, 844, true);

    // 45 °C is above 40, so the state becomes critical.
    ASSERT_TRUE(sensor.send(SimulatedSensor::frameFor(45.0) + "\r\n"));
    ASSERT_TRUE(waitForMatch(browser, "state",
                             QStringLiteral("^Critical since .+ went above the critical threshold 40 \u00B0C$")))
        << text(browser, "state").toStdString();
    EXPECT_TRUE(title(browser).endsWith(QStringLiteral(" \u00B7 critical \u2014 Zelvitor")))
        << title(browser).toStdString();
    EXPECT_EQ(colourOf(browser, "reading"), QStringLiteral("rgb(183, 28, 28)"));
    saveScreenshot(browser, QStringLiteral("live-page-critical"), 1280, 720, false);

    // The sensor goes quiet past the freshness limit: unknown, greyed.
    const QString last = text(browser, "reading");
    // A short silence limit makes the last reading count as not current soon. No further readings
    // are sent.
    session.setSilenceLimit(500);
    ASSERT_TRUE(waitForMatch(
        browser, "state",
        QStringLiteral("^Unknown: no current reading since .+ \u2014 none came within the freshness limit$")))
        << text(browser, "state").toStdString();
    EXPECT_TRUE(browser.evaluate(QString::fromLatin1(kStale)).toBool());
    // The value shown stays the last one received. Only its state and colour change.
    EXPECT_EQ(text(browser, "reading"), last);
    EXPECT_EQ(title(browser), last + QStringLiteral(" \u00B7 unknown \u2014 Zelvitor"));
    // Grey as the time of the reading, as the page greys a closed port's.
    EXPECT_EQ(colourOf(browser, "reading"), colourOf(browser, "time"));
    EXPECT_EQ(colourOf(browser, "state"), colourOf(browser, "time"));
    EXPECT_NE(colourOf(browser, "reading"),
              browser.evaluate(QStringLiteral("getComputedStyle(document.body).color")).toString());
    // The thresholds line stays visible while the state is unknown.
    EXPECT_TRUE(shown(browser, "thresholds"));
    saveScreenshot(browser, QStringLiteral("live-page-unknown"), 1280, 720, false);
}

// Without thresholds the page is as it was, but for a reading that gets too
// old: greyed, and said so.
TEST_F(LivePageOfSession, WithoutThresholdsSaysOnlyThatTheReadingGotOld)
{
    // Without thresholds, the title has no state word, and the state and thresholds lines are
    // hidden.
    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    ASSERT_TRUE(waitForText(browser, "reading", QStringLiteral("38.3 \u00B0C")));
    EXPECT_EQ(title(browser), QStringLiteral("38.3 \u00B0C \u00B7 Zelvitor"));
    EXPECT_FALSE(shown(browser, "state"));
    EXPECT_FALSE(shown(browser, "thresholds"));
    // With no state, the reading keeps the ordinary body text colour.
    EXPECT_EQ(colourOf(browser, "reading"),
              browser.evaluate(QStringLiteral("getComputedStyle(document.body).color")).toString());

    // Even without thresholds, a reading older than the limit is greyed, and the page says so in
    // the state line.
    session.setSilenceLimit(500);
    ASSERT_TRUE(waitForMatch(browser, "state",
                             QStringLiteral("^No current reading since .+ \u2014 none came within the freshness "
                                            "limit$")))
        << text(browser, "state").toStdString();
    EXPECT_TRUE(browser.evaluate(QString::fromLatin1(kStale)).toBool());
    EXPECT_EQ(colourOf(browser, "reading"), colourOf(browser, "time"));
    // An old reading turns the title to "unknown" even though no thresholds are set.
    EXPECT_EQ(title(browser), QStringLiteral("38.3 \u00B0C \u00B7 unknown \u2014 Zelvitor"));
    EXPECT_FALSE(shown(browser, "thresholds"));
    // The port is still open here, so the greying comes only from the reading's age.
    EXPECT_EQ(text(browser, "port"), QStringLiteral("Port %1 open").arg(sensor.devicePath()));
    saveScreenshot(browser, QStringLiteral("live-page-stale"), 1280, 720, false);

    session.setSilenceLimit(0); // so that it does not get old again while looked at
    // The new reading clears the greying, hides the state line again and restores the plain title.
    ASSERT_TRUE(sensor.send("100000067000003\r\n"));
    ASSERT_TRUE(waitForText(browser, "reading", QStringLiteral("2.13 \u00B0C")));
    EXPECT_FALSE(browser.evaluate(QString::fromLatin1(kStale)).toBool());
    EXPECT_FALSE(shown(browser, "state"));
    EXPECT_EQ(title(browser), QStringLiteral("2.13 \u00B0C \u00B7 Zelvitor"));
}

TEST_F(LivePageOfSession, TextFromTheSensorIsShownAsText)
{
    // Fifteen characters the decoder takes (a zero period: 999.99), markup
    // as far as a browser is concerned.
    const QByteArray take = "<b>&amp;\"'</b>x";
    // Guards the literal against edits: the frame must stay exactly fifteen characters long to be
    // decoded.
    ASSERT_EQ(take.size(), 15);
    ASSERT_TRUE(sensor.send(take + "\r\n"));
    ASSERT_TRUE(waitForText(browser, "reading", QStringLiteral("999.99 \u00B0C")));
    // The raw frame appears in the reading's title attribute, character for character.
    EXPECT_EQ(browser.evaluate(QStringLiteral("document.getElementById('reading').title")).toString(),
              QStringLiteral("frame ") + QString::fromLatin1(take));
    // No b element was created, so the frame was inserted as text, not parsed as markup.
    EXPECT_EQ(browser.evaluate(QStringLiteral("document.querySelectorAll('b').length")).toInt(-1), 0);
}

// --- Readable by everyone --------------------------------------------------

// A node of the page's accessibility tree as Chromium gives it to screen
// readers.
struct AxNode {
    // The Chromium role name, such as button, link, StaticText or InlineTextBox.
    QString role;
    QString name;
    QString live;    // "polite", "assertive" on a live region, else empty
    // Set from the node's pressed property, whether Chromium gives it as the string "true" or as a
    // boolean.
    bool pressed = false;
    QString text;    // the text of its static-text descendants, joined
};

// Fetches the full accessibility tree through the DevTools protocol and indexes every node by its
// nodeId. It returns the nodes that are not ignored, each with its role, name, live setting,
// pressed flag and joined text.
QList<AxNode> accessibilityTree(HeadlessChromium& browser)
{
    browser.command(QStringLiteral("Accessibility.enable"));
    const QJsonArray nodes =
        browser.command(QStringLiteral("Accessibility.getFullAXTree"))[QStringLiteral("nodes")].toArray();
    // The index includes ignored nodes as well, so text under an ignored container is still found
    // when it is joined.
    QHash<QString, QJsonObject> byId;
    for (const QJsonValue& n : nodes)
        byId.insert(n[QStringLiteral("nodeId")].toString(), n.toObject());
    // Role and name come as objects with a nested value field, so the inner value is read and
    // turned into a string.
    const auto value = [](const QJsonObject& o, const char* key) {
        return o[QLatin1String(key)][QStringLiteral("value")].toVariant().toString();
    };
    // Written as a std::function because a lambda cannot call itself by name. A child id missing
    // from the index gives an empty object, which adds no text.
    std::function<QString(const QJsonObject&)> textOf = [&](const QJsonObject& node) {
        // A static-text node returns its own name and stops there. Its inline text boxes are not
        // visited, so no text is counted twice.
        if (value(node, "role") == QStringLiteral("StaticText"))
            return value(node, "name");
        QString joined;
        for (const QJsonValue& child : node[QStringLiteral("childIds")].toArray())
            joined += textOf(byId.value(child.toString()));
        return joined;
    };
    QList<AxNode> out;
    for (const QJsonValue& n : nodes) {
        const QJsonObject node = n.toObject();
        if (node[QStringLiteral("ignored")].toBool())
            continue;
        AxNode ax;
        ax.role = value(node, "role");
        ax.name = value(node, "name");
        // Only the live and pressed properties are read. All other properties are skipped.
        for (const QJsonValue& p : node[QStringLiteral("properties")].toArray()) {
            const QString name = p[QStringLiteral("name")].toString();
            const QJsonValue v = p[QStringLiteral("value")][QStringLiteral("value")];
            if (name == QStringLiteral("live"))
                ax.live = v.toString();
            else if (name == QStringLiteral("pressed"))
                ax.pressed = v.toString() == QStringLiteral("true") || v.toBool();
        }
        ax.text = textOf(node);
        out << ax;
    }
    return out;
}

// The live regions that say something about `reading` now, as "polite:
// text" lines (the page's other live region tells how the history loads).
QStringList sayingNow(HeadlessChromium& browser, const QString& reading)
{
    // Keeps only live-region containers whose text mentions the reading. Text leaves inside them
    // and regions set to off are left out, so each region counts once.
    QStringList said;
    for (const AxNode& n : accessibilityTree(browser))
        if (!n.live.isEmpty() && n.live != QStringLiteral("off") && n.role != QStringLiteral("StaticText")
            && n.role != QStringLiteral("InlineTextBox") && n.text.contains(reading))
            said << n.live + QStringLiteral(": ") + n.text;
    return said;
}

// Waits until exactly one live region says `expected` (as "polite: text"),
// which names `reading`, and no other says anything of it.
bool waitUntilSaid(HeadlessChromium& browser, const QString& expected, QStringList* last, int timeoutMs = 15000)
{
    // Takes the reading out of the expected line. For example, "polite: 38.3 °C. Warning since …"
    // gives "38.3 °C" after the first ": " and before the first ". ".
    const QString reading = expected.section(QStringLiteral(": "), 1).section(QStringLiteral(". "), 0, 0);
    // Polls every 50 ms until the deadline. The do loop checks at least once even if the deadline
    // has already passed.
    const QDeadlineTimer deadline(timeoutMs);
    do {
        *last = sayingNow(browser, reading);
        // Requires a list with exactly one entry. A second region mentioning the same reading
        // makes the check fail, so duplicate announcements are caught.
        if (*last == QStringList {expected})
            return true;
        QTest::qWait(50);
    } while (!deadline.hasExpired());
    return false;
}

TEST_F(LivePageOfSession, LiveRegionSaysEachNewReading)
{
    QStringList said;
    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    // The list from the last poll is printed on failure, joined with "|".
    ASSERT_TRUE(waitUntilSaid(browser, QStringLiteral("polite: 38.3 \u00B0C"), &said)) << said.join(u'|').toStdString();
    ASSERT_TRUE(sensor.send("100000067000003\r\n"));
    // Said once: the visible reading is no live region of its own.
    ASSERT_TRUE(waitUntilSaid(browser, QStringLiteral("polite: 2.13 \u00B0C"), &said)) << said.join(u'|').toStdString();
}

// Each step: a reading (or none: the sensor goes quiet past the freshness
// limit), the state it brings, and how the change is said.
struct SayingStep {
    // The label given to SCOPED_TRACE, so a failure names its step.
    const char* name;
    // Empty for a step in which the sensor stays quiet.
    std::optional<double> celsius;
    // The state suffix of the board's state-… class that the step waits for.
    const char* state;
    // The live setting the announcement must have, either polite or assertive.
    const char* live;
};

TEST_F(LivePageOfSession, SaysAWorseStateAssertivelyAndTheRestPolitely)
{
    Thresholds thresholds;
    thresholds.warning = parseAlertRange(u"~:30").range;
    thresholds.critical = parseAlertRange(u"~:40").range;
    session.setThresholds(thresholds);
    // The steps run in order, and each one starts from the state left by the one before it. Moving
    // to a worse state, or into unknown, is assertive. Any other change is polite.
    const SayingStep steps[] = {
        {"FirstStateIsPolite", 20.0, "ok", "polite"},
        {"OkToWarning", 35.0, "warning", "assertive"},
        {"WarningToCritical", 45.0, "critical", "assertive"},
        {"CriticalToWarning", 35.0, "warning", "polite"},
        {"NewReadingSameState", 36.0, "warning", "polite"},
        {"WarningToOk", 20.0, "ok", "polite"},
        {"OkToCritical", 45.0, "critical", "assertive"},
        {"CriticalToOk", 21.0, "ok", "polite"},
        {"OkToUnknown", std::nullopt, "unknown", "assertive"},
        {"UnknownToCriticalAfterOk", 45.0, "critical", "assertive"},
        {"CriticalToUnknown", std::nullopt, "unknown", "assertive"},
        {"UnknownToOk", 22.0, "ok", "polite"},
    };
    for (const SayingStep& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.celsius) {
            // A silence limit of 0 keeps the reading from ageing into unknown between steps.
            session.setSilenceLimit(0);
            ASSERT_TRUE(sensor.send(SimulatedSensor::frameFor(*step.celsius) + "\r\n"));
        } else {
            // Without a reading, the silence limit of 300 makes the last reading stale, and the
            // state becomes unknown.
            session.setSilenceLimit(300);
        }
        // Waits for both the state class and the reading's first characters. QString::number(35.0)
        // gives "35", which matches "35 °C" or "35.0 °C". For a quiet step, the first two
        // characters already shown are used.
        ASSERT_TRUE(browser.waitUntil(
            QStringLiteral("document.getElementById('board').classList.contains('state-%1') && "
                           "document.getElementById('reading').textContent.startsWith('%2')")
                .arg(QLatin1String(step.state),
                     step.celsius ? QString::number(*step.celsius) : text(browser, "reading").left(2)),
            15000));
        const QString words = text(browser, "state");
        const QString reading = text(browser, "reading");
        // The expected announcement, for example "assertive: 45 °C. Critical since …". It is the
        // reading, a full stop and the state line, behind the live setting.
        const QString sentence = QStringLiteral("%1: %2").arg(QLatin1String(step.live),
                                                              QStringLiteral("%1. %2").arg(reading, words));
        // A new reading in the same state says the reading alone.
        const bool sameState = QByteArray(step.name) == "NewReadingSameState";
        QStringList said;
        EXPECT_TRUE(waitUntilSaid(browser, sameState ? QStringLiteral("polite: ") + reading : sentence, &said))
            << said.join(u'|').toStdString();
    }
}

// The contrast of every colour the page shows, computed from the computed
// styles: text against its background at least 4.5:1 (3:1 for large text),
// edges, lines and the focus ring at least 3:1.
constexpr char kContrastReport[] = R"JS(
(function () {
  const parse = c => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (!m) return null;
    const p = m[1].split(/[\s,\/]+/).filter(Boolean).map(Number);
    return {r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1};
  };
  const channel = v => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
  const luminance = c => 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
  const ratio = (a, b) => {
    const x = luminance(a), y = luminance(b);
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  };
  const background = el => {
    for (let e = el; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c && c.a > 0) return c;
    }
    return parse(getComputedStyle(document.documentElement).backgroundColor) || {r: 255, g: 255, b: 255, a: 1};
  };
  const large = el => {
    const s = getComputedStyle(el);
    const px = parseFloat(s.fontSize);
    return px >= 24 || (px >= 18.66 && parseInt(s.fontWeight) >= 700);
  };
  const out = [];
  const check = (what, colour, against, need) => {
    const r = ratio(parse(colour), against);
    out.push({what: what, ratio: Math.round(r * 100) / 100, need: need, colour: colour});
  };
  for (const sel of ['#reading', '#state', '#time', '#thresholds', '#port', '#note', '#history h2', '#spans button',
                     '#figures dt', '#figures dd', '#chart-note', '#chart-key', '#csv', '.dygraph-axis-label']) {
    document.querySelectorAll(sel).forEach((el, i) => {
      if (getComputedStyle(el).display === 'none' || !el.textContent.trim()) return;
      check(sel + (i ? '#' + i : ''), getComputedStyle(el).color, background(el), large(el) ? 3 : 4.5);
    });
  }
  const board = document.getElementById('board');
  if (parseFloat(getComputedStyle(board).borderTopWidth) > 0)
    check('band', getComputedStyle(board).borderTopColor, background(board.parentElement), 3);
  document.querySelectorAll('#spans button').forEach((b, i) =>
    check('button edge #' + i, getComputedStyle(b).borderTopColor, background(b.parentElement), 3));
  // The chart's line and threshold lines, and the focus ring, in the page's colours.
  const probe = document.createElement('span');
  document.body.appendChild(probe);
  for (const name of ['ok', 'warning', 'critical', 'grey', 'fg', 'focus']) {
    probe.style.color = 'var(--' + name + ')';
    check('line --' + name, getComputedStyle(probe).color, background(document.body), 3);
  }
  probe.remove();
  return out;
})()
)JS";

// Runs the contrast script and requires more than ten entries. This shows that the script ran and
// found elements, since a failed evaluation gives no array. Ratios are rounded to hundredths in
// the page, so 4.495 counts as 4.5 and passes.
void expectContrast(HeadlessChromium& browser, const QString& where)
{
    const QJsonArray report = browser.evaluate(QString::fromLatin1(kContrastReport)).toArray();
    ASSERT_GT(report.size(), 10) << where.toStdString() << ' ' << browser.error().toStdString();
    for (const QJsonValue& entry : report)
        EXPECT_GE(entry[QStringLiteral("ratio")].toDouble(), entry[QStringLiteral("need")].toDouble())
            << where.toStdString() << ": " << entry[QStringLiteral("what")].toString().toStdString() << ' '
            << entry[QStringLiteral("colour")].toString().toStdString();
}

// Emulates the prefers-color-scheme media feature through the DevTools Emulation domain, without
// reloading the page.
void setColourScheme(HeadlessChromium& browser, const char* scheme)
{
    browser.command(QStringLiteral("Emulation.setEmulatedMedia"),
                    {{"features", QJsonArray {QJsonObject {{"name", "prefers-color-scheme"}, {"value", scheme}}}}});
}

TEST_F(LivePageOfSession, ColoursMeetTheContrastOfAAInEveryStateAndScheme)
{
    Thresholds thresholds;
    thresholds.warning = parseAlertRange(u"~:30").range;
    thresholds.critical = parseAlertRange(u"~:40").range;
    session.setThresholds(thresholds);
    // Each state gives a reading, or none for greyed, and the board class that shows the state has
    // arrived.
    const struct {
        const char* name;
        std::optional<double> celsius;
        const char* waitFor;
    } states[] = {
        {"ok", 20.0, "state-ok"},
        {"warning", 35.0, "state-warning"},
        {"critical", 45.0, "state-critical"},
        {"greyed", std::nullopt, "stale"},
    };
    for (const auto& st : states) {
        if (st.celsius)
            ASSERT_TRUE(sensor.send(SimulatedSensor::frameFor(*st.celsius) + "\r\n"));
        else
            session.setSilenceLimit(300);
        ASSERT_TRUE(browser.waitUntil(
            QStringLiteral("document.getElementById('board').classList.contains('%1')").arg(QLatin1String(st.waitFor)),
            15000))
            << st.name;
        // Both schemes are checked in each state, because each scheme defines its own state
        // colours.
        for (const char* scheme : {"light", "dark"}) {
            setColourScheme(browser, scheme);
            expectContrast(browser, QStringLiteral("%1, %2").arg(QLatin1String(st.name), QLatin1String(scheme)));
        }
        // Switches back to light, so the next state is reached and waited for under the default
        // scheme.
        setColourScheme(browser, "light");
    }
    // The light and dark schemes are both the page's own.
    setColourScheme(browser, "dark");
    EXPECT_EQ(browser.evaluate(QStringLiteral("getComputedStyle(document.body).backgroundColor")).toString(),
              QStringLiteral("rgb(18, 18, 18)"));
}

// Returns the focused element's data-span. For an element without one, it returns the tag name,
// such as "BODY".
QString focusedSpan(HeadlessChromium& browser)
{
    return browser.evaluate(QStringLiteral("document.activeElement.dataset.span || document.activeElement.tagName"))
        .toString();
}

// Returns the data-span values of the buttons whose aria-pressed is "true", joined by commas.
// Exactly one chosen span gives a single value such as "24h".
QString pressedSpans(HeadlessChromium& browser)
{
    return browser
        .evaluate(QStringLiteral("[...document.querySelectorAll('#spans button')]"
                                 ".filter(b => b.getAttribute('aria-pressed') === 'true').map(b => b.dataset.span)"
                                 ".join(',')"))
        .toString();
}

TEST_F(LivePageOfSession, KeyboardAloneChoosesTheSpan)
{
    // The 24-hour span is the one chosen when the page loads.
    EXPECT_EQ(pressedSpans(browser), QStringLiteral("24h"));
    // Tab reaches the first span button, its focus seen.
    for (int i = 0; i < 10 && focusedSpan(browser) != QStringLiteral("1h"); ++i)
        ASSERT_TRUE(browser.pressKey(QStringLiteral("Tab"))) << browser.error().toStdString();
    ASSERT_EQ(focusedSpan(browser), QStringLiteral("1h"));
    // The focus must be visible as a solid outline at least 2 px wide.
    EXPECT_EQ(browser.evaluate(QStringLiteral("getComputedStyle(document.activeElement).outlineStyle")).toString(),
              QStringLiteral("solid"));
    EXPECT_GE(browser.evaluate(QStringLiteral("parseFloat(getComputedStyle(document.activeElement).outlineWidth)"))
                  .toDouble(),
              2.0);

    ASSERT_TRUE(browser.pressKey(QStringLiteral("Enter")));
    ASSERT_TRUE(browser.waitUntil(QStringLiteral("document.querySelector('[data-span=\"1h\"]')"
                                                 ".getAttribute('aria-pressed') === 'true'"),
                                  5000));
    EXPECT_EQ(pressedSpans(browser), QStringLiteral("1h"));
    // The CSV link follows the chosen span in its query string.
    EXPECT_TRUE(browser.evaluate(QStringLiteral("document.getElementById('csv').getAttribute('href')"))
                    .toString()
                    .endsWith(QStringLiteral("span=1h")));
    // Resource timing shows that the page actually requested the new span from the server.
    EXPECT_TRUE(browser.waitUntil(QStringLiteral("performance.getEntriesByType('resource')"
                                                 ".some(e => e.name.includes('/history?span=1h'))"),
                                  5000));

    // From 1h, two Tab presses reach 7d, so the buttons come in the order 1h, 24h, 7d.
    ASSERT_TRUE(browser.pressKey(QStringLiteral("Tab")));
    ASSERT_TRUE(browser.pressKey(QStringLiteral("Tab")));
    ASSERT_EQ(focusedSpan(browser), QStringLiteral("7d"));
    ASSERT_TRUE(browser.pressKey(QStringLiteral(" ")));
    ASSERT_TRUE(browser.waitUntil(QStringLiteral("document.querySelector('[data-span=\"7d\"]')"
                                                 ".getAttribute('aria-pressed') === 'true'"),
                                  5000));
    EXPECT_EQ(pressedSpans(browser), QStringLiteral("7d"));
    // With the second argument set, Tab moves the focus back from 7d to 24h.
    ASSERT_TRUE(browser.pressKey(QStringLiteral("Tab"), true));
    EXPECT_EQ(focusedSpan(browser), QStringLiteral("24h"));

    // What screen readers get: every control named, the chosen span pressed.
    int buttons = 0;
    // Every button and link must have a name. Only the 7 d button may be pressed, and there must
    // be three buttons in all.
    for (const AxNode& n : accessibilityTree(browser)) {
        if (n.role != QStringLiteral("button") && n.role != QStringLiteral("link"))
            continue;
        EXPECT_FALSE(n.name.trimmed().isEmpty()) << n.role.toStdString() << ' ' << n.text.toStdString();
        if (n.role == QStringLiteral("button")) {
            ++buttons;
            EXPECT_EQ(n.pressed, n.name.startsWith(QStringLiteral("7 d"))) << n.name.toStdString();
        }
    }
    EXPECT_EQ(buttons, 3);
}

class LivePageInCzech : public LivePageOfSession {
protected:
    // Both settings must be made before the page opens. The page answers the Accept-Language
    // header, and SetUp waits for the port text in Czech.
    void prepare() override
    {
        browser.setAcceptLanguage(QStringLiteral("cs-CZ,cs;q=0.9,en;q=0.5"));
        openPortText = QStringLiteral("Port %1 otev\u0159en");
    }
};

// Checks that the page uses Czech throughout when the browser asks for it.
TEST_F(LivePageInCzech, SpeaksCzechAsTheBrowserAsks)
{
    // The page declares its language as cs, so screen readers pronounce the text as Czech.
    EXPECT_EQ(browser.evaluate(QStringLiteral("document.documentElement.lang")).toString(), QStringLiteral("cs"));
    // The Czech form of the placeholder that the English page shows as "No reading yet".
    EXPECT_EQ(text(browser, "time"), QStringLiteral("Zat\u00EDm \u017E\u00E1dn\u00FD ode\u010Det"));
    Thresholds thresholds;
    thresholds.warning = parseAlertRange(u"~:30").range;
    // Only a warning threshold is set, so the thresholds line names that threshold alone.
    session.setThresholds(thresholds);
    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    ASSERT_TRUE(waitForMatch(browser, "state",
                             QStringLiteral("^Varov\u00E1n\u00ED od .+: 38\\.3 \u00B0C \u2013 p\u0159ekro\u010Dena "
                                            "mez varov\u00E1n\u00ED 30 \u00B0C$")))
        << text(browser, "state").toStdString();
    EXPECT_EQ(text(browser, "thresholds"), QStringLiteral("Meze: varov\u00E1n\u00ED nad 30 \u00B0C"));
    EXPECT_EQ(title(browser), QStringLiteral("38.3 \u00B0C \u00B7 varov\u00E1n\u00ED \u2014 Zelvitor"));
    bool named = false;
    // The span buttons must carry Czech accessible names, and one of them is checked by its full
    // name.
    for (const AxNode& n : accessibilityTree(browser))
        named = named || (n.role == QStringLiteral("button") && n.name == QStringLiteral("1 h: posledn\u00ED hodina"));
    EXPECT_TRUE(named) << "the span buttons are named in Czech";
    saveScreenshot(browser, QStringLiteral("live-page-czech-phone"), 390, 844, true);
}

class LivePageWithoutChartLibrary : public LivePageOfSession {
protected:
    // Points the server's chart folder at an empty temporary directory, so the chart library
    // cannot be loaded.
    void prepare() override { server.setChartFolder(empty.path()); }
    // The temporary directory is removed when the fixture is destroyed.
    QTemporaryDir empty;
};

TEST_F(LivePageWithoutChartLibrary, SaysSoAndStillShowsEachReading)
{
    // The note names the package that provides the library.
    ASSERT_TRUE(browser.waitUntil(QStringLiteral("document.getElementById('chart-note').textContent"
                                                 ".includes('libjs-dygraphs')"),
                                  10000))
        << text(browser, "chart-note").toStdString();
    EXPECT_TRUE(text(browser, "chart-note").startsWith(QStringLiteral("No chart: it needs the dygraphs library")));
    EXPECT_FALSE(shown(browser, "chart"));
    // The library's global is undefined, and readings must still arrive and be shown without it.
    EXPECT_EQ(browser.evaluate(QStringLiteral("typeof Dygraph")).toString(), QStringLiteral("undefined"));
    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    ASSERT_TRUE(waitForText(browser, "reading", QStringLiteral("38.3 \u00B0C")));
    ASSERT_TRUE(sensor.send("100000067000003\r\n"));
    ASSERT_TRUE(waitForText(browser, "reading", QStringLiteral("2.13 \u00B0C")));
    EXPECT_TRUE(text(browser, "chart-note").contains(QStringLiteral("libjs-dygraphs")));
}

// --- The history and its chart ---------------------------------------------

// A day of readings every 30 s up to a minute ago: calm around 21 °C, a
// warning episode above 25 °C six hours ago, and two hours without readings
// nine hours ago; thresholds at 25 (warning) and 28 (critical).
class LivePageWithHistory : public LivePageOfSession {
protected:
    // The history is filled before the page opens, so the first history request returns the whole
    // day.
    void prepare() override
    {
        Thresholds thresholds;
        thresholds.warning = parseAlertRange(u"~:25").range;
        thresholds.critical = parseAlertRange(u"~:28").range;
        session.setThresholds(thresholds);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 hour = 3600 * 1000;
        // One point every 30 s, from 24 h ago up to 60 s ago.
        for (qint64 t = now - 24 * hour; t <= now - 60000; t += 30000) {
            const double hoursAgo = double(now - t) / hour;
            // Points more than 9 h and less than 11 h old are skipped, which leaves the two-hour
            // hole.
            if (hoursAgo > 9 && hoursAgo < 11)
                continue;
            // A sine with a 12-hour period and amplitude 1.5 around 21 °C, plus a bump 5.5 high
            // centred 6 h ago. At 6 h the sine term is sin(π) = 0, which gives 26.5 °C, above the
            // 25 °C warning threshold.
            const double celsius = 21 + 1.5 * std::sin(hoursAgo / 24 * 4 * M_PI)
                + 5.5 * std::exp(-std::pow((hoursAgo - 6) / 0.6, 2));
            // Stored in ten-thousandths, rounded: for example, 26.5 becomes 265000.
            history.add({t, Currency::fromTenThousandths(qint64(std::lround(celsius * 10000)))});
        }
    }

    // The chart's data: [ms, value or null] rows.
    QJsonArray chartRows()
    {
        // Reads the rows through the zelvitorChart object that the page exposes. Dates are turned
        // into milliseconds, so the rows are plain JSON.
        return browser
            .evaluate(QStringLiteral("zelvitorChart.rows().map(r => [r[0].getTime(), r[1]])"))
            .toArray();
    }

};

// True once the page has placed a performance mark named chart-drawn.
constexpr char kChartDrawn[] = "performance.getEntriesByName('chart-drawn').length > 0";

TEST_F(LivePageWithHistory, DrawsTheDayWithItsGapAndThresholdsAndFollowsNewReadings)
{
    ASSERT_TRUE(browser.waitUntil(QString::fromLatin1(kChartDrawn), 15000)) << text(browser, "chart-note").toStdString();
    const QJsonArray rows = chartRows();
    // A day of readings gives well over a hundred rows, so the check only confirms the history
    // arrived.
    ASSERT_GT(rows.size(), 100);
    int gaps = 0;
    // Counts the rows with a null value. The two-hour hole must become exactly one such row, which
    // breaks the line.
    for (const QJsonValue& row : rows)
        gaps += row.toArray()[1].isNull();
    EXPECT_EQ(gaps, 1) << "one gap, nine hours ago";
    EXPECT_EQ(browser.evaluate(QStringLiteral("zelvitorChart.graph().numRows()")).toInt(), rows.size());
    EXPECT_EQ(text(browser, "chart-note"), QString());
    // The highest value, 26.5 °C at the bump, appears as 26.something.
    EXPECT_EQ(text(browser, "maximum").left(3), QStringLiteral("26."));
    EXPECT_NE(text(browser, "mean"), QStringLiteral("none"));
    // Without a chosen span, the CSV link asks for 24 hours.
    EXPECT_EQ(browser.evaluate(QStringLiteral("document.getElementById('csv').getAttribute('href')")).toString(),
              QStringLiteral("/history?format=csv&span=24h"));

    // The thresholds are lines across the chart in their state's colour.
    const QString lineAt = QStringLiteral(
        "(() => { const g = zelvitorChart.graph(); const a = g.getArea(); const y = Math.round(g.toDomYCoord(%1));"
        " const ctx = g.hidden_ctx_; const r = window.devicePixelRatio || 1; let found = '';"
        " for (let x = a.x + a.w - 40; x < a.x + a.w - 2 && !found; ++x) for (let dy = -1; dy <= 1; ++dy) {"
        "   const p = ctx.getImageData(x * r, (y + dy) * r, 1, 1).data;"
        "   if (p[3] > 200 && Math.abs(p[0] - %2) < 40 && Math.abs(p[1] - %3) < 40 && Math.abs(p[2] - %4) < 40)"
        "     found = 'rgb(' + p[0] + ', ' + p[1] + ', ' + p[2] + ')'; }"
        " return found; })()");
    // The script scans 38 pixel columns just inside the right edge of the plot area, one pixel
    // above and below the threshold's y position, on the graph's hidden_ctx_ canvas. It scales by
    // devicePixelRatio and returns the first opaque pixel within 40 per channel of the given
    // colour, or an empty string.
    EXPECT_NE(browser.evaluate(lineAt.arg(25).arg(143).arg(82).arg(0)).toString(), QString()) << "the warning line";
    EXPECT_NE(browser.evaluate(lineAt.arg(28).arg(183).arg(28).arg(28)).toString(), QString()) << "the critical line";

    // A new reading joins the chart without a reload, after a gap (the last
    // of the history is older than the gap length).
    browser.evaluate(QStringLiteral("window.loadedOnce = 'yes'"));
    const qsizetype before = rows.size();
    ASSERT_TRUE(sensor.send(SimulatedSensor::frameFor(22.5) + "\r\n"));
    // Uses at least one more row rather than exactly one. The gap before the new reading may add a
    // null row as well.
    ASSERT_TRUE(browser.waitUntil(QStringLiteral("zelvitorChart.rows().length >= %1").arg(before + 1), 15000));
    const QJsonArray after = chartRows();
    EXPECT_NEAR(after.last().toArray()[1].toDouble(), 22.5, 0.01);
    EXPECT_GE(browser.evaluate(QStringLiteral("zelvitorChart.graph().numRows()")).toInt(), int(before) + 1);
    // The latest figure in the history summary matches the reading on the board.
    EXPECT_EQ(text(browser, "latest"), text(browser, "reading"));
    ASSERT_TRUE(sensor.send(SimulatedSensor::frameFor(22.75) + "\r\n"));
    ASSERT_TRUE(browser.waitUntil(QStringLiteral("Math.abs(zelvitorChart.rows().at(-1)[1] - 22.75) < 0.01"), 15000));
    // Two readings sent close together must not be separated by a null row.
    EXPECT_FALSE(chartRows().at(chartRows().size() - 2).toArray()[1].isNull()) << "no gap between fresh readings";
    EXPECT_EQ(browser.evaluate(QStringLiteral("window.loadedOnce")).toString(), QStringLiteral("yes"));
    // The line is in the state's colour.
    EXPECT_EQ(browser.evaluate(QStringLiteral("zelvitorChart.graph().getColors()[0]")).toString(),
              QStringLiteral("#1d6b3f"));

    saveScreenshot(browser, QStringLiteral("live-page-history-desktop"), 1280, 800, false);
    saveScreenshot(browser, QStringLiteral("live-page-history-phone"), 390, 844, true);
}

TEST_F(LivePageWithHistory, ASpanButtonFetchesItsSpanAndTheChartFollows)
{
    ASSERT_TRUE(browser.waitUntil(QString::fromLatin1(kChartDrawn), 15000));
    // The click is made by script, because keyboard use is tested separately.
    browser.evaluate(QStringLiteral("document.querySelector('[data-span=\"1h\"]').click()"));
    // Waits until the first row is less than 3700 s old: one hour plus 100 s of slack.
    ASSERT_TRUE(browser.waitUntil(QStringLiteral("zelvitorChart.rows().length > 0 && "
                                                 "zelvitorChart.rows()[0][0].getTime() > Date.now() - 3700e3"),
                                  10000));
    const QJsonArray window =
        browser.evaluate(QStringLiteral("zelvitorChart.graph().getOption('dateWindow')")).toArray();
    ASSERT_EQ(window.size(), 2);
    // An hour, and a hundredth of it after the latest reading.
    EXPECT_NEAR(window[1].toDouble() - window[0].toDouble(), 3636e3, 1);
    // The chosen span is also kept in the URL fragment.
    EXPECT_EQ(browser.evaluate(QStringLiteral("location.hash")).toString(), QStringLiteral("#1h"));
    EXPECT_EQ(browser.evaluate(QStringLiteral("document.getElementById('chart').getAttribute('aria-label')"))
                  .toString(),
              QStringLiteral("Chart of the readings of the last hour"));
}

class LivePageWithHistoryInFahrenheit : public LivePageWithHistory {
protected:
    void prepare() override
    {
        // The base prepare fills the history and sets Celsius thresholds. Then the unit is
        // switched and the thresholds are replaced in Fahrenheit.
        LivePageWithHistory::prepare();
        // The thresholds are given in the unit people read.
        session.setUnit(TemperatureUnit::Fahrenheit);
        Thresholds thresholds;
        thresholds.warning = parseAlertRange(u"~:77").range;
        thresholds.critical = parseAlertRange(u"~:82.4").range;
        session.setThresholds(thresholds);
    }
};

TEST_F(LivePageWithHistoryInFahrenheit, ChartsInTheUnitPeopleRead)
{
    ASSERT_TRUE(browser.waitUntil(QString::fromLatin1(kChartDrawn), 15000));
    // The history answers in Celsius; the chart is in Fahrenheit, the
    // thresholds with it (77 °F is 25 °C, 82.4 °F is 28 °C).
    const QJsonArray range = browser.evaluate(QStringLiteral("zelvitorChart.graph().getOption('valueRange')")).toArray();
    ASSERT_EQ(range.size(), 2);
    // The calm readings go down to 19.5 °C, which is 67.1 °F, so the lower bound must lie below
    // 68.
    EXPECT_LT(range[0].toDouble(), 68.0);
    // The top of the range exceeds the critical 82.4 °F, so the critical line fits on the chart.
    EXPECT_GT(range[1].toDouble(), 82.4);
    // Every value lies between 60 and 85, which Celsius values around 20 would not. This shows
    // that each value was converted.
    EXPECT_TRUE(browser.evaluate(QStringLiteral("zelvitorChart.rows().filter(r => r[1] !== null)"
                                                ".every(r => r[1] > 60 && r[1] < 85)"))
                    .toBool());
    // The history figures are also in the chosen unit.
    EXPECT_TRUE(text(browser, "maximum").endsWith(QStringLiteral(" \u00B0F"))) << text(browser, "maximum").toStdString();
}

} // namespace
