// The live page in a real browser, headless Chromium: it shows each new
// reading without a reload, greys it as the window does when it is no longer
// current, shows text from the sensor as text, and breaks none of its own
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
