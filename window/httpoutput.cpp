#include "httpoutput.h"

#include "form1.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>

namespace zelvitor {

HttpServer* serveHttp(Form1& form, Outputs& outputs, const QString& addressText)
{
    HttpServer* server = outputs.serveHttp(addressText);
    if (!server)
        return nullptr;
    const QUrl url = server->url();
    auto* open = new QAction(
        QCoreApplication::translate("Form1", "Open the Live Page (%1)").arg(url.toString()), &form);
    open->setObjectName(QStringLiteral("openLivePage"));
    QObject::connect(open, &QAction::triggered, &form, [url] { QDesktopServices::openUrl(url); });
    form.addReadingAction(open);
    return server;
}

} // namespace zelvitor
