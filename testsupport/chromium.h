// Headless Chromium for the tests of the live page, driven over the DevTools
// protocol on a pipe (--remote-debugging-pipe: JSON messages ended by NUL on
// file descriptors 3 and 4), so that no WebSocket library is needed. Uses
// QtCore only; the Qt event loop keeps running while it waits.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

namespace zelvitor::testsupport {

class HeadlessChromium {
public:
    HeadlessChromium();
    // Closes the browser; ends its process by its id if it does not go.
    ~HeadlessChromium();

    // Starts the browser with a fresh profile; false with the reason in error().
    bool start(int timeoutMs = 30000);
    // The Accept-Language the pages opened after this send, e.g. "cs"; by
    // default the browser's own.
    void setAcceptLanguage(const QString& field) { acceptLanguage_ = field; }
    // Opens a page of the given size and loads the URL.
    bool open(const QUrl& url, int width = 800, int height = 600, bool mobile = false, int timeoutMs = 30000);
    // Closes the page opened last, and its connections with it.
    void closePage();
    // A DevTools command to the page, e.g. "Accessibility.getFullAXTree";
    // its result, or an empty object with error() set.
    QJsonObject command(const QString& method, const QJsonObject& params = {}, int timeoutMs = 10000);
    // A key pressed and let go in the page, as the keyboard does it: "Tab",
    // "Enter", " " (space); `shift` held for Shift+Tab.
    bool pressKey(const QString& key, bool shift = false);
    // Evaluates a JavaScript expression in the page; its value, or undefined
    // with error() set when it cannot.
    QJsonValue evaluate(const QString& expression, int timeoutMs = 10000);
    // Waits until the expression is true in the page.
    bool waitUntil(const QString& expression, int timeoutMs);
    // The page as PNG, at the given size.
    QByteArray screenshot(int width, int height, bool mobile);

    // What the page reported as errors: console errors, uncaught exceptions,
    // blocked content (Content-Security-Policy), resources that failed to load.
    QStringList pageErrors() const { return pageErrors_; }
    QString error() const { return error_; }

private:
    QJsonObject call(const QString& method, const QJsonObject& params = {}, int timeoutMs = 10000);
    bool readMessages(int waitMs);
    void handleEvent(const QJsonObject& message);

    QProcess process_;
    QTemporaryDir profile_;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    int nextId_ = 1;
    QByteArray buffer_;
    QList<QJsonObject> replies_;
    QString session_;
    QString target_;
    QStringList pageErrors_;
    QString error_;
    QString acceptLanguage_;
};

} // namespace zelvitor::testsupport
