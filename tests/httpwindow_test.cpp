// --http in the window: the live page from the reading box's context menu,
// and a port that cannot be listened on reported once while the window goes
// on reading.
#include "httpoutput.h"
#include "qt_printers.h"
#include "simsensor.h"
#include "window.h"

#include <QAction>
#include <QDesktopServices>
#include <QMessageBox>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

using namespace zelvitor;

namespace {

// Stands in for the desktop's browser.
class Browser : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

TEST(Form1Http, ReadingMenuOpensTheLivePage)
{
    Form1 form;
    Outputs outputs(form.session, [&](Outputs::Kind kind, Severity, const QString& m) { form.report(outputTitle(kind), m); });
    const HttpServer* server = serveHttp(form, outputs, QStringLiteral("127.0.0.1:0"));
    ASSERT_NE(server, nullptr) << form.lastReport().toStdString();
    EXPECT_EQ(form.reportCount(), 0);
    auto* action = form.findChild<QAction*>(QStringLiteral("openLivePage"));
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(form.actions().contains(action));
    EXPECT_TRUE(action->text().contains(server->url().toString())) << action->text().toStdString();

    Browser browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    action->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    EXPECT_EQ(browser.opened, QList<QUrl> {server->url()});
}

TEST(Form1Http, PortInUseIsReportedOnceAndTheWindowGoesOn)
{
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    SimulatedSensor sensor;
    Form1 form;
    form.show();
    Outputs outputs(form.session, [&](Outputs::Kind kind, Severity, const QString& m) { form.report(outputTitle(kind), m); });
    const HttpServer* server = serveHttp(form, outputs, QStringLiteral("127.0.0.1:%1").arg(taken.serverPort()));
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(form.reportCount(), 1);
    EXPECT_TRUE(form.lastReport().startsWith(QStringLiteral("cannot serve HTTP on 127.0.0.1:%1: ").arg(taken.serverPort())))
        << form.lastReport().toStdString();
    auto* box = form.findChild<QMessageBox*>(QStringLiteral("errorBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Cannot serve HTTP"));
    EXPECT_EQ(form.findChild<QAction*>(QStringLiteral("openLivePage")), nullptr);

    box->close();
    form.Text2->setText(sensor.devicePath());
    form.Command1->click();
    ASSERT_TRUE(sensor.send("200000100000001\r\n"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.Text3->text() == QStringLiteral("38.3 \u00B0C"); }, 10000));
    EXPECT_EQ(form.reportCount(), 1);
}

TEST(Form1Http, OpenToTheNetworkIsAWarningOnce)
{
    Form1 form;
    form.show();
    Outputs outputs(form.session, [&](Outputs::Kind kind, Severity severity, const QString& m) {
        EXPECT_EQ(severity, Severity::Warning);
        form.report(outputTitle(kind, severity), m);
    });
    const HttpServer* server = serveHttp(form, outputs, QStringLiteral("0.0.0.0:0"));
    ASSERT_NE(server, nullptr) << form.lastReport().toStdString();
    EXPECT_EQ(form.reportCount(), 1);
    EXPECT_TRUE(form.lastReport().startsWith(QStringLiteral("HTTP on %1 is open to the network: ")
                                                 .arg(server->listeningOn())))
        << form.lastReport().toStdString();
    auto* box = form.findChild<QMessageBox*>(QStringLiteral("errorBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("HTTP open to the network"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_NE(form.findChild<QAction*>(QStringLiteral("openLivePage")), nullptr);
}

} // namespace

#include "httpwindow_test.moc"
