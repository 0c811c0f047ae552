#include "options.h"

#include "burst.h"
#include "commcontrol.h"
#include "console.h"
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
              "  0  ended by Ctrl+C, SIGTERM or SIGHUP, after --count readings, or the reader of the output went away\n"
              "  1  a bad option or setting, a port that cannot be opened, or no display\n"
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
    parser.addOptions({help, version, console, settings, port, gap, demo, strict, verbose});
    // The log and the history.
    const QCommandLineOption log(QStringLiteral("log"),
                                 tr("Append each reading to FILE as a CSV row (time,temperature_c,frame), with a "
                                    "header when the file is new or empty."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    tr("Console: print each reading as its display text (the default), the bare "
                                       "number, the log's CSV row (after its header) or one JSON object a line."),
                                    readingFormatNames().join(u'|'), QStringLiteral("display"));
    const QCommandLineOption count(QStringLiteral("count"),
                                   tr("Console: end with status 0 after N readings."), QStringLiteral("N"));
    const QCommandLineOption history(QStringLiteral("history"),
                                     tr("Window: load an earlier log FILE into the history and show it."),
                                     QStringLiteral("FILE"));
    parser.addOptions({log, format, count, history});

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

    // The log and the history.
    o.logPath = parser.value(log);
    if (parser.isSet(log) && o.logPath.isEmpty())
        return fail(tr("--log takes the name of a file."));
    const std::optional<ReadingFormat> chosenFormat = readingFormatFromName(parser.value(format));
    if (!chosenFormat)
        return fail(tr("--format takes one of %1, not \"%2\".")
                        .arg(readingFormatNames().join(QStringLiteral(", ")), parser.value(format)));
    o.format = *chosenFormat;
    if (parser.isSet(count)) {
        o.count = parser.value(count).toLongLong(&ok);
        if (!ok || o.count < 1)
            return fail(tr("--count takes a whole number of readings from 1 up, not \"%1\".").arg(parser.value(count)));
    }
    o.historyPath = parser.value(history);
    if (!o.console && (parser.isSet(format) || parser.isSet(count)))
        return fail(tr("--format and --count are for the console; add --console."));
    if (o.console && parser.isSet(history))
        return fail(tr("--history opens the history window; it does not go with --console."));
    return result;
}

} // namespace zelvitor
