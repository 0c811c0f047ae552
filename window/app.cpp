#include "app.h"

#include "console.h"
#include "form1.h"
#include "options.h"
#include "records.h"
#include "termination.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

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
}

std::unique_ptr<SimulatedSensor> startDemoSensor(Options& o)
{
    auto sensor = std::make_unique<SimulatedSensor>();
    sensor->startStream(21.5, 1000, "\r\n", true);
    o.port = sensor->devicePath();
    return sensor;
}

int runConsole(int argc, char** argv, Options o)
{
    QCoreApplication app(argc, argv);
    describeApplication();
    ignoreBrokenPipe();

    std::unique_ptr<SimulatedSensor> sensor;
    if (o.demo) {
        sensor = startDemoSensor(o);
        printTo(stderr, QStringLiteral("zelvitor: reading a simulated sensor on %1\n").arg(o.port));
    }
    ConsoleSession console(stdout, stderr);
    console.session.link.setQuietGap(o.gapMs);
    console.session.setStrict(o.strict);
    console.setVerbose(o.verbose);
    // The log and the output format.
    console.setFormat(o.format);
    console.setCount(o.count);
    std::unique_ptr<LogWriter> log;
    if (!o.logPath.isEmpty())
        log = startConsoleLog(console, o.logPath);
    QObject::connect(&TerminationSignals::instance(), &TerminationSignals::received, &console,
                     [&console] { console.stop(kExitOk); });
    if (!console.start(o.settings, o.port))
        return kExitCannotStart;
    return app.exec();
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
        printTo(stderr, QStringLiteral("zelvitor: cannot open a window: %1\nzelvitor: run \"zelvitor --console\" "
                                       "to read the sensor in a terminal.\n")
                            .arg(message.trimmed()));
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
    form.Text1->setText(o.settings);
    form.Text2->setText(o.port);
    QObject::connect(&TerminationSignals::instance(), &TerminationSignals::received, &form, [&form] { form.close(); });
    auto* records = new FormRecords(form); // the log and the history
    form.Form_Load();
    form.show();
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
    if (line.options.console)
        return runConsole(argc, argv, line.options);
    return runWindow(argc, argv, line.options);
}

} // namespace zelvitor
