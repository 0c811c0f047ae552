// --http in the window: the live page from the reading box's context menu,
// a port that cannot be listened on reported once while the window goes on
// reading, and every problem of the start told together.
#include "httpoutput.h"
#include "qt_printers.h"
#include "simsensor.h"
#include "window.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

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

// Started with an HTTP port that is taken and a log that cannot be written:
// both are told, each on standard error and in the reading box's tooltip,
// and together in one note that stops nothing; the window reads on.
TEST(Form1Start, EveryProblemOfTheStartIsToldTogetherWithoutStoppingAnything)
{
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    SimulatedSensor sensor;
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    Form1 form;
    form.setErrorStream(err);
    Outputs outputs(form.session, [&](Outputs::Kind kind, Severity severity, const QString& m) {
        showOutputMessage(form, kind, severity, m);
    });
    auto* records = new FormRecords(form, outputs);
    form.show();
    Options options;
    options.http = QStringLiteral("127.0.0.1:%1").arg(taken.serverPort());
    options.logPath = QStringLiteral("/nonexistent/x.csv");
    startOutputs(form, outputs, *records, options);

    const QStringList problems = form.startProblems();
    ASSERT_EQ(problems.size(), 2) << problems.join(u'\n').toStdString();
    EXPECT_TRUE(problems[0].startsWith(QStringLiteral("cannot serve HTTP on %1: ").arg(options.http)))
        << problems[0].toStdString();
    EXPECT_TRUE(problems[1].contains(options.logPath)) << problems[1].toStdString();

    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(form.findChild<QMessageBox*>(QStringLiteral("errorBox")), nullptr);
    auto* note = form.findChild<QMessageBox*>(QStringLiteral("startNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->windowModality(), Qt::NonModal);
    std::fflush(err);
    std::rewind(err);
    QByteArray lines(4096, '\0');
    lines.truncate(qsizetype(std::fread(lines.data(), 1, size_t(lines.size()), err)));
    std::fclose(err);
    for (const QString& problem : problems) {
        SCOPED_TRACE(problem.toStdString());
        EXPECT_TRUE(note->informativeText().contains(problem)) << note->informativeText().toStdString();
        EXPECT_TRUE(form.Text3->toolTip().contains(problem)) << form.Text3->toolTip().toStdString();
        EXPECT_EQ(QString::fromLocal8Bit(lines).count(QStringLiteral("zelvitor: %1\n").arg(problem)), 1);
    }
    EXPECT_EQ(form.findChild<QAction*>(QStringLiteral("openLivePage")), nullptr);

    // Open is free: the sensor is read with the note still up.
    form.Text2->setText(sensor.devicePath());
    form.Command1->click();
    ASSERT_TRUE(sensor.send("200000100000001\r\n"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.Text3->text() == QStringLiteral("38.3 \u00B0C"); }, 10000));
    EXPECT_TRUE(note->isVisible());
}

// Serving on every address is a warning, told once without a box, and the
// page is served.
TEST(Form1Http, OpenToTheNetworkIsAWarningOnce)
{
    Form1 form;
    form.show();
    QSignalSpy told(&form, &Form1::told);
    Outputs outputs(form.session, [&](Outputs::Kind kind, Severity severity, const QString& m) {
        showOutputMessage(form, kind, severity, m);
    });
    // Served on loopback (tests listen nowhere else), then told what a
    // server on a network address is told.
    const HttpServer* server = serveHttp(form, outputs, QStringLiteral("127.0.0.1:0"));
    ASSERT_NE(server, nullptr) << form.lastReport().toStdString();
    EXPECT_EQ(told.size(), 0) << "loopback is no warning";
    showOutputMessage(form, Outputs::Kind::Http, Severity::Warning,
                      Outputs::openToTheNetworkText(QStringLiteral("192.168.1.10:8080")));
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0][0].toString(), QStringLiteral("HTTP open to the network"));
    const QString message = told[0][1].toString();
    EXPECT_TRUE(message.startsWith(QStringLiteral("HTTP on 192.168.1.10:8080 is open to the network: ")))
        << message.toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(form.findChild<QMessageBox*>(QStringLiteral("errorBox")), nullptr);
    EXPECT_NE(form.findChild<QAction*>(QStringLiteral("openLivePage")), nullptr);
}

} // namespace

#include "httpwindow_test.moc"
