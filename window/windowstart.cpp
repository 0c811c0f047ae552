#include "windowstart.h"

#include "form1.h"
#include "httpoutput.h"
#include "portmenus.h"
#include "records.h"
#include "simsensor.h"
#include "startup.h"
#include "statewords.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include "desktopnotifications.h"
#endif

#include <cstdlib>
#include <memory>

namespace zelvitor {

namespace {

// Qt ends a program whose window system cannot start with a fatal message
// and an abort; catch that while the application starts and leave with Qt's
// own words and a hint instead.
QtMessageHandler previousHandler = nullptr;
QList<std::pair<QtMsgType, QString>> startupMessages;

// Qt's own message ends with advice to reinstall, which does not help here:
// the display is what is missing. Our advice follows instead.
QString withoutQtAdvice(QString message)
{
    const qsizetype at = message.indexOf(QLatin1String("Reinstalling the application"));
    if (at >= 0)
        message.truncate(at);
    return message.trimmed();
}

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
                                     .arg(withoutQtAdvice(message))));
        std::_Exit(kExitCannotStart);
    }
    startupMessages.append({type, message});
}

} // namespace

QString outputTitle(Outputs::Kind kind, Severity severity)
{
    switch (kind) {
    case Outputs::Kind::Log:
        return FormRecords::tr("Log file");
    case Outputs::Kind::Mqtt:
        return QCoreApplication::translate("App", "MQTT broker");
    case Outputs::Kind::Http:
        if (severity != Severity::Error)
            return QCoreApplication::translate("Form1", "HTTP open to the network");
        return QCoreApplication::translate("Form1", "Cannot serve HTTP");
    case Outputs::Kind::History:
        return ReadingHistory::tr("History");
    }
    return {};
}

void showOutputMessage(Form1& form, Outputs::Kind kind, Severity severity, const QString& message)
{
    // A log loaded into the history is told as the history window tells its own.
    if (form.answering() || kind == Outputs::Kind::History) {
        form.report(outputTitle(kind, severity), message);
        return;
    }
    Form1::Subject subject = Form1::Subject::Log;
    if (kind == Outputs::Kind::Mqtt)
        subject = Form1::Subject::Mqtt;
    else if (kind == Outputs::Kind::Http)
        subject = Form1::Subject::Http;
    form.tell(subject, outputTitle(kind, severity), message, severity != Severity::Info);
}

void startOutputs(Form1& form, Outputs& outputs, FormRecords& records, const Options& o)
{
    form.beginStart();
    if (!o.http.isEmpty())
        serveHttp(form, outputs, o.http);
    if (!o.logPath.isEmpty())
        records.startLog(o.logPath);
#ifndef Q_OS_WIN
    if (!o.historyPath.isEmpty()) {
        // The log file is in the history already (Outputs::startLog).
        if (o.logPath.isEmpty() || QFileInfo(o.historyPath) != QFileInfo(o.logPath))
            records.history.loadLog(o.historyPath);
        records.showHistory(false); // "Open" keeps the focus
    }
#endif
    form.endStart();
#ifdef ZELVITOR_HAVE_MQTT
    outputs.connectMqtt(); // a broker that is down says so later, told as it happens
#endif
}

#ifndef Q_OS_WIN
void notifyTold(Form1& form, std::unique_ptr<DesktopNotifications>& notifications,
                const std::function<void(DesktopNotifications&)>& made)
{
    QObject::connect(&form, &Form1::told, &form,
                     [&notifications, made](const QString& title, const QString& message, bool problem) {
                         if (!notifications) {
                             notifications = std::make_unique<DesktopNotifications>();
                             if (made)
                                 made(*notifications);
                         }
                         notifications->notify(title, message,
                                               problem ? DesktopNotifications::Urgency::Normal
                                                       : DesktopNotifications::Urgency::Low);
                     });
}
#endif

int runWindow(int argc, char** argv, Options o)
{
#ifdef Q_OS_WIN
    // The program is a console program, so that --console, --help and the
    // messages reach the console it was typed in. Started from the desktop,
    // the system made a console for it alone: that empty one goes.
    DWORD processes[2];
    if (::GetConsoleProcessList(processes, 2) == 1
        && ::GetFileType(::GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR)
        ::FreeConsole();
#endif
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
    applyReadingOptions(form.session, o);
    if (const auto due = calibrationDueText(o.calibration, QDate::currentDate()))
        printTo(stderr, QStringLiteral("zelvitor: %1\n").arg(*due));
    addReconnectAction(form);
    form.Text1->setText(o.settings);
    form.Text2->setText(o.port);
    QObject::connect(&TerminationSignals::instance(), &TerminationSignals::received, &form, [&form] { form.close(); });

#ifndef Q_OS_WIN
    // Each change of state (with thresholds) and each thing the window tells
    // by itself is a desktop notification.
    std::unique_ptr<DesktopNotifications> notifications;
    const auto sayUnavailable = [](DesktopNotifications& n) {
        QObject::connect(&n, &DesktopNotifications::unavailable, [](const QString& why) {
            printTo(stderr, QStringLiteral("zelvitor: %1\n")
                                .arg(QCoreApplication::translate("App", "desktop notifications cannot be shown: %1")
                                         .arg(why)));
        });
    };
    if (form.session.hasThresholds()) {
        notifications = std::make_unique<DesktopNotifications>();
        sayUnavailable(*notifications);
        notifyStateChanges(form, *notifications);
    }
    notifyTold(form, notifications, sayUnavailable);
#endif

    bool started = false;
    Outputs outputs(form.session, [&](Outputs::Kind kind, Severity severity, const QString& message) {
        // Before the window is up, a set-up that fails ends the program.
        if (!started)
            printTo(stderr, QStringLiteral("zelvitor: %1\n").arg(message));
        else
            showOutputMessage(form, kind, severity, message);
    });
#ifdef ZELVITOR_HAVE_MQTT
    if (o.mqtt && !outputs.addMqtt(std::move(*o.mqtt)))
        return kExitCannotStart;
#endif
    auto* records = new FormRecords(form, outputs); // the log and the history
    form.Form_Load();
    form.show();
    started = true;
    // After the window, so that what goes wrong has a window to be told in.
    startOutputs(form, outputs, *records, o);
    return app.exec();
}

} // namespace zelvitor
