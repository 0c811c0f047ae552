#include "app.h"

#include "console.h"
#include "form1.h"
#include "mqttpublisher.h"
#include "httpoutput.h"
#include "options.h"
#include "service.h"
#include "portmenus.h"
#include "records.h"
#include "termination.h"
#include "translations.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace zelvitor {

namespace {

void printTo(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void describeApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("zelvitor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZELVITOR_VERSION));
    // Before any text is made: the options' help is translated too.
    installTranslations();
}

std::unique_ptr<SimulatedSensor> startDemoSensor(Options& o)
{
    try {
        auto sensor = std::make_unique<SimulatedSensor>();
        sensor->startStream(21.5, 1000, "\r\n", true);
        o.port = sensor->devicePath();
        return sensor;
    } catch (const std::runtime_error& e) {
        // No pseudo-terminal to be had (none left, or not a Unix system).
        printTo(stderr, QStringLiteral("zelvitor: %1\n").arg(QString::fromLocal8Bit(e.what())));
        std::exit(kExitCannotStart);
    }
}

int runConsole(int argc, char** argv, Options o)
{
    QCoreApplication app(argc, argv);
    describeApplication();
    ignoreBrokenPipe();

    std::unique_ptr<SimulatedSensor> sensor;
    if (o.demo)
        sensor = startDemoSensor(o);
    ConsoleSession console(stdout, stderr);
    if (o.demo)
        console.report(QCoreApplication::translate("App", "reading a simulated sensor on %1").arg(o.port),
                       Severity::Info);
    console.session.link.setQuietGap(o.gapMs);
    console.session.setStrict(o.strict);
    console.setVerbose(o.verbose);
    console.session.setReconnect(o.reconnect);
    console.session.setSilenceLimit(o.staleMs);
    // The log and the output format.
    console.setFormat(o.format);
    console.setCount(o.count);
    std::unique_ptr<LogWriter> log;
    if (!o.logPath.isEmpty())
        log = startConsoleLog(console, o.logPath);
    QObject::connect(&TerminationSignals::instance(), &TerminationSignals::received, &console,
                     [&console] { console.stop(kExitOk); });
    // MQTT: made before the port opens, so that the first reading is published.
    std::unique_ptr<MqttPublisher> mqtt;
    if (o.mqtt) {
        QString error;
        mqtt = MqttPublisher::create(std::move(*o.mqtt), &error);
        if (!mqtt) {
            console.report(error);
            return kExitCannotStart;
        }
        QObject::connect(mqtt.get(), &MqttPublisher::report, &console,
                         [&console](const QString& message) { console.report(message); });
        mqtt->attach(console.session);
        mqtt->start();
    }
    std::unique_ptr<HttpServer> http;
    if (!o.http.isEmpty() && !(http = serveHttp(console, o.http)))
        return kExitCannotStart;
    if (!console.start(o.settings, o.port))
        return kExitCannotStart;
    // Under systemd (Type=notify): ready once the port is open, then alive
    // while the event loop runs.
    ServiceNotifier service;
    service.ready(QCoreApplication::translate("App", "reading %1").arg(console.session.portDescription()));
    QObject::connect(&console.session, &ReadingSession::pollingChanged, &service, [&](bool polling) {
        service.setStatus(polling ? QCoreApplication::translate("App", "reading %1")
                                        .arg(console.session.portDescription())
                                  : QCoreApplication::translate("App", "not reading: %1")
                                        .arg(console.session.stopReason()));
    });
    const int status = app.exec();
    service.stopping();
    return status;
}

// Qt ends a program whose window system cannot start with a fatal message
// and an abort; catch that while the application starts and leave with Qt's
// own words and a hint instead.
QtMessageHandler previousHandler = nullptr;
QList<std::pair<QtMsgType, QString>> startupMessages;

void startupHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        for (const auto& [earlierType, earlier] : std::as_const(startupMessages))
            if (earlierType != QtDebugMsg)
                printTo(stderr, QStringLiteral("zelvitor: %1\n").arg(earlier));
        printTo(stderr, QStringLiteral("zelvitor: %1\n")
                            .arg(QCoreApplication::translate("App", "cannot open a window: %1\nzelvitor: run "
                                                                    "\"zelvitor --console\" to read the sensor "
                                                                    "in a terminal.")
                                     .arg(message.trimmed())));
        std::_Exit(kExitCannotStart);
    }
    startupMessages.append({type, message});
}

int runWindow(int argc, char** argv, Options o)
{
    previousHandler = qInstallMessageHandler(startupHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(previousHandler);
    // Warnings of a start that worked are still worth seeing.
    for (const auto& [type, message] : std::as_const(startupMessages))
        previousHandler(type, QMessageLogContext(), message);
    startupMessages.clear();
    describeApplication();
    app.setApplicationDisplayName(QStringLiteral("Zelvitor"));
    app.setDesktopFileName(QStringLiteral("zelvitor"));

    std::unique_ptr<SimulatedSensor> sensor;
    if (o.demo)
        sensor = startDemoSensor(o);

    Form1 form;
    form.session.link.setQuietGap(o.gapMs);
    form.session.setStrict(o.strict);
    form.session.setReconnect(o.reconnect);
    form.session.setSilenceLimit(o.staleMs);
    addReconnectAction(form);
    form.Text1->setText(o.settings);
    form.Text2->setText(o.port);
    QObject::connect(&TerminationSignals::instance(), &TerminationSignals::received, &form, [&form] { form.close(); });
    // MQTT
    std::unique_ptr<MqttPublisher> mqtt;
    if (o.mqtt) {
        QString error;
        mqtt = MqttPublisher::create(std::move(*o.mqtt), &error);
        if (!mqtt) {
            printTo(stderr, QStringLiteral("zelvitor: %1\n").arg(error));
            return kExitCannotStart;
        }
        QObject::connect(mqtt.get(), &MqttPublisher::report, &form,
                         [&form](const QString& message) {
                             form.report(QCoreApplication::translate("App", "MQTT broker"), message);
                         });
        mqtt->attach(form.session);
    }
    auto* records = new FormRecords(form); // the log and the history
    form.Form_Load();
    form.show();
    if (mqtt)
        mqtt->start(); // after the window is up: a broker that is down says so over it
    std::unique_ptr<HttpServer> http;
    if (!o.http.isEmpty())
        http = serveHttp(form, o.http);
    // After the window, so that a message about the log has a window to stand on.
    if (!o.logPath.isEmpty())
        records->startLog(o.logPath);
    if (!o.historyPath.isEmpty()) {
        records->history.loadLog(o.historyPath);
        records->showHistory(false); // "Open" keeps the focus
    }
    return app.exec();
}

} // namespace

int runZelvitor(int argc, char** argv)
{
    CommandLine line;
    {
        // Only for reading the options: no display is needed for that.
        QCoreApplication reader(argc, argv);
        describeApplication();
        line = readCommandLine(QCoreApplication::arguments());
    }
    switch (line.action) {
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
        printTo(stdout, line.text);
        return kExitOk;
    case CommandLine::Action::Error:
        printTo(stderr, QStringLiteral("zelvitor: %1\n").arg(line.text));
        return kExitCannotStart;
    case CommandLine::Action::Run:
        break;
    }
    if (line.options.listPorts) {
        printTo(stdout, portTable(availablePorts()));
        return kExitOk;
    }
    if (line.options.console)
        return runConsole(argc, argv, line.options);
    return runWindow(argc, argv, line.options);
}

} // namespace zelvitor
