#include "options.h"

#include "burst.h"
#include "commcontrol.h"
#include "consolesession.h"
#include "httpserver.h"
#include "portlink.h"
#include "readingtext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLocale>

namespace zelvitor {

namespace {

// The texts of the command line, in the translations' context "Options".
class OptionsReader {
    Q_DECLARE_TR_FUNCTIONS(Options)
public:
    static CommandLine read(const QStringList& arguments);
    static QString exitStatusHelp();
    static QString checkStatusHelp();
};

QString rangeProblemText(const QString& option, const QString& text, RangeProblem problem)
{
    QString why;
    switch (problem) {
    case RangeProblem::None:
    case RangeProblem::Empty:
        why = OptionsReader::tr("it is empty");
        break;
    case RangeProblem::BadStart:
        why = OptionsReader::tr("its start is no number (use ~ for minus infinity)");
        break;
    case RangeProblem::BadEnd:
        why = OptionsReader::tr("its end is no number");
        break;
    case RangeProblem::StartAfterEnd:
        why = OptionsReader::tr("its start is above its end");
        break;
    case RangeProblem::TooManyColons:
        why = OptionsReader::tr("it has more than one colon");
        break;
    }
    return OptionsReader::tr("--%1 takes a range [@]START:END such as ~:28 or 36.5:37.5; \"%2\" is none: %3.")
        .arg(option, text, why);
}

QString pointText(const std::optional<CalibrationPoint>& point)
{
    if (!point)
        return {};
    return QStringLiteral("%1=%2").arg(QString::fromLatin1(shortNumber(point->raw)),
                                       QString::fromLatin1(shortNumber(point->truth)));
}

QString calibrationProblemText(const CalibrationText& read, const QString& source, bool isFile)
{
    const QString start = !isFile ? source
                          : read.line > 0 ? OptionsReader::tr("The calibration file %1, line %2").arg(source).arg(read.line)
                                          : OptionsReader::tr("The calibration file %1").arg(source);
    switch (read.problem) {
    case CalibrationText::Problem::None:
        break;
    case CalibrationText::Problem::BadPair:
        return isFile ? OptionsReader::tr("%1: \"%2\" is no pair \"RAW TRUE\".")
                            .arg(start, read.text)
                      : OptionsReader::tr("%1 takes pairs RAW=TRUE separated by commas; \"%2\" is none.")
                            .arg(start, read.text);
    case CalibrationText::Problem::BadNumber:
        return OptionsReader::tr("%1: \"%2\" is no number of degrees such as -18.5 (at most four decimals, a "
                                 "point as the decimal sign).")
            .arg(start, read.text);
    case CalibrationText::Problem::BadDate:
        return OptionsReader::tr("%1: \"%2\" needs a date YYYY-MM-DD.").arg(start, read.text);
    case CalibrationText::Problem::RepeatedDate:
        return OptionsReader::tr("%1: \"%2\" is given twice.").arg(start, read.text);
    case CalibrationText::Problem::Unreadable:
        return OptionsReader::tr("Cannot read the calibration file %1: %2.").arg(source, read.text);
    case CalibrationText::Problem::Points:
        switch (read.points.problem) {
        case Calibration::Problem::None:
        case Calibration::Problem::NoPoints:
            return OptionsReader::tr("%1 gives no calibration pair.").arg(start);
        case Calibration::Problem::SameRawOtherTruth:
            return OptionsReader::tr("%1: %2 and %3 give the same raw reading two true temperatures.")
                .arg(start, pointText(read.points.first), pointText(read.points.second));
        case Calibration::Problem::NotRising:
            return OptionsReader::tr("%1: %2 and %3 make the correction fall where the reading rises; the true "
                                     "temperatures must rise with the raw ones.")
                .arg(start, pointText(read.points.first), pointText(read.points.second));
        }
    }
    return OptionsReader::tr("%1 is no calibration.").arg(start);
}

QString OptionsReader::exitStatusHelp()
{
    return tr("Exit status:\n"
              "  0  ended by Ctrl+C, SIGTERM or SIGHUP, after --count readings, or the reader\n"
              "     of the output went away\n"
              "  1  a bad option or setting, a port that cannot be opened, an HTTP port that\n"
              "     cannot be listened on (console), or no display\n"
              "  2  the port went away while reading (console, without --reconnect)\n"
              "  3  a reading could not be written to standard output (console)\n"
              "  4  readings could not be logged: some never reached the --log file\n"
              "     (console; 2 and 3 come first)");
}

QString OptionsReader::checkStatusHelp()
{
    return tr("With --check, as monitoring plugins:\n"
              "  0  OK, 1  WARNING, 2  CRITICAL: the state of the reading\n"
              "  3  UNKNOWN: no reading within --timeout, a port that cannot be opened,\n"
              "     or a bad option");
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
           "Without --console it opens a window; type the settings and the port there\n"
           "and press Open."));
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
#ifdef Q_OS_WIN
    const QCommandLineOption port(QStringLiteral("port"),
                                  tr("Port number (5 is COM5), a port name such as COM5, or a network port "
                                     "tcp://HOST:PORT (raw) or rfc2217://HOST:PORT (default %1).")
                                      .arg(kDefaultPortText),
                                  tr("TEXT", "value in --help"), kDefaultPortText);
#else
    const QCommandLineOption port(QStringLiteral("port"),
                                  tr("Port number (1 is the first serial port), a device path such as "
                                     "/dev/ttyUSB0, or a network port tcp://HOST:PORT (raw) or "
                                     "rfc2217://HOST:PORT (default %1).")
                                      .arg(kDefaultPortText),
                                  tr("TEXT", "value in --help"), kDefaultPortText);
#endif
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
#ifdef Q_OS_UNIX
    parser.addOptions({help, version, console, settings, port, gap, demo, strict, verbose});
#else
    // The simulated sensor sits behind a pseudo-terminal: Unix only.
    parser.addOptions({help, version, console, settings, port, gap, strict, verbose});
#endif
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

    // Correcting, showing and judging the readings.
    const QCommandLineOption offset(QStringLiteral("offset"),
                                    tr("Calibration: add DEGREES (Celsius, may be negative) to every reading."),
                                    tr("DEGREES", "value in --help"));
    const QCommandLineOption calibrate(
        QStringLiteral("calibrate"),
        tr("Calibration: pairs of what the sensor said and the true temperature, in Celsius. One pair is an "
           "offset; more make a straight line between neighbouring pairs, continued beyond the outermost ones."),
        QStringLiteral("RAW=TRUE[,RAW=TRUE...]"));
    const QCommandLineOption calibrationFile(
        QStringLiteral("calibration"),
        tr("Calibration: read the pairs from FILE, one \"RAW TRUE\" pair a line, # comments, and optional "
           "\"date YYYY-MM-DD\" and \"due YYYY-MM-DD\" lines."),
        tr("FILE", "value in --help"));
    const QCommandLineOption unit(QStringLiteral("unit"),
                                  tr("Show readings in C (Celsius, the default), F (Fahrenheit) or K (Kelvin). "
                                     "The log, MQTT, JSON and the metrics stay in Celsius."),
                                  QStringLiteral("C|F|K"), QStringLiteral("C"));
    const QCommandLineOption warning(
        QStringLiteral("warning"),
        tr("Warn when a reading is outside RANGE, in the unit shown: [@]START:END, where ~ is minus infinity, an "
           "empty END plus infinity, 10 means 0:10, and @ warns inside the range instead. Examples: ~:28 (above "
           "28), 36.5:37.5."),
        tr("RANGE", "value in --help"));
    const QCommandLineOption critical(QStringLiteral("critical"),
                                      tr("The same for the critical state, e.g. ~:32."), tr("RANGE", "value in --help"));
    const QCommandLineOption hysteresis(
        QStringLiteral("hysteresis"),
        tr("Leave a warning or critical state only when the reading is this many degrees back within its range "
           "(default %1).")
            .arg(QString::fromLatin1(shortNumber(kDefaultHysteresis))),
        tr("DEGREES", "value in --help"));
    const QCommandLineOption holdFor(QStringLiteral("for"),
                                     tr("Enter a worse state only after the readings have been there this many "
                                        "seconds (default 0). Not with --check: one reading cannot hold."),
                                     tr("SECONDS", "value in --help"));
    const QCommandLineOption plausible(
        QStringLiteral("range"),
        tr("Readings the sensor can give, in Celsius, both ends included: a frame whose reading is outside "
           "MIN:MAX (before the calibration) is no reading. No range by default."),
        QStringLiteral("MIN:MAX"));
    const QCommandLineOption check(
        QStringLiteral("check"),
        tr("Monitoring check: take one reading, judge it by --warning and --critical (--for is ignored), print "
           "one status line with performance data in Celsius, and end with 0 OK, 1 WARNING, 2 CRITICAL or 3 "
           "UNKNOWN (no reading in time, a port that cannot be opened, a bad option)."));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     tr("--check: give up with UNKNOWN after this many seconds (default 10)."),
                                     tr("SECONDS", "value in --help"));
    const QCommandLineOption execOnChange(
        QStringLiteral("exec-on-change"),
        tr("Console: run PROGRAM (no shell, no arguments) on each change of state, with ZELVITOR_STATE, "
           "ZELVITOR_PREVIOUS_STATE, ZELVITOR_TEMPERATURE_C, ZELVITOR_THRESHOLD, ZELVITOR_PORT and ZELVITOR_TIME "
           "in its environment. One runs at a time, the next changes wait; it may run 10 seconds, then it is "
           "killed; its output is discarded."),
        tr("PROGRAM", "value in --help"));
    parser.addOptions({offset, calibrate, calibrationFile, unit, warning, critical, hysteresis, holdFor, plausible, check,
                       timeout, execOnChange});

#ifdef ZELVITOR_HAVE_MQTT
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
        tr("The broker password is the first line of this file (readable by you alone: chmod 600). Without it "
           "the password comes from the systemd credential mqtt-password (LoadCredential=), else from the "
           "environment variable ZELVITOR_MQTT_PASSWORD; it is never given on the command line."),
        tr("FILE", "value in --help"));
    const QCommandLineOption mqttDiscovery(QStringLiteral("mqtt-discovery"),
                                           tr("on (the default) or off: publish the Home Assistant discovery "
                                              "config that makes the sensor appear there by itself."),
                                           QStringLiteral("on|off"), QStringLiteral("on"));
    const QCommandLineOption sensorId(
        QStringLiteral("sensor-id"),
        tr("The sensor's unique id in Home Assistant (letters, digits, _ and -), the same whatever port is read. "
           "Without it: zelvitor_ and the USB serial number, or else the prefix and the port."),
        tr("ID", "value in --help"));
    const QCommandLineOption name(QStringLiteral("name"),
                                  tr("The name Home Assistant shows for the sensor's device, instead of "
                                     "\"Zelvitor\" and the port."),
                                  tr("TEXT", "value in --help"));
    parser.addOptions({mqtt, mqttCa, mqttPasswordFile, mqttDiscovery, sensorId, name});
#endif

    // HTTP: the live page, the reading and the metrics.
    const QCommandLineOption http(QStringLiteral("http"),
                                  tr("Serve over HTTP a live page of the reading at /, the last reading as JSON "
                                     "at /reading, Prometheus metrics at /metrics and the history of the readings "
                                     "at /history (at most a week at one reading a second, about 10 MB of memory; "
                                     "with --log, what FILE already holds is loaded into it), on PORT of 127.0.0.1 "
                                     "or of ADDRESS ([::1] for IPv6, 0.0.0.0 for every network). Port 0 picks a "
                                     "free one. Read-only."),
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
    parser.addOptions({log, format, count});
#ifndef Q_OS_WIN
    // Windows has no history window.
    parser.addOption(history);
#endif

    CommandLine result;
    const auto fail = [&](const QString& message) {
        result.action = CommandLine::Action::Error;
        result.text = message;
        return result;
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText() + tr(" Run \"zelvitor --help\" for the options."));
    {
        // An option given twice would keep only its last value without a
        // word (--log a --log b): none is repeatable, so that is a mistake.
        QStringList seen;
        for (QString name : parser.optionNames()) {
            if (name == QLatin1String("h"))
                name = QStringLiteral("help");
            else if (name == QLatin1String("v"))
                name = QStringLiteral("version");
            if (seen.contains(name))
                return fail(tr("--%1 is given more than once; give it once.").arg(name));
            seen << name;
        }
    }
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::Help;
        // The usage line names the program as it is installed, not the path it
        // ran from; its other words may be translated.
        QString text = parser.helpText();
        const QString ranAs = QCoreApplication::arguments().value(0);
        const qsizetype at = ranAs.isEmpty() ? -1 : text.indexOf(ranAs);
        if (at >= 0 && at < text.indexOf(u'\n'))
            text.replace(at, ranAs.size(), QStringLiteral("zelvitor"));
        result.text = text + QLatin1Char('\n') + exitStatusHelp() + QStringLiteral("\n\n") + checkStatusHelp()
            + QLatin1Char('\n');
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
#ifdef Q_OS_UNIX
    o.demo = parser.isSet(demo);
#endif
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

    // Correcting, showing and judging the readings.
    {
        const std::optional<TemperatureUnit> chosen = unitFromName(parser.value(unit));
        if (!chosen)
            return fail(tr("--unit takes C, F or K, not \"%1\".").arg(parser.value(unit)));
        o.unit = *chosen;
    }
    const int calibrations = int(parser.isSet(offset)) + int(parser.isSet(calibrate)) + int(parser.isSet(calibrationFile));
    if (calibrations > 1)
        return fail(tr("--offset, --calibrate and --calibration each give the whole calibration; give one of them."));
    if (calibrations == 1) {
        CalibrationText read;
        QString source;
        if (parser.isSet(offset)) {
            source = QStringLiteral("--offset");
            read = calibrationFromOffset(parser.value(offset));
        } else if (parser.isSet(calibrate)) {
            source = QStringLiteral("--calibrate");
            read = calibrationFromPairs(parser.value(calibrate));
        } else {
            source = parser.value(calibrationFile);
            QFile file(source);
            if (!file.open(QIODevice::ReadOnly)) {
                read.problem = CalibrationText::Problem::Unreadable;
                read.text = file.errorString();
            } else {
                // A calibration is a few lines; a huge file is no calibration.
                const QByteArray content = file.read(1 << 20);
                if (!file.atEnd())
                    return fail(tr("The calibration file %1 is larger than a calibration can be (1 MiB).").arg(source));
                read = calibrationFromFileText(QString::fromUtf8(content));
            }
        }
        if (!read.calibration)
            return fail(calibrationProblemText(read, source, parser.isSet(calibrationFile)));
        o.calibration = *read.calibration;
        o.calibration.source = source;
    }
    for (const auto& [option, slot] : {std::pair {&warning, &o.thresholds.warning},
                                       std::pair {&critical, &o.thresholds.critical}}) {
        if (!parser.isSet(*option))
            continue;
        const RangeParse parsed = parseAlertRange(parser.value(*option));
        if (!parsed.range)
            return fail(rangeProblemText(option->names().constFirst(), parser.value(*option), parsed.problem));
        *slot = parsed.range;
    }
    if (parser.isSet(plausible)) {
        o.plausible = parsePlausibleRange(parser.value(plausible));
        if (!o.plausible)
            return fail(tr("--range takes MIN:MAX in degrees Celsius with MIN at most MAX, such as -40:125, not \"%1\".")
                            .arg(parser.value(plausible)));
    }
    o.thresholds.hysteresis = kDefaultHysteresis;
    if (parser.isSet(hysteresis)) {
        const std::optional<Currency> degrees = parseExactNumber(parser.value(hysteresis));
        if (!degrees || degrees->tenThousandths() < 0 || degrees->tenThousandths() > 100 * Currency::kScale)
            return fail(tr("--hysteresis takes a number of degrees from 0 to 100, such as 0.5, not \"%1\".")
                            .arg(parser.value(hysteresis)));
        o.thresholds.hysteresis = *degrees;
    }
    const auto seconds = [&](const QCommandLineOption& option, double least, double most, qint64* ms) {
        const double value = QLocale::c().toDouble(parser.value(option), &ok);
        if (!ok || !(value >= least && value <= most))
            return false;
        *ms = qRound64(value * 1000);
        return true;
    };
    if (parser.isSet(holdFor) && !seconds(holdFor, 0, 86400, &o.thresholds.holdMs))
        return fail(tr("--for takes a number of seconds from 0 to 86400, not \"%1\".").arg(parser.value(holdFor)));
    if (!o.thresholds.any()) {
        for (const QCommandLineOption* needsRange : {&hysteresis, &holdFor})
            if (parser.isSet(*needsRange))
                return fail(tr("--%1 goes with --warning or --critical.").arg(needsRange->names().constFirst()));
    }
    if (o.thresholds.any() && !parser.isSet(stale))
        o.staleMs = kDefaultJudgedStaleMs;
    o.check = parser.isSet(check);
    if (parser.isSet(timeout)) {
        if (!o.check)
            return fail(tr("--timeout goes with --check."));
        if (!seconds(timeout, 1, 3600, &o.checkTimeoutMs))
            return fail(tr("--timeout takes a number of seconds from 1 to 3600, not \"%1\".").arg(parser.value(timeout)));
    }
    o.execOnChange = parser.value(execOnChange);
    if (parser.isSet(execOnChange)) {
        if (o.execOnChange.isEmpty())
            return fail(tr("--exec-on-change takes the path of a program."));
        if (!o.console)
            return fail(tr("--exec-on-change is for the console; add --console."));
    }

#ifdef ZELVITOR_HAVE_MQTT
    // MQTT
    if (parser.isSet(mqtt)) {
        QString error;
        o.mqtt = readMqttSettings(parser.value(mqtt), parser.value(mqttCa), parser.value(mqttPasswordFile),
                                  qEnvironmentVariable("CREDENTIALS_DIRECTORY"), qgetenv("ZELVITOR_MQTT_PASSWORD"),
                                  parser.value(mqttDiscovery), &error);
        if (!o.mqtt)
            return fail(error);
        if (parser.isSet(sensorId)) {
            const QString id = parser.value(sensorId);
            if (!isValidSensorId(id))
                return fail(tr("--sensor-id takes 1 to %1 letters, digits, _ and - (Home Assistant takes no "
                               "others), not \"%2\".")
                                .arg(kMaxSensorIdLength)
                                .arg(id));
            o.mqtt->sensorNaming.id = id;
        }
        if (parser.isSet(name)) {
            o.mqtt->sensorNaming.name = parser.value(name).trimmed();
            if (o.mqtt->sensorNaming.name.isEmpty())
                return fail(tr("--name takes the name Home Assistant shows, not an empty text."));
        }
    } else {
        for (const QCommandLineOption* companion : {&mqttCa, &mqttPasswordFile, &mqttDiscovery, &sensorId, &name})
            if (parser.isSet(*companion))
                return fail(tr("--%1 goes with --mqtt ADDRESS.").arg(companion->names().constFirst()));
    }
#endif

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

    if (!o.console && (parser.isSet(format) || parser.isSet(count)))
        return fail(tr("--format and --count are for the console; add --console."));
#ifndef Q_OS_WIN
    o.historyPath = parser.value(history);
    if (o.console && parser.isSet(history))
        return fail(tr("--history opens the history window; it does not go with --console."));
#endif
    if (o.check) {
        // A check takes one reading and ends: nothing to log, publish or serve.
        for (const QCommandLineOption* other : {&console, &log,
#ifdef ZELVITOR_HAVE_MQTT
                                                &mqtt,
#endif
                                                &http,
#ifndef Q_OS_WIN
                                                &history,
#endif
                                                &format, &count, &reconnect, &execOnChange, &listPorts})
            if (parser.isSet(*other))
                return fail(tr("--check takes one reading and ends; --%1 does not go with it.")
                                .arg(other->names().constFirst()));
    }
    return result;
}

} // namespace zelvitor
