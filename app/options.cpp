#include "options.h"

#include "burst.h"
#include "commcontrol.h"
#include "consolesession.h"
#include "httpserver.h"
#include "portlink.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocale>

namespace zelvitor {

namespace {

// The texts of the command line, in the translations' context "Options".
class OptionsReader {
    Q_DECLARE_TR_FUNCTIONS(Options)
public:
    static CommandLine read(const QStringList& arguments);
    static QString exitStatusHelp();
};

QString OptionsReader::exitStatusHelp()
{
    return tr("Exit status:\n"
              "  0  ended by Ctrl+C, SIGTERM or SIGHUP, after --count readings, or the reader of the output went away\n"
              "  1  a bad option or setting, a port that cannot be opened, an HTTP port that cannot be\n"
              "     listened on (console), or no display\n"
              "  2  the port went away while reading (console, without --reconnect)\n"
              "  3  a reading could not be written to standard output (console)");
}

} // namespace

CommandLine readCommandLine(const QStringList& arguments)
{
    return OptionsReader::read(arguments);
}

CommandLine OptionsReader::read(const QStringList& arguments)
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
                                      tr("TEXT", "value in --help"), kDefaultSettingsText);
    const QCommandLineOption port(QStringLiteral("port"),
                                  tr("Port number (1 is the first serial port), a device path such as "
                                     "/dev/ttyUSB0, or a network port tcp://HOST:PORT (raw) or "
                                     "rfc2217://HOST:PORT (default %1).")
                                      .arg(kDefaultPortText),
                                  tr("TEXT", "value in --help"), kDefaultPortText);
    const QCommandLineOption gap(QStringLiteral("gap"),
                                 tr("Quiet time in milliseconds that ends a reading sent without a line end "
                                    "(default %1).")
                                     .arg(BurstAssembler::kDefaultGapMs),
                                 tr("MS", "value in --help"), QString::number(BurstAssembler::kDefaultGapMs));
    const QCommandLineOption demo(QStringLiteral("demo"), tr("Read a simulated sensor instead of a device."));
    const QCommandLineOption strict(QStringLiteral("strict"),
                                    tr("Only 15 digits whose first four groups are at most 255 are readings; "
                                       "other text of 15 characters is ignored."));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     tr("Console: print each received text that is no frame to standard error, "
                                        "escaped, with its length."));
    parser.addOptions({help, version, console, settings, port, gap, demo, strict, verbose});
    // Ports that come and go.
    const QCommandLineOption reconnect(QStringLiteral("reconnect"),
                                       tr("When the port is lost, or is missing, busy or not permitted at the "
                                          "start, wait for it and open it again with the same settings."));
    const QCommandLineOption stale(QStringLiteral("stale"),
                                   tr("Say so when an open port brings no reading for this many seconds, and "
                                      "again when readings return."),
                                   tr("SECONDS", "value in --help"));
    const QCommandLineOption listPorts(QStringLiteral("list-ports"),
                                       tr("Print the serial ports of this computer, one a line, tab-separated "
                                          "under a header: device, stable name, USB id, manufacturer, product, "
                                          "serial number (\"-\" when not known). Then end."));
    parser.addOptions({reconnect, stale, listPorts});

    // MQTT: readings to a broker.
    const QCommandLineOption mqtt(QStringLiteral("mqtt"),
                                  tr("Publish each reading to an MQTT broker: mqtt://[USER@]HOST[:PORT]/PREFIX, or "
                                     "mqtts://... for TLS. The reading goes to PREFIX/state as JSON, \"online\" or "
                                     "\"offline\" to PREFIX/status."),
                                  tr("ADDRESS", "value in --help"));
    const QCommandLineOption mqttCa(QStringLiteral("mqtt-ca"),
                                    tr("mqtts: trust the CA certificates in this PEM file instead of the system's."),
                                    tr("FILE", "value in --help"));
    const QCommandLineOption mqttPasswordFile(
        QStringLiteral("mqtt-password-file"),
        tr("The broker password is the first line of this file (readable by you alone). Without it the password "
           "comes from the environment variable ZELVITOR_MQTT_PASSWORD; it is never given on the command line."),
        tr("FILE", "value in --help"));
    const QCommandLineOption mqttDiscovery(QStringLiteral("mqtt-discovery"),
                                           tr("on (the default) or off: publish the Home Assistant discovery "
                                              "config that makes the sensor appear there by itself."),
                                           QStringLiteral("on|off"), QStringLiteral("on"));
    parser.addOptions({mqtt, mqttCa, mqttPasswordFile, mqttDiscovery});

    // HTTP: the live page, the reading and the metrics.
    const QCommandLineOption http(QStringLiteral("http"),
                                  tr("Serve over HTTP a live page of the reading at /, the last reading as JSON "
                                     "at /reading and Prometheus metrics at /metrics, on PORT of 127.0.0.1 or of "
                                     "ADDRESS ([::1] for IPv6, 0.0.0.0 for every network). Port 0 picks a free "
                                     "one. Read-only."),
                                  tr("[ADDRESS:]PORT", "value in --help"));
    parser.addOptions({http});

    // The log and the history.
    const QCommandLineOption log(QStringLiteral("log"),
                                 tr("Append each reading to FILE as a CSV row (time,temperature_c,frame), with a "
                                    "header when the file is new or empty."),
                                 tr("FILE", "value in --help"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    tr("Console: print each reading as its display text (the default), the bare "
                                       "number, the log's CSV row (after its header) or one JSON object a line."),
                                    readingFormatNames().join(u'|'), QStringLiteral("display"));
    const QCommandLineOption count(QStringLiteral("count"),
                                   tr("Console: end with status 0 after N readings."), QStringLiteral("N"));
    const QCommandLineOption history(QStringLiteral("history"),
                                     tr("Window: load an earlier log FILE into the history and show it."),
                                     tr("FILE", "value in --help"));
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
        // The usage line names the program as it is installed, not the path it
        // ran from; its other words may be translated.
        QString text = parser.helpText();
        const QString ranAs = QCoreApplication::arguments().value(0);
        const qsizetype at = ranAs.isEmpty() ? -1 : text.indexOf(ranAs);
        if (at >= 0 && at < text.indexOf(u'\n'))
            text.replace(at, ranAs.size(), QStringLiteral("zelvitor"));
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
    o.reconnect = parser.isSet(reconnect);
    o.listPorts = parser.isSet(listPorts);
    if (parser.isSet(stale)) {
        const double seconds = QLocale::c().toDouble(parser.value(stale), &ok);
        if (!ok || !(seconds >= 0.1 && seconds <= 86400))
            return fail(tr("--stale takes a number of seconds from 0.1 to 86400, not \"%1\".")
                            .arg(parser.value(stale)));
        o.staleMs = qRound64(seconds * 1000);
    }

    // MQTT
    if (parser.isSet(mqtt)) {
        QString error;
        o.mqtt = readMqttSettings(parser.value(mqtt), parser.value(mqttCa), parser.value(mqttPasswordFile),
                                  qgetenv("ZELVITOR_MQTT_PASSWORD"), parser.value(mqttDiscovery), &error);
        if (!o.mqtt)
            return fail(error);
    } else {
        for (const QCommandLineOption* companion : {&mqttCa, &mqttPasswordFile, &mqttDiscovery})
            if (parser.isSet(*companion))
                return fail(tr("--%1 goes with --mqtt ADDRESS.").arg(companion->names().constFirst()));
    }

    // HTTP
    if (parser.isSet(http)) {
        QString error;
        if (!parseHttpAddress(parser.value(http), &error))
            return fail(error);
        o.http = parser.value(http);
    }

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
