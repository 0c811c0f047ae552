/*
 * Drives a headless Chromium child process over two pipes that carry NUL-terminated JSON DevTools
 * messages. start() launches the browser and checks that it answers, and open() creates a page
 * target, attaches a flattened session and navigates it. Every command goes through call(), which
 * writes one message with a fresh id and then pumps readMessages() until the reply with that id
 * turns up. Replies are queued in replies_, and messages without an id go to handleEvent(), which
 * collects the page's errors. Once session_ is set, page commands carry its sessionId, so open()
 * comes before command(), evaluate(), pressKey() and screenshot().
 */
#include "chromium.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zelvitor::testsupport {

HeadlessChromium::HeadlessChromium() = default;

HeadlessChromium::~HeadlessChromium()
{
    // The session is cleared first so that Browser.close goes to the browser itself rather than
    // being tagged with the page's sessionId; if the process has not ended 5 s later, it is
    // killed.
    if (process_.state() != QProcess::NotRunning) {
        session_.clear();
        call(QStringLiteral("Browser.close"), {}, 3000);
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // A value of -1 marks a descriptor that start() never opened.
    if (toBrowser_ >= 0)
        ::close(toBrowser_);
    if (fromBrowser_ >= 0)
        ::close(fromBrowser_);
}

bool HeadlessChromium::start(int timeoutMs)
{
    // A browser that dies must not take the test with it.
    std::signal(SIGPIPE, SIG_IGN);
    int commands[2];
    int replies[2];
    // commands carries messages to the browser and replies carries them back; O_CLOEXEC keeps
    // every end out of the child except the copies the modifier makes, because neither F_DUPFD nor
    // dup2 carries close-on-exec over to the new descriptor.
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0) {
        error_ = QStringLiteral("no pipe");
        return false;
    }
    // The browser reads commands on descriptor 3 and writes replies on 4.
    const int childReads = commands[0];
    const int childWrites = replies[1];
    process_.setChildProcessModifier([childReads, childWrites] {
        // Both ends are first copied above 10 so that the dup2 calls cannot clobber each other: if
        // childWrites were 3, dup2(childReads, 3) would close it before it could be moved to 4.
        const int r = ::fcntl(childReads, F_DUPFD, 10);
        const int w = ::fcntl(childWrites, F_DUPFD, 10);
        ::dup2(r, 3);
        ::dup2(w, 4);
        ::close(r);
        ::close(w);
    });
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    // --remote-debugging-pipe makes the browser use descriptors 3 and 4, and the profile is the
    // temporary directory owned by this object.
    process_.start(QStringLiteral("chromium"),
                   {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                    QStringLiteral("--remote-debugging-pipe"), QStringLiteral("--user-data-dir=") + profile_.path(),
                    QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"),
                    QStringLiteral("--disable-extensions"), QStringLiteral("--disable-background-networking"),
                    QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                    QStringLiteral("--hide-scrollbars"), QStringLiteral("--mute-audio"),
                    QStringLiteral("about:blank")});
    ::close(childReads);
    ::close(childWrites);
    // The parent has closed the child's ends just above, so once the browser exits, readMessages()
    // sees end-of-file and call() sees a failed write; the read end is made non-blocking so that
    // readMessages() can drain it until read() fails.
    toBrowser_ = commands[1];
    fromBrowser_ = replies[0];
    ::fcntl(fromBrowser_, F_SETFL, ::fcntl(fromBrowser_, F_GETFL) | O_NONBLOCK);
    if (!process_.waitForStarted(timeoutMs)) {
        error_ = QStringLiteral("chromium did not start: ") + process_.errorString();
        return false;
    }
    // Browser.getVersion serves as a ping: start() succeeds only if a reply holding result arrives
    // within timeoutMs, and an error reply or no reply at all fails it.
    const QJsonObject version = call(QStringLiteral("Browser.getVersion"), {}, timeoutMs);
    return version.contains(QStringLiteral("result"));
}

bool HeadlessChromium::open(const QUrl& url, int width, int height, bool mobile, int timeoutMs)
{
    // With flatten set to true, the page's messages travel on the same pipe and are told apart by
    // sessionId; an empty targetId leads to an empty session and a false return.
    const QJsonObject target = call(QStringLiteral("Target.createTarget"), {{"url", "about:blank"}}, timeoutMs);
    const QString targetId = target[QStringLiteral("result")][QStringLiteral("targetId")].toString();
    target_ = targetId;
    const QJsonObject attached = call(QStringLiteral("Target.attachToTarget"),
                                      {{"targetId", targetId}, {"flatten", true}}, timeoutMs);
    session_ = attached[QStringLiteral("result")][QStringLiteral("sessionId")].toString();
    if (session_.isEmpty())
        return false;
    // Enabling Runtime and Log makes console calls, exceptions and log entries arrive as events
    // for handleEvent(); the replies to these calls are not checked.
    for (const char* domain : {"Runtime.enable", "Log.enable", "Page.enable"})
        call(QString::fromLatin1(domain), {}, timeoutMs);
    // The extra header is sent only if setAcceptLanguage() gave a value, and the Network domain is
    // enabled before it is set.
    if (!acceptLanguage_.isEmpty()) {
        call(QStringLiteral("Network.enable"), {}, timeoutMs);
        call(QStringLiteral("Network.setExtraHTTPHeaders"),
             {{"headers", QJsonObject {{"Accept-Language", acceptLanguage_}}}}, timeoutMs);
    }
    // The viewport is set before navigation so that the page lays itself out at this size from the
    // start.
    call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", mobile}}, timeoutMs);
    const QJsonObject navigated = call(QStringLiteral("Page.navigate"), {{"url", url.toString()}}, timeoutMs);
    if (!navigated.contains(QStringLiteral("result")))
        return false;
    // A navigate reply only means loading has begun, so readiness is polled with waitUntil()
    // within the same timeout.
    return waitUntil(QStringLiteral("document.readyState === 'complete'"), timeoutMs);
}

void HeadlessChromium::closePage()
{
    if (target_.isEmpty())
        return;
    // Target.closeTarget carries no sessionId, and clearing both fields sends later calls to the
    // browser itself.
    call(QStringLiteral("Target.closeTarget"), {{"targetId", target_}});
    target_.clear();
    session_.clear();
}

QJsonObject HeadlessChromium::command(const QString& method, const QJsonObject& params, int timeoutMs)
{
    // The result is an empty object if the reply never came or held an error.
    return call(method, params, timeoutMs)[QStringLiteral("result")].toObject();
}

bool HeadlessChromium::pressKey(const QString& key, bool shift)
{
    // Each entry holds the DOM key, its code and one number that serves as both the Windows and
    // the native virtual key code. An empty text marks a key that types nothing: Tab goes out as
    // rawKeyDown without text, while Enter and space go out as keyDown with text so the page also
    // receives the character.
    struct Key {
        const char* key;
        const char* code;
        int virtualKey;
        const char* text;
    };
    static const Key keys[] = {
        {"Tab", "Tab", 9, ""}, {"Enter", "Enter", 13, "\r"}, {" ", "Space", 32, " "},
    };
    for (const Key& k : keys) {
        if (key != QLatin1String(k.key))
            continue;
        QJsonObject event {{"key", k.key}, {"code", k.code}, {"windowsVirtualKeyCode", k.virtualKey},
                           {"nativeVirtualKeyCode", k.virtualKey}, {"modifiers", shift ? 8 : 0}};
        QJsonObject down = event;
        down.insert(QStringLiteral("type"), *k.text ? QStringLiteral("keyDown") : QStringLiteral("rawKeyDown"));
        if (*k.text)
            down.insert(QStringLiteral("text"), QString::fromLatin1(k.text));
        QJsonObject up = event;
        up.insert(QStringLiteral("type"), QStringLiteral("keyUp"));
        // keyUp is sent only if keyDown got a result, and true needs both.
        return call(QStringLiteral("Input.dispatchKeyEvent"), down).contains(QStringLiteral("result"))
            && call(QStringLiteral("Input.dispatchKeyEvent"), up).contains(QStringLiteral("result"));
    }
    // Only the keys in the table are known; any other string fails without sending anything.
    error_ = QStringLiteral("no such key: ") + key;
    return false;
}

QJsonValue HeadlessChromium::evaluate(const QString& expression, int timeoutMs)
{
    // returnByValue asks for the value itself as JSON; the value lies at
    // reply.result.result.value.
    const QJsonObject reply = call(QStringLiteral("Runtime.evaluate"),
                                   {{"expression", expression}, {"returnByValue", true}}, timeoutMs);
    const QJsonObject result = reply[QStringLiteral("result")].toObject();
    // A thrown exception puts its details as JSON into error_ and returns undefined; if no reply
    // came, call() has already set error_ and the lookup below yields undefined as well.
    if (result.contains(QStringLiteral("exceptionDetails"))) {
        error_ = QString::fromUtf8(QJsonDocument(result[QStringLiteral("exceptionDetails")].toObject()).toJson());
        return QJsonValue(QJsonValue::Undefined);
    }
    return result[QStringLiteral("result")][QStringLiteral("value")];
}

bool HeadlessChromium::waitUntil(const QString& expression, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Wrapping in Boolean() turns any truthy value into true, e.g. a non-empty string; each
        // try gets only the time left, and readMessages(50) paces the tries while pumping events.
        if (evaluate(QStringLiteral("Boolean(%1)").arg(expression), int(deadline.remainingTime())).toBool())
            return true;
        readMessages(50);
    }
    return false;
}

QByteArray HeadlessChromium::screenshot(int width, int height, bool mobile)
{
    call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", mobile}});
    // Let the page lay itself out at the new size.
    evaluate(QStringLiteral("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))"));
    // The capture gets its own 30 s timeout; if there is no reply, the decoded data is empty.
    const QJsonObject shot = call(QStringLiteral("Page.captureScreenshot"), {{"format", "png"}}, 30000);
    return QByteArray::fromBase64(shot[QStringLiteral("result")][QStringLiteral("data")].toString().toLatin1());
}

QJsonObject HeadlessChromium::call(const QString& method, const QJsonObject& params, int timeoutMs)
{
    // Ids rise from 1 per object and are what ties a reply to its call.
    const int id = nextId_++;
    QJsonObject message {{"id", id}, {"method", method}, {"params", params}};
    // Target.* methods always go to the browser; other methods go to the attached page once there
    // is a session.
    if (!session_.isEmpty() && !method.startsWith(QStringLiteral("Target.")))
        message.insert(QStringLiteral("sessionId"), session_);
    // The NUL terminator is what frames a message on this pipe.
    const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\0';
    // The loop resumes after partial writes; because SIGPIPE is ignored, writing to a browser that
    // has exited gives -1 here instead of ending the test process.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(toBrowser_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0) {
            error_ = QStringLiteral("the browser went away");
            return {};
        }
        done += n;
    }
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        // Replies with other ids stay queued, e.g. late replies to earlier calls that timed out.
        // An error reply still sets error_ and is returned, so callers that check for result treat
        // it as a failure.
        for (qsizetype i = 0; i < replies_.size(); ++i) {
            if (replies_[i][QStringLiteral("id")].toInt() == id) {
                const QJsonObject reply = replies_.takeAt(i);
                if (reply.contains(QStringLiteral("error")))
                    error_ = method + QStringLiteral(": ")
                        + reply[QStringLiteral("error")][QStringLiteral("message")].toString();
                return reply;
            }
        }
        // Both a timeout and a closed pipe give an empty object with error_ set.
        if (deadline.hasExpired() || !readMessages(20)) {
            error_ = method + QStringLiteral(": no reply");
            return {};
        }
    }
}

bool HeadlessChromium::readMessages(int waitMs)
{
    // The Qt event loop goes on meanwhile: the server may be in this process.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The poll waits up to waitMs for data; the loop then reads until read() fails on the empty
    // non-blocking pipe. A read of 0 returns at once without parsing what was buffered.
    pollfd p {fromBrowser_, POLLIN, 0};
    ::poll(&p, 1, waitMs);
    char chunk[65536];
    while (true) {
        const ssize_t n = ::read(fromBrowser_, chunk, sizeof chunk);
        if (n == 0)
            return false; // the browser closed its end
        if (n < 0)
            break;
        buffer_.append(chunk, n);
    }
    qsizetype end;
    // Only complete messages are parsed, and an unfinished tail stays in buffer_ for the next
    // call. Malformed JSON gives an empty object, which has no id and no method that handleEvent()
    // acts on.
    while ((end = buffer_.indexOf('\0')) >= 0) {
        const QJsonObject message = QJsonDocument::fromJson(buffer_.first(end)).object();
        buffer_.remove(0, end + 1);
        if (message.contains(QStringLiteral("id")))
            replies_ << message;
        else
            handleEvent(message);
    }
    return true;
}

void HeadlessChromium::handleEvent(const QJsonObject& message)
{
    const QString method = message[QStringLiteral("method")].toString();
    const QJsonObject params = message[QStringLiteral("params")].toObject();
    // console.error arguments are joined with spaces, each taken by its value; arguments without
    // one, such as objects, add an empty word.
    if (method == QStringLiteral("Runtime.consoleAPICalled")
        && params[QStringLiteral("type")].toString() == QStringLiteral("error")) {
        QStringList words;
        for (const QJsonValue& arg : params[QStringLiteral("args")].toArray())
            words << arg[QStringLiteral("value")].toVariant().toString();
        pageErrors_ << QStringLiteral("console: ") + words.join(u' ');
    } else if (method == QStringLiteral("Runtime.exceptionThrown")) {
        const QJsonObject details = params[QStringLiteral("exceptionDetails")].toObject();
        pageErrors_ << QStringLiteral("exception: ") + details[QStringLiteral("text")].toString() + u' '
                + details[QStringLiteral("exception")][QStringLiteral("description")].toString();
    } else if (method == QStringLiteral("Log.entryAdded")) {
        const QJsonObject entry = params[QStringLiteral("entry")].toObject();
        if (entry[QStringLiteral("level")].toString() == QStringLiteral("error"))
            pageErrors_ << entry[QStringLiteral("source")].toString() + QStringLiteral(": ")
                    + entry[QStringLiteral("text")].toString() + u' ' + entry[QStringLiteral("url")].toString();
    }
}

} // namespace zelvitor::testsupport
