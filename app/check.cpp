#include "check.h"

#include "readingtext.h"
#include "session.h"
#include "simsensor.h"
#include "startup.h"
#include "statewords.h"
#include "termination.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTimer>

#include <memory>

namespace zelvitor {

namespace {

class Check {
    Q_DECLARE_TR_FUNCTIONS(Check)
};

} // namespace

int checkStatusOf(ReadingState state)
{
    switch (state) {
    case ReadingState::Ok:
        return kCheckOk;
    case ReadingState::Warning:
        return kCheckWarning;
    case ReadingState::Critical:
        return kCheckCritical;
    case ReadingState::Unknown:
        break;
    }
    return kCheckUnknown;
}

bool asksForCheck(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--"))
            return false;
        if (argument == QLatin1String("--check") || argument.startsWith(QLatin1String("--check=")))
            return true;
    }
    return false;
}

QString checkStatusLine(ReadingState state, const QString& text, const QString& perfdata)
{
    QString said = text.simplified();
    said.replace(u'|', QChar(0x00A6));
    QString line = QStringLiteral("TEMPERATURE %1 - %2").arg(stateLabel(state), said);
    if (!perfdata.isEmpty())
        line += QStringLiteral(" | ") + perfdata;
    return line + u'\n';
}

std::optional<QString> perfdataRange(const AlertRange& range, TemperatureUnit unit)
{
    if (range.inside)
        return std::nullopt;
    QString text;
    if (range.start) {
        const std::optional<Currency> start = toCelsius(*range.start, unit);
        if (!start)
            return std::nullopt;
        text = QString::fromLatin1(shortNumber(*start));
    } else {
        text = QStringLiteral("~");
    }
    text += u':';
    if (range.end) {
        const std::optional<Currency> end = toCelsius(*range.end, unit);
        if (!end)
            return std::nullopt;
        text += QString::fromLatin1(shortNumber(*end));
    }
    return text;
}

QString checkPerfdata(Currency celsius, const Thresholds& thresholds, TemperatureUnit unit)
{
    QString data = QStringLiteral("temperature=") + QString::fromLatin1(plainNumber(celsius));
    if (!thresholds.any())
        return data;
    for (const std::optional<AlertRange>& range : {thresholds.warning, thresholds.critical}) {
        data += u';';
        if (range)
            data += perfdataRange(*range, unit).value_or(QString());
    }
    return data;
}

int runCheck(int argc, char** argv, Options o)
{
    QCoreApplication app(argc, argv);
    describeApplication();
    ignoreBrokenPipe();
    const QString sign = QLocale::system().decimalPoint();

    std::optional<int> status;
    ReadingSession session;
    const auto end = [&](ReadingState state, const QString& text, const QString& perfdata = {}) {
        if (status)
            return;
        status = checkStatusOf(state);
        printTo(stdout, checkStatusLine(state, text, perfdata));
        session.close();
        QCoreApplication::exit(*status);
    };
    // The time allowed runs from the start, opening included.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(int(o.checkTimeoutMs));

    std::unique_ptr<SimulatedSensor> sensor;
    if (o.demo) {
        QString error;
        sensor = makeDemoSensor(o, &error);
        if (!sensor) {
            end(ReadingState::Unknown, error);
            return *status;
        }
    }
    session.setDecimalSign(sign);
    // One reading is judged as it is: it cannot have held for a time.
    Options judged = o;
    judged.thresholds.holdMs = 0;
    applyReadingOptions(session, judged);

    int noFrames = 0;
    QObject::connect(&session, &ReadingSession::noFrame, &session, [&noFrames] { ++noFrames; });
    QObject::connect(&session, &ReadingSession::reading, &session, [&](const Reading& reading) {
        const StateReason& reason = session.stateReason();
        const QString text = reason.state == ReadingState::Ok ? reading.display
                                                               : stateCauseText(reason, session.unit(), sign);
        end(reason.state, text, checkPerfdata(reading.value, o.thresholds, o.unit));
    });
    const auto failure = [&](const SerialError& error) { end(ReadingState::Unknown, serialErrorText(error, {})); };
    QObject::connect(&session, &ReadingSession::failed, &session, failure);
    QObject::connect(&session, &ReadingSession::lost, &session, failure);
    QObject::connect(&deadline, &QTimer::timeout, &session, [&] {
        const QString seconds = QLocale::c().toString(double(o.checkTimeoutMs) / 1000, 'g', 10);
        end(ReadingState::Unknown,
            noFrames == 0 ? Check::tr("no reading from %1 within %2 s").arg(session.portDescription(), seconds)
                          : Check::tr("no reading from %1 within %2 s, only %3 texts that were no frames")
                                .arg(session.portDescription(), seconds)
                                .arg(noFrames));
    });
    QObject::connect(&TerminationSignals::instance(), &TerminationSignals::received, &session,
                     [&] { end(ReadingState::Unknown, Check::tr("ended by a signal before a reading came")); });

    if (!session.open(o.settings, o.port) && !status)
        end(ReadingState::Unknown, Check::tr("cannot open %1").arg(o.port));
    if (status)
        return *status; // said while opening, before the event loop runs
    return app.exec();
}

} // namespace zelvitor
