#include "options.h"

#include "burst.h"
#include "commcontrol.h"
#include "console.h"
#include "httpserver.h"
#include "portlink.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace zelvitor {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("Options", text);
}

QString exitStatusHelp()
{
    return tr("Exit status:\n"
              "  0  ended by Ctrl+C, SIGTERM or SIGHUP, or the reader of the output went away\n"
              "  1  a bad option or setting, a port that cannot be opened, an HTTP port that cannot be\n"
              "     listened on (console), or no display\n"
              "  2  the port went away while reading (console)\n"
              "  3  a reading could not be written to standard output (console)");
}

} // namespace

CommandLine readCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Shows the temperature a sensor device sends over a serial port.\n"
           "Without --console it opens a window; type the settings and the port there and press Open."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, tr("Show this help and end."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     tr("Show the version and end."));
    const QCommandLineOption console(QStringLiteral("console"),
                                     tr("No window: open the port at once and print each reading on its own "
                                        "line. Ends on Ctrl+C."));
    const QCommandLineOption settings(QStringLiteral("settings"),
                                      tr("Line settings: baud,parity,data bits,stop bits (default %1).")
                                          .arg(kDefaultSettingsText),
                                      QStringLiteral("TEXT"), kDefaultSettingsText);
    const QCommandLineOption port(QStringLiteral("port"),
                                  tr("Port number (1 is the first serial port) or a device path such as "
                                     "/dev/ttyUSB0 (default %1).")
                                      .arg(kDefaultPortText),
                                  QStringLiteral("TEXT"), kDefaultPortText);
    const QCommandLineOption gap(QStringLiteral("gap"),
                                 tr("Quiet time in milliseconds that ends a reading sent without a line end "
                                    "(default %1).")
                                     .arg(BurstAssembler::kDefaultGapMs),
                                 QStringLiteral("MS"), QString::number(BurstAssembler::kDefaultGapMs));
    const QCommandLineOption demo(QStringLiteral("demo"), tr("Read a simulated sensor instead of a device."));
    const QCommandLineOption strict(QStringLiteral("strict"),
                                    tr("Only 15 digits whose first four groups are at most 255 are readings; "
                                       "other text of 15 characters is ignored."));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     tr("Console: print each received text that is no frame to standard error, "
                                        "escaped, with its length."));
    const QCommandLineOption http(QStringLiteral("http"),
                                  tr("Serve over HTTP a live page of the reading at /, the last reading as JSON "
                                     "at /reading and Prometheus metrics at /metrics, on PORT of 127.0.0.1 or of "
                                     "ADDRESS ([::1] for IPv6, 0.0.0.0 for every network). Port 0 picks a free "
                                     "one. Read-only."),
                                  QStringLiteral("[ADDRESS:]PORT"));
    parser.addOptions({help, version, console, settings, port, gap, demo, strict, verbose, http});

    CommandLine result;
    const auto fail = [&](const QString& message) {
        result.action = CommandLine::Action::Error;
        result.text = message;
        return result;
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText() + tr(" Run \"zelvitor --help\" for the options."));
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::Help;
        // The usage line names the program as it is installed, not the path it ran from.
        QString text = parser.helpText();
        const qsizetype start = text.indexOf(u' ') + 1;
        const qsizetype end = text.indexOf(QStringLiteral(" [options]"));
        if (start > 0 && end > start)
            text.replace(start, end - start, QStringLiteral("zelvitor"));
        result.text = text + QLatin1Char('\n') + exitStatusHelp() + QLatin1Char('\n');
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLine::Action::Version;
        result.text = QStringLiteral("zelvitor %1\n").arg(QCoreApplication::applicationVersion());
        return result;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(tr("unexpected argument \"%1\"; the port is given with --port. Run \"zelvitor --help\" for "
                       "the options.")
                        .arg(parser.positionalArguments().constFirst()));

    Options& o = result.options;
    bool ok = false;
    o.gapMs = parser.value(gap).toLongLong(&ok);
    if (!ok || o.gapMs < 1 || o.gapMs > 60000)
        return fail(tr("--gap takes a whole number of milliseconds from 1 to 60000, not \"%1\".")
                        .arg(parser.value(gap)));
    o.console = parser.isSet(console);
    o.demo = parser.isSet(demo);
    o.strict = parser.isSet(strict);
    o.verbose = parser.isSet(verbose);
    o.settings = parser.value(settings);
    o.port = parser.value(port);
    if (parser.isSet(http)) {
        QString error;
        if (!parseHttpAddress(parser.value(http), &error))
            return fail(error);
        o.http = parser.value(http);
    }
    return result;
}

} // namespace zelvitor
