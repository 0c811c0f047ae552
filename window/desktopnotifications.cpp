#include "desktopnotifications.h"

#include "form1.h"
#include "readingstate.h"
#include "session.h"
#include "statewords.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>

namespace zelvitor {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage callOf(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

} // namespace

DesktopNotifications::DesktopNotifications(QObject* parent)
    : DesktopNotifications(QDBusConnection::sessionBus(), parent)
{
}

DesktopNotifications::DesktopNotifications(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , bus_(bus)
{
    // Whether the body may hold markup; asked once, which also tells at the
    // start when there is no service at all.
    send(callOf(QStringLiteral("GetCapabilities")), [this](const QDBusMessage& answer) {
        bodyMarkup_ = answer.arguments().value(0).toStringList().contains(QStringLiteral("body-markup"));
    });
}

void DesktopNotifications::notify(const QString& summary, const QString& body, Urgency urgency)
{
    QDBusMessage call = callOf(QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(uchar(urgency))},
        {QStringLiteral("desktop-entry"), QStringLiteral("zelvitor")},
    };
    call << QStringLiteral("Zelvitor") << uint(0) << QStringLiteral("zelvitor") << summary
         << (bodyMarkup_ ? body.toHtmlEscaped() : body) << QStringList() << hints << int(-1);
    send(call, [this](const QDBusMessage& answer) { emit shown(answer.arguments().value(0).toUInt()); });
}

void DesktopNotifications::send(const QDBusMessage& call, const std::function<void(const QDBusMessage&)>& answered)
{
    if (!bus_.isConnected()) {
        failed(bus_.lastError().isValid() ? bus_.lastError().message() : tr("no session bus"));
        return;
    }
    ++pending_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, answered](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        --pending_;
        const QDBusMessage answer = w->reply();
        if (answer.type() == QDBusMessage::ErrorMessage) {
            failed(answer.errorMessage().isEmpty() ? answer.errorName() : answer.errorMessage());
            return;
        }
        told_ = false;
        answered(answer);
    });
}

void DesktopNotifications::failed(const QString& why)
{
    if (told_)
        return;
    told_ = true;
    emit unavailable(why);
}

StateNotice stateNotice(const StateReason& reason, const ReadingSession& session)
{
    StateNotice notice;
    notice.summary = stateLabel(reason.state);
    if (reason.value)
        notice.summary = QCoreApplication::translate("DesktopNotifications", "%1: %2")
                             .arg(notice.summary, degreesText(*reason.value, session.unit(), session.decimalSign()));
    notice.body = stateChangeText(reason, session.unit(), session.decimalSign()) + u'\n' + session.portDescription();
    notice.urgency = reason.state == ReadingState::Critical ? DesktopNotifications::Urgency::Critical
                                                            : DesktopNotifications::Urgency::Normal;
    return notice;
}

void notifyStateChanges(Form1& form, DesktopNotifications& notifications)
{
    QObject::connect(&form, &Form1::judgedStateChanged, &notifications, [&form, &notifications](const StateReason& r) {
        const StateNotice notice = stateNotice(r, form.session);
        notifications.notify(notice.summary, notice.body, notice.urgency);
    });
}

} // namespace zelvitor
