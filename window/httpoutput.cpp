#include "httpoutput.h"

#include "console.h"
#include "form1.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>

namespace zelvitor {

std::unique_ptr<HttpServer> serveHttp(Form1& form, const QString& addressText)
{
    QString error;
    std::unique_ptr<HttpServer> server = startHttpServer(form.session, addressText, &error);
    if (!server) {
        form.report(QCoreApplication::translate("Form1", "Cannot serve HTTP"), error);
        return nullptr;
    }
    const QUrl url = server->url();
    auto* open = new QAction(
        QCoreApplication::translate("Form1", "Open the Live Page (%1)").arg(url.toString()), &form);
    open->setObjectName(QStringLiteral("openLivePage"));
    QObject::connect(open, &QAction::triggered, &form, [url] { QDesktopServices::openUrl(url); });
    form.addReadingAction(open);
    return server;
}

std::unique_ptr<HttpServer> serveHttp(ConsoleSession& console, const QString& addressText)
{
    QString error;
    std::unique_ptr<HttpServer> server = startHttpServer(console.session, addressText, &error);
    if (!server) {
        console.report(error);
        return nullptr;
    }
    const QString url = server->url().toString();
    if (server->isLoopbackOnly())
        console.report(QCoreApplication::translate("ConsoleSession", "live page at %1, metrics at %2metrics.")
                           .arg(url, url));
    else
        console.report(QCoreApplication::translate("ConsoleSession",
                                                   "live page at %1, metrics at %2metrics (listening on %3).")
                           .arg(url, url, server->listeningOn()));
    return server;
}

} // namespace zelvitor
