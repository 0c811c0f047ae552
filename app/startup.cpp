#include "startup.h"

#include "changeprogram.h"
#include "check.h"
#include "portlist.h"
#include "simsensor.h"
#include "statewords.h"
#include "translations.h"

#include <QCoreApplication>
#include <QDate>

#include <cstdlib>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace zelvitor {

namespace {

#ifdef Q_OS_WIN
UINT consoleCodePage = 0;

// Everything the program writes is UTF-8, as on Linux; a console shows it
// so only in its UTF-8 code page, which is given back at the end.
void useUtf8Console()
{
    consoleCodePage = ::GetConsoleOutputCP();
    if (consoleCodePage == 0 || consoleCodePage == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8))
        return;
    std::atexit([] { ::SetConsoleOutputCP(consoleCodePage); });
}
#endif

} // namespace

void printTo(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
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

std::unique_ptr<SimulatedSensor> makeDemoSensor(Options& o, QString* error)
{
    try {
        auto sensor = std::make_unique<SimulatedSensor>();
        sensor->startStream(21.5, 1000, "\r\n", true);
        o.port = sensor->devicePath();
        // One entity in Home Assistant for the demo, whatever its pseudo-terminal.
#ifdef ZELVITOR_HAVE_MQTT
        if (o.mqtt)
            o.mqtt->demoDevice = o.port;
#endif
        return sensor;
    } catch (const std::runtime_error& e) {
        // No pseudo-terminal to be had (none left, or not a Unix system).
        *error = QString::fromLocal8Bit(e.what());
        return nullptr;
    }
}

std::unique_ptr<SimulatedSensor> startDemoSensor(Options& o)
{
    QString error;
    std::unique_ptr<SimulatedSensor> sensor = makeDemoSensor(o, &error);
    if (!sensor) {
        printTo(stderr, QStringLiteral("zelvitor: %1\n").arg(error));
        std::exit(kExitCannotStart);
    }
    return sensor;
}

Start readStart(int argc, char** argv)
{
#ifdef Q_OS_WIN
    useUtf8Console();
#endif
    CommandLine line;
    bool check = false;
    {
        // Only for reading the options: no display is needed for that.
        QCoreApplication reader(argc, argv);
        describeApplication();
        line = readCommandLine(QCoreApplication::arguments());
        check = asksForCheck(QCoreApplication::arguments());
    }
    Start start;
    switch (line.action) {
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
        printTo(stdout, line.text);
        start.exitStatus = kExitOk;
        return start;
    case CommandLine::Action::Error:
        if (check) {
            // Whoever runs a check reads its status line and its status.
            printTo(stdout, checkStatusLine(ReadingState::Unknown, line.text));
            start.exitStatus = kCheckUnknown;
            return start;
        }
        printTo(stderr, QStringLiteral("zelvitor: %1\n").arg(line.text));
        start.exitStatus = kExitCannotStart;
        return start;
    case CommandLine::Action::Run:
        break;
    }
    if (line.options.listPorts) {
        printTo(stdout, portTable(availablePorts()));
        start.exitStatus = kExitOk;
        return start;
    }
    start.options = line.options;
    return start;
}

void applyReadingOptions(ReadingSession& session, const Options& o)
{
    session.setQuietGap(o.gapMs);
    session.setStrict(o.strict);
    session.setReconnect(o.reconnect);
    session.setSilenceLimit(o.staleMs);
    session.setCalibration(o.calibration);
    session.setUnit(o.unit);
    session.setThresholds(o.thresholds);
    session.setPlausibleRange(o.plausible);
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
    applyReadingOptions(console.session, o);
    if (const auto due = calibrationDueText(o.calibration, QDate::currentDate()))
        console.report(*due, Severity::Warning);
    console.setVerbose(o.verbose);
    console.setFormat(o.format);
    console.setCount(o.count);
    QObject::connect(&TerminationSignals::instance(), &TerminationSignals::received, &console,
                     [&console] { console.stop(kExitOk); });

    std::unique_ptr<ChangeProgram> changeProgram;
    if (!o.execOnChange.isEmpty()) {
        changeProgram = std::make_unique<ChangeProgram>(o.execOnChange);
        attachChangeProgram(*changeProgram, console);
    }

    Outputs outputs(console.session, [&console](Outputs::Kind, Severity severity, const QString& message) {
        console.report(message, severity);
    });
    if (!o.logPath.isEmpty())
        outputs.startLog(o.logPath);
    // MQTT: made before the port opens, so that the first reading is published.
#ifdef ZELVITOR_HAVE_MQTT
    if (o.mqtt) {
        if (!outputs.addMqtt(std::move(*o.mqtt)))
            return kExitCannotStart;
        outputs.connectMqtt();
    }
#endif
    if (!o.http.isEmpty()) {
        const HttpServer* http = outputs.serveHttp(o.http);
        if (!http)
            return kExitCannotStart;
        const QString url = http->url().toString();
        if (http->isLoopbackOnly())
            console.report(QCoreApplication::translate("ConsoleSession", "live page at %1, metrics at %2metrics.")
                               .arg(url, url),
                           Severity::Info);
        else
            console.report(QCoreApplication::translate("ConsoleSession",
                                                       "live page at %1, metrics at %2metrics (listening on %3).")
                               .arg(url, url, http->listeningOn()),
                           Severity::Info);
    }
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
                                        .arg(console.session.stopReason(ConsoleSession::retryAdvice())));
    });
    int status = app.exec();
    service.stopping();
    // What standard output has not taken yet, within a bounded time.
    status = console.finish(status);
    // Readings the log never got are said at the end, and in the status when
    // all else went well.
    if (LogWriter* log = outputs.log()) {
        const qint64 lost = log->finish();
        if (lost > 0) {
            console.report(QCoreApplication::translate("ConsoleSession",
                                                       "Readings that were never written to the log file %1: %2.")
                               .arg(log->path())
                               .arg(lost));
            if (status == kExitOk)
                status = kExitNotLogged;
        }
    }
    return status;
}

} // namespace zelvitor
