#include "app.h"

#include "console.h"
#include "form1.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zelvitor {

namespace {

const char* const kVersion = "1.0.0";

struct Options {
    bool demo;
    QString settings;
    QString port;
    qint64 gapMs;
};

bool hasFlag(int argc, char** argv, const char* flag)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0)
            return true;
    return false;
}

// Names the application, then reads its options. Exits with status 1 on a
// bad option, as QCommandLineParser::process does.
Options parseOptions(QCoreApplication& app)
{
    app.setApplicationName(QStringLiteral("zelvitor"));
    app.setApplicationVersion(QLatin1String(kVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows the temperature a sensor device sends over a serial port.\n"
        "Without --console it opens a window; type the settings and the port there and press Open."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption console(QStringLiteral("console"),
                                     QStringLiteral("No window: open the port at once and print each reading on "
                                                    "its own line. Ends on Ctrl+C."));
    const QCommandLineOption settings(QStringLiteral("settings"),
                                      QStringLiteral("Line settings: baud,parity,data bits,stop bits."),
                                      QStringLiteral("TEXT"), kDefaultSettingsText);
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port number (1 is the first serial port) or a device path "
                                                 "such as /dev/ttyUSB0."),
                                  QStringLiteral("TEXT"), kDefaultPortText);
    const QCommandLineOption gap(QStringLiteral("gap"),
                                 QStringLiteral("Quiet time in milliseconds that ends a reading sent without a "
                                                "line end."),
                                 QStringLiteral("MS"), QString::number(BurstAssembler::kDefaultGapMs));
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Read a simulated sensor instead of a device."));
    parser.addOptions({console, settings, port, gap, demo});
    parser.process(app);

    bool ok = false;
    const qint64 gapMs = parser.value(gap).toLongLong(&ok);
    if (!ok || gapMs < 1 || gapMs > 60000) {
        std::fprintf(stderr, "zelvitor: --gap takes a whole number of milliseconds from 1 to 60000, not \"%s\".\n",
                     qPrintable(parser.value(gap)));
        std::exit(1);
    }
    return Options {parser.isSet(demo), parser.value(settings), parser.value(port), gapMs};
}

std::unique_ptr<SimulatedSensor> startDemoSensor(Options& o)
{
    auto sensor = std::make_unique<SimulatedSensor>();
    sensor->startStream(21.5, 1000, "\r\n", true);
    o.port = sensor->devicePath();
    return sensor;
}

int runConsole(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options o = parseOptions(app);

    std::unique_ptr<SimulatedSensor> sensor;
    if (o.demo) {
        sensor = startDemoSensor(o);
        std::fprintf(stderr, "zelvitor: reading a simulated sensor on %s\n", qPrintable(o.port));
    }
    ConsoleSession session(stdout, stderr);
    session.link.setQuietGap(o.gapMs);
    onTerminationSignal(&session, [&session] { session.stop(); });
    if (!session.start(o.settings, o.port))
        return 1;
    return app.exec();
}

// Qt ends a program that finds no display with an abort and a core dump;
// catch that while the application starts and leave with one line instead.
QtMessageHandler previousHandler = nullptr;
QList<std::pair<QtMsgType, QString>> startupMessages;

void startupHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr,
                     "zelvitor: cannot open a window: no display could be opened. Run \"zelvitor --console\" "
                     "to read the sensor in a terminal.\n");
        std::_Exit(1);
    }
    (void)context;
    startupMessages.append({type, message});
}

int runWindow(int argc, char** argv)
{
    previousHandler = qInstallMessageHandler(startupHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(previousHandler);
    // Warnings of a start that worked are still worth seeing.
    for (const auto& [type, message] : std::as_const(startupMessages))
        previousHandler(type, QMessageLogContext(), message);
    startupMessages.clear();

    app.setApplicationDisplayName(QStringLiteral("Zelvitor"));
    app.setDesktopFileName(QStringLiteral("zelvitor"));
    Options o = parseOptions(app);

    std::unique_ptr<SimulatedSensor> sensor;
    if (o.demo)
        sensor = startDemoSensor(o);

    Form1 form;
    form.link.setQuietGap(o.gapMs);
    form.Text1->setText(o.settings);
    form.Text2->setText(o.port);
    onTerminationSignal(&form, [&form] { form.close(); });
    form.Form_Load();
    form.show();
    return app.exec();
}

} // namespace

int runZelvitor(int argc, char** argv)
{
    if (hasFlag(argc, argv, "--console") || hasFlag(argc, argv, "--help") || hasFlag(argc, argv, "-h")
        || hasFlag(argc, argv, "--help-all") || hasFlag(argc, argv, "--version") || hasFlag(argc, argv, "-v"))
        return runConsole(argc, argv);
    return runWindow(argc, argv);
}

} // namespace zelvitor
