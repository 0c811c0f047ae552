// The live page in a real browser, headless Chromium: it shows each new
// reading without a reload, greys it as the window does when it is no longer
// current, says the state in words, colour and the tab's title when there are
// thresholds, shows text from the sensor as text, and breaks none of its own
// Content-Security-Policy. Screenshots, phone- and wall-sized, go to
// ZELVITOR_LOOK_DIR.
#include "chromium.h"
#include "httpserver.h"
#include "programrun.h"
#include "qt_printers.h"
#include "simsensor.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace zelvitor;
using testsupport::HeadlessChromium;

namespace {

const QByteArray kFrame = "200000100000001";

QString text(HeadlessChromium& browser, const char* id)
{
    return browser.evaluate(QStringLiteral("document.getElementById('%1').textContent").arg(QLatin1String(id)))
        .toString();
}

QString quotedJs(const QString& s)
{
    QString out = QStringLiteral("'");
    for (QChar c : s)
        out += c == u'\'' || c == u'\\' ? QStringLiteral("\\") + c : QString(c);
    return out + u'\'';
}

bool waitForText(HeadlessChromium& browser, const char* id, const QString& expected, int timeoutMs = 15000)
{
    return browser.waitUntil(
        QStringLiteral("document.getElementById('%1').textContent === %2").arg(QLatin1String(id), quotedJs(expected)),
        timeoutMs);
}

void saveScreenshot(HeadlessChromium& browser, const QString& name, int width, int height, bool mobile)
{
    QDir().mkpath(QStringLiteral(ZELVITOR_LOOK_DIR));
    QFile file(QStringLiteral(ZELVITOR_LOOK_DIR "/%1.png").arg(name));
    const QByteArray png = browser.screenshot(width, height, mobile);
    EXPECT_TRUE(png.startsWith("\x89PNG")) << browser.error().toStdString();
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
}

constexpr const char* kStale = "document.getElementById('board').classList.contains('stale')";

class LivePage : public testing::Test {
protected:
    void SetUp() override
    {
        if (!browser.start())
            GTEST_FAIL() << "headless chromium (Debian's chromium package) did not start: "
                         << browser.error().toStdString();
    }
    void TearDown() override
    {
        EXPECT_EQ(browser.pageErrors(), QStringList {}) << "the page reported errors";
    }

    HeadlessChromium browser;
    SimulatedSensor sensor;
};

// The program itself, in console mode with --http.
class LivePageOfProgram : public LivePage, protected testsupport::ProgramRun {
protected:
    LivePageOfProgram()
        : ProgramRun(QStringLiteral(ZELVITOR_BINARY))
    {
    }
    void TearDown() override
    {
        end();
        LivePage::TearDown();
    }
};

TEST_F(LivePageOfProgram, ShowsEachReadingWithoutReloadAndGreysWhenTheProgramGoes)
{
    ASSERT_NO_FATAL_FAILURE(startReading({QStringLiteral("--console"), QStringLiteral("--port"), sensor.devicePath(),
                                          QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")}));
    static const QRegularExpression live(QStringLiteral("live page at (http://\\S+/),"));
    const QUrl url(live.match(errors()).captured(1));
    ASSERT_TRUE(url.isValid()) << errors().toStdString();

    ASSERT_TRUE(browser.open(url, 390, 844, true)) << browser.error().toStdString();
    // Before the first reading: the window's "Teplota", and the open port.
    ASSERT_TRUE(waitForText(browser, "port", QStringLiteral("Port %1 open").arg(sensor.devicePath())))
        << text(browser, "port").toStdString();
    EXPECT_EQ(text(browser, "reading"), QStringLiteral("Teplota"));
    EXPECT_EQ(text(browser, "time"), QStringLiteral("No reading yet"));
    browser.evaluate(QStringLiteral("window.loadedOnce = 'yes'"));

    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    ASSERT_TRUE(waitForText(browser, "reading", QStringLiteral("38.3 \u00B0C"))) << text(browser, "reading").toStdString();
    EXPECT_TRUE(text(browser, "time").startsWith(QStringLiteral("Reading of ")));
    EXPECT_FALSE(browser.evaluate(QString::fromLatin1(kStale)).toBool());
    ASSERT_TRUE(sensor.send("100000067000003\r\n"));
    ASSERT_TRUE(waitForText(browser, "reading", QStringLiteral("2.13 \u00B0C"))) << text(browser, "reading").toStdString();
    EXPECT_EQ(browser.evaluate(QStringLiteral("window.loadedOnce")).toString(), QStringLiteral("yes"))
        << "the page was loaded again";
    EXPECT_EQ(browser.evaluate(QStringLiteral("document.title")).toString(), QStringLiteral("2.13 \u00B0C · Zelvitor"));

    // The window's type: Comic Sans MS where there is one, else Comic Neue,
    // which the program serves with the page.
    EXPECT_TRUE(browser.evaluate(QStringLiteral("getComputedStyle(document.getElementById('reading')).fontFamily"))
                    .toString()
                    .startsWith(QStringLiteral("\"Comic Sans MS\", \"Comic Neue\"")));
    EXPECT_TRUE(browser.waitUntil(QStringLiteral("document.fonts.check('italic bold 40px \"Comic Neue\"') && "
                                                 "[...document.fonts].some(f => f.status === 'loaded')"),
                                  10000));

    saveScreenshot(browser, QStringLiteral("live-page-phone"), 390, 844, true);
    saveScreenshot(browser, QStringLiteral("live-page-wall"), 1920, 1080, false);

    // The port goes away: the console ends, the stream with it, and the page
    // greys the reading it can no longer vouch for.
    sensor.hangUp();
    ASSERT_TRUE(program.waitForFinished(10000));
    ASSERT_TRUE(browser.waitUntil(QString::fromLatin1(kStale), 15000));
    EXPECT_TRUE(text(browser, "note").startsWith(QStringLiteral("No connection to Zelvitor since ")))
        << text(browser, "note").toStdString();
    EXPECT_EQ(text(browser, "reading"), QStringLiteral("2.13 \u00B0C"));
    saveScreenshot(browser, QStringLiteral("live-page-lost"), 390, 844, true);
}

// A session and the server in this process, so that the test can close and
// reopen the port as the window's Open and closing do.
class LivePageOfSession : public LivePage {
protected:
    void SetUp() override
    {
        LivePage::SetUp();
        ASSERT_TRUE(session.open(QStringLiteral("9600,n,8,1"), sensor.devicePath()));
        ASSERT_TRUE(server.listen({QHostAddress(QHostAddress::LocalHost), 0})) << server.errorString().toStdString();
        ASSERT_TRUE(browser.open(server.url(), 1280, 720, false)) << browser.error().toStdString();
        ASSERT_TRUE(waitForText(browser, "port", QStringLiteral("Port %1 open").arg(sensor.devicePath())));
    }
    ReadingSession session;
    HttpServer server {session};
};

TEST_F(LivePageOfSession, GreysTheReadingWhileThePortIsClosedAsTheWindowDoes)
{
    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    ASSERT_TRUE(waitForText(browser, "reading", QStringLiteral("38.3 \u00B0C")));
    EXPECT_FALSE(browser.evaluate(QString::fromLatin1(kStale)).toBool());

    session.close();
    ASSERT_TRUE(browser.waitUntil(QString::fromLatin1(kStale), 15000));
    EXPECT_EQ(text(browser, "port"), QStringLiteral("Port %1 closed").arg(sensor.devicePath()));
    static const QRegularExpression note(QStringLiteral("^Not current since .+: the port was closed$"));
    EXPECT_TRUE(note.match(text(browser, "note")).hasMatch()) << text(browser, "note").toStdString();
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
    EXPECT_EQ(text(browser, "note"), QString());
}

QString colourOf(HeadlessChromium& browser, const char* id)
{
    return browser
        .evaluate(QStringLiteral("getComputedStyle(document.getElementById('%1')).color").arg(QLatin1String(id)))
        .toString();
}

bool waitForMatch(HeadlessChromium& browser, const char* id, const QString& pattern, int timeoutMs = 15000)
{
    return browser.waitUntil(QStringLiteral("new RegExp(%1).test(document.getElementById('%2').textContent)")
                                 .arg(quotedJs(pattern), QLatin1String(id)),
                             timeoutMs);
}

QString title(HeadlessChromium& browser)
{
    return browser.evaluate(QStringLiteral("document.title")).toString();
}

bool shown(HeadlessChromium& browser, const char* id)
{
    return browser.evaluate(QStringLiteral("getComputedStyle(document.getElementById('%1')).display !== 'none'")
                                .arg(QLatin1String(id)))
        .toBool();
}

TEST_F(LivePageOfSession, SaysTheStateInWordsColourAndTitle)
{
    Thresholds thresholds;
    thresholds.warning = parseAlertRange(u"~:30").range;
    thresholds.critical = parseAlertRange(u"~:40").range;
    session.setThresholds(thresholds);

    ASSERT_TRUE(sensor.send(SimulatedSensor::frameFor(20.0) + "\r\n"));
    ASSERT_TRUE(waitForMatch(browser, "state", QStringLiteral("^OK since .+: within the thresholds$")))
        << text(browser, "state").toStdString();
    const QString calm = text(browser, "reading");
    EXPECT_EQ(text(browser, "thresholds"),
              QStringLiteral("Thresholds: warning above 30 \u00B0C \u00B7 critical above 40 \u00B0C"));
    EXPECT_EQ(title(browser), calm + QStringLiteral(" \u00B7 ok \u2014 Zelvitor"));
    EXPECT_EQ(colourOf(browser, "reading"), QStringLiteral("rgb(29, 107, 63)"));
    EXPECT_EQ(colourOf(browser, "state"), QStringLiteral("rgb(29, 107, 63)"));
    EXPECT_FALSE(browser.evaluate(QString::fromLatin1(kStale)).toBool());
    saveScreenshot(browser, QStringLiteral("live-page-ok"), 1280, 720, false);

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
    session.setSilenceLimit(500);
    ASSERT_TRUE(waitForMatch(
        browser, "state",
        QStringLiteral("^Unknown: no current reading since .+ \u2014 none came within the freshness limit$")))
        << text(browser, "state").toStdString();
    EXPECT_TRUE(browser.evaluate(QString::fromLatin1(kStale)).toBool());
    EXPECT_EQ(text(browser, "reading"), last);
    EXPECT_EQ(title(browser), last + QStringLiteral(" \u00B7 unknown \u2014 Zelvitor"));
    // Grey as the time of the reading, as the page greys a closed port's.
    EXPECT_EQ(colourOf(browser, "reading"), colourOf(browser, "time"));
    EXPECT_EQ(colourOf(browser, "state"), colourOf(browser, "time"));
    EXPECT_NE(colourOf(browser, "reading"),
              browser.evaluate(QStringLiteral("getComputedStyle(document.body).color")).toString());
    EXPECT_TRUE(shown(browser, "thresholds"));
    saveScreenshot(browser, QStringLiteral("live-page-unknown"), 1280, 720, false);
}

// Without thresholds the page is as it was, but for a reading that gets too
// old: greyed, and said so.
TEST_F(LivePageOfSession, WithoutThresholdsSaysOnlyThatTheReadingGotOld)
{
    ASSERT_TRUE(sensor.send(kFrame + "\r\n"));
    ASSERT_TRUE(waitForText(browser, "reading", QStringLiteral("38.3 \u00B0C")));
    EXPECT_EQ(title(browser), QStringLiteral("38.3 \u00B0C \u00B7 Zelvitor"));
    EXPECT_FALSE(shown(browser, "state"));
    EXPECT_FALSE(shown(browser, "thresholds"));
    EXPECT_EQ(colourOf(browser, "reading"),
              browser.evaluate(QStringLiteral("getComputedStyle(document.body).color")).toString());

    session.setSilenceLimit(500);
    ASSERT_TRUE(waitForMatch(browser, "state",
                             QStringLiteral("^No current reading since .+ \u2014 none came within the freshness "
                                            "limit$")))
        << text(browser, "state").toStdString();
    EXPECT_TRUE(browser.evaluate(QString::fromLatin1(kStale)).toBool());
    EXPECT_EQ(colourOf(browser, "reading"), colourOf(browser, "time"));
    EXPECT_EQ(title(browser), QStringLiteral("38.3 \u00B0C \u00B7 unknown \u2014 Zelvitor"));
    EXPECT_FALSE(shown(browser, "thresholds"));
    EXPECT_EQ(text(browser, "port"), QStringLiteral("Port %1 open").arg(sensor.devicePath()));
    saveScreenshot(browser, QStringLiteral("live-page-stale"), 1280, 720, false);

    session.setSilenceLimit(0); // so that it does not get old again while looked at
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
    ASSERT_EQ(take.size(), 15);
    ASSERT_TRUE(sensor.send(take + "\r\n"));
    ASSERT_TRUE(waitForText(browser, "reading", QStringLiteral("999.99 \u00B0C")));
    EXPECT_EQ(browser.evaluate(QStringLiteral("document.getElementById('reading').title")).toString(),
              QStringLiteral("frame ") + QString::fromLatin1(take));
    EXPECT_EQ(browser.evaluate(QStringLiteral("document.querySelectorAll('b').length")).toInt(-1), 0);
}

} // namespace
