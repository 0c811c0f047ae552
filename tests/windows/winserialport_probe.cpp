// Opens one COM port with WinSerialPort for a while and says, a line each,
// what happened: the open, each setting applied, each chunk read (with the
// time it came, in milliseconds since the epoch, so that a writer on the other
// end can tell how long it took), each errorOccurred(), and how long closing
// took. Meant for Windows and Wine.
//
//   winserialport_probe PORT [SETTINGS] [--then SETTINGS] [--seconds N]
//                       [--before-open] [--quiet]
//
// SETTINGS is "baud,parity,data bits,stop bits" such as "9600,n,8,1" (parity
// n, e, o, m or s; stop bits 1, 1.5 or 2). They are applied one by one after
// opening, then the port is cleared, as the communications control does;
// with --before-open they are set before opening instead. --then applies
// other settings the same way once the port is open, as when the user
// changes them (or the control goes back to the settings before a refusal).
// --quiet prints no chunk, only the count of bytes at the end.
#include "winserialport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <optional>

using zelvitor::WinSerialPort;

namespace {

void say(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString escaped(const QByteArray& bytes)
{
    QString text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\r')
            text += QLatin1String("\\r");
        else if (byte == '\n')
            text += QLatin1String("\\n");
        else if (byte == '\\')
            text += QLatin1String("\\\\");
        else if (byte >= 0x20 && byte < 0x7f)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return text;
}

struct Settings {
    qint32 baud = 9600;
    WinSerialPort::Parity parity = WinSerialPort::NoParity;
    WinSerialPort::DataBits dataBits = WinSerialPort::Data8;
    WinSerialPort::StopBits stopBits = WinSerialPort::OneStop;
};

std::optional<Settings> parseSettings(const QString& text)
{
    const QStringList fields = text.split(QLatin1Char(','));
    if (fields.size() != 4)
        return std::nullopt;
    Settings s;
    bool ok = false;
    s.baud = fields[0].trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    const QString parity = fields[1].trimmed().toLower();
    if (parity == u"n")
        s.parity = WinSerialPort::NoParity;
    else if (parity == u"e")
        s.parity = WinSerialPort::EvenParity;
    else if (parity == u"o")
        s.parity = WinSerialPort::OddParity;
    else if (parity == u"m")
        s.parity = WinSerialPort::MarkParity;
    else if (parity == u"s")
        s.parity = WinSerialPort::SpaceParity;
    else
        return std::nullopt;
    const int data = fields[2].trimmed().toInt(&ok);
    if (!ok || data < 5 || data > 8)
        return std::nullopt;
    s.dataBits = WinSerialPort::DataBits(data);
    const QString stop = fields[3].trimmed();
    if (stop == u"1")
        s.stopBits = WinSerialPort::OneStop;
    else if (stop == u"1.5")
        s.stopBits = WinSerialPort::OneAndHalfStop;
    else if (stop == u"2")
        s.stopBits = WinSerialPort::TwoStop;
    else
        return std::nullopt;
    return s;
}

// Applies each setting and says how it went.
void apply(WinSerialPort& port, const Settings& s)
{
    const auto report = [&port](const QString& what, bool ok) {
        say(ok ? QStringLiteral("set %1: ok").arg(what)
               : QStringLiteral("set %1: refused, error %2: %3").arg(what).arg(int(port.error())).arg(port.errorString()));
    };
    report(QStringLiteral("baud %1").arg(s.baud), port.setBaudRate(s.baud));
    report(QStringLiteral("parity %1").arg(int(s.parity)), port.setParity(s.parity));
    report(QStringLiteral("data bits %1").arg(int(s.dataBits)), port.setDataBits(s.dataBits));
    report(QStringLiteral("stop bits %1").arg(int(s.stopBits)), port.setStopBits(s.stopBits));
    report(QStringLiteral("flow control none"), port.setFlowControl(WinSerialPort::NoFlowControl));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("port"), QStringLiteral("COM5, or \\\\.\\COM5"));
    parser.addPositionalArgument(QStringLiteral("settings"), QStringLiteral("9600,n,8,1"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("How long to stay open."),
        QStringLiteral("N"), QStringLiteral("10"));
    const QCommandLineOption beforeOption(QStringLiteral("before-open"), QStringLiteral("Set before opening."));
    const QCommandLineOption thenOption(QStringLiteral("then"), QStringLiteral("Settings to apply next."),
        QStringLiteral("SETTINGS"));
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QStringLiteral("Only count the bytes."));
    parser.addOptions({secondsOption, beforeOption, thenOption, quietOption});
    parser.addHelpOption();
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    if (args.isEmpty() || args.size() > 2) {
        std::fprintf(stderr, "usage: winserialport_probe PORT [SETTINGS] [--then SETTINGS] [--seconds N] [--before-open] [--quiet]\n");
        return 2;
    }
    const std::optional<Settings> settings = parseSettings(args.value(1, QStringLiteral("9600,n,8,1")));
    const std::optional<Settings> then =
        parser.isSet(thenOption) ? parseSettings(parser.value(thenOption)) : std::optional<Settings>();
    if (!settings || (parser.isSet(thenOption) && !then)) {
        std::fprintf(stderr, "bad settings\n");
        return 2;
    }
    const bool quiet = parser.isSet(quietOption);

    WinSerialPort port;
    qint64 total = 0;
    QObject::connect(&port, &WinSerialPort::errorOccurred, [&port](WinSerialPort::SerialPortError error) {
        say(QStringLiteral("error %1: %2 (open %3)")
                .arg(int(error))
                .arg(port.errorString())
                .arg(port.isOpen() ? QStringLiteral("yes") : QStringLiteral("no")));
    });
    QObject::connect(&port, &WinSerialPort::readyRead, [&] {
        const QByteArray bytes = port.readAll();
        total += bytes.size();
        if (!quiet)
            say(QStringLiteral("read %1 at %2: %3")
                    .arg(bytes.size())
                    .arg(QDateTime::currentMSecsSinceEpoch())
                    .arg(escaped(bytes)));
    });

    port.setPortName(args[0]);
    if (parser.isSet(beforeOption))
        apply(port, *settings);
    QElapsedTimer clock;
    clock.start();
    if (!port.open(QIODevice::ReadWrite)) {
        say(QStringLiteral("open %1: failed, error %2: %3").arg(args[0]).arg(int(port.error())).arg(port.errorString()));
        return 1;
    }
    say(QStringLiteral("open %1: ok in %2 ms").arg(args[0]).arg(clock.elapsed()));
    if (!parser.isSet(beforeOption))
        apply(port, *settings);
    if (then) {
        say(QStringLiteral("then"));
        apply(port, *then);
    }
    say(QStringLiteral("clear: %1").arg(port.clear(WinSerialPort::AllDirections) ? QStringLiteral("ok")
                                                                                   : port.errorString()));
    say(QStringLiteral("listening"));

    QTimer::singleShot(int(parser.value(secondsOption).toDouble() * 1000), [&] {
        clock.restart();
        port.close();
        say(QStringLiteral("closed in %1 ms, %2 bytes read").arg(clock.elapsed()).arg(total));
        app.quit();
    });
    return app.exec();
}
