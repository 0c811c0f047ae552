/*
 * Turns a parsed request into an HttpResponse and turns that response into bytes for the wire.
 * respond() first asks refusal() to check the host, the path and the method. It then picks the
 * answer by path: the page in the negotiated language, chart files read from a folder with a
 * validator, embedded resources cached after their first read, metrics, the reading as JSON, or
 * the head of an event stream that the server later feeds with serverSentEvent(). Every answer is
 * built through typed(), which adds the shared caching and security fields; serialise() adds the
 * status line, Date, length and connection fields.
 */
#include "httpresponse.h"

#include "pagetexts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QLocale>

namespace zelvitor {

namespace {

// Ties a served path to where its bytes come from and to its Content-Type. The source is a Qt
// resource path for kStaticFiles, or a bare file name looked up under the chart folder for
// kChartFiles.
struct StaticFile {
    const char* path;
    const char* resource;
    const char* type;
};

// The live page and what it loads, from the program's resources; the page
// itself ("/") is made for the language asked for.
constexpr StaticFile kStaticFiles[] = {
    {"/app.js", ":/zelvitor/web/app.js", "text/javascript; charset=utf-8"},
    {"/style.css", ":/zelvitor/web/style.css", "text/css; charset=utf-8"},
    {"/icon.svg", ":/zelvitor/web/icon.svg", "image/svg+xml"},
    {"/comic-neue-bold-italic.otf", ":/zelvitor/web/comic-neue-bold-italic.otf", "font/otf"},
};

// The chart library's files, from where Debian installs them, found when
// asked for: a build without the package still serves the page.
constexpr StaticFile kChartFiles[] = {
    {"/dygraph.min.js", "dygraph.min.js", "text/javascript; charset=utf-8"},
    {"/dygraph.min.css", "dygraph.min.css", "text/css; charset=utf-8"},
};

constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

QByteArray resourceBytes(const char* name)
{
    QFile file(QString::fromLatin1(name));
    // A resource that cannot be opened gives an empty body, which is still answered with status
    // 200 and its type.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fields every response carries.
void addCommonFields(HttpResponse& response, const char* cacheControl)
{
    response.addField("Cache-Control", cacheControl);
    response.addField("Content-Security-Policy", contentSecurityPolicy());
    response.addField("X-Content-Type-Options", "nosniff");
    response.addField("Referrer-Policy", "no-referrer");
    response.addField("Cross-Origin-Resource-Policy", "same-origin");
}

// Status stays 200 here; callers that need another status set it afterwards, as plainResponse()
// does. Fields keep the order they were added in, and serialise() writes them in that order.
HttpResponse typed(const QByteArray& type, QByteArray body, const char* cacheControl = "no-store")
{
    HttpResponse response;
    response.addField("Content-Type", type);
    addCommonFields(response, cacheControl);
    response.body = std::move(body);
    return response;
}

// True only when every chart file is a regular file in the folder; if one is missing, the page is
// built without the library. It is checked on each request for "/", so a package installed while
// the program runs is picked up.
bool hasChart(const QString& folder)
{
    for (const StaticFile& file : kChartFiles)
        if (!QFileInfo(folder + u'/' + QLatin1String(file.resource)).isFile())
            return false;
    return true;
}

// A file of the chart library, with a validator made of its size and time,
// so that a browser asks again cheaply and gets the new file after an upgrade.
HttpResponse chartFile(const HttpRequest& request, const StaticFile& file, const QString& folder)
{
    QFile f(folder + u'/' + QLatin1String(file.resource));
    const QFileInfo info(f);
    if (!f.open(QIODevice::ReadOnly))
        return plainResponse(404, "The chart library (Debian's package libjs-dygraphs) is not installed here.");
    // The tag is the size and the modification time in hex, e.g. 4096 bytes and 255 ms gives
    // "\"1000-ff\"". A change in either gives a new tag, so the browser fetches the file again.
    const QByteArray tag = '"' + QByteArray::number(info.size(), 16) + '-'
        + QByteArray::number(info.lastModified().toMSecsSinceEpoch(), 16) + '"';
    HttpResponse response = typed(file.type, {}, "no-cache");
    response.addField("ETag", tag);
    // Compared as exact bytes, so a list of tags or "*" does not match and the full file is sent.
    // A 304 keeps an empty body and gets no Content-Length.
    if (request.field("if-none-match") == tag)
        response.status = 304;
    else
        response.body = f.readAll();
    return response;
}

bool isLoopbackHost(const QByteArray& hostField)
{
    QByteArray host = hostField;
    if (host.startsWith('[')) {
        const qsizetype end = host.indexOf(']');
        if (end < 0 || (end + 1 < host.size() && host[end + 1] != ':'))
            return false;
        host = host.mid(1, end - 1);
    } else if (const qsizetype colon = host.lastIndexOf(':'); colon >= 0) {
        host.truncate(colon);
    }
    if (host.toLower() == "localhost")
        return true;
    const QHostAddress address(QString::fromLatin1(host));
    // A name that is not an IP address parses to a null address, so any host name other than
    // localhost is refused here.
    return !address.isNull() && address.isLoopback();
}

} // namespace

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    // Any code not listed above is still sent, with this phrase.
    default: return "Unknown";
    }
}

QByteArray contentSecurityPolicy()
{
    return "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
           "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

QByteArray HttpResponse::serialise(bool headOnly, qint64 nowUtcMs) const
{
    QByteArray out;
    // The 512 bytes are room for the status line and fields, so that appending them seldom
    // reallocates.
    out.reserve(512 + (headOnly ? 0 : body.size()));
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    // The C locale keeps day and month names in English whatever the system locale is. For
    // example, 0 ms becomes "Thu, 01 Jan 1970 00:00:00 GMT".
    out += "Date: "
        + QLocale::c()
              .toString(QDateTime::fromMSecsSinceEpoch(nowUtcMs, Qt::UTC), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"))
              .toLatin1()
        + " GMT\r\n";
    for (const auto& [name, value] : fields)
        out += name + ": " + value + "\r\n";
    // A chunked stream announces its framing. An event stream or an unchunked stream has no
    // length, so its body ends with the connection. A 304 has no body to measure. For HEAD, the
    // length still gives the size of the body that is left out.
    if (streamed && chunked)
        out += "Transfer-Encoding: chunked\r\n";
    else if (!eventStream && !streamed && status != 304)
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!headOnly)
        out += body;
    return out;
}

HttpResponse typedResponse(const QByteArray& type, QByteArray body, const char* cacheControl)
{
    return typed(type, std::move(body), cacheControl);
}

HttpResponse plainResponse(int status, const QByteArray& why)
{
    // The body ends with a newline, so it prints cleanly in a terminal.
    HttpResponse response = typed("text/plain; charset=utf-8", why + '\n');
    response.status = status;
    return response;
}

HttpResponse errorResponse(const HttpParseError& error)
{
    HttpResponse response = plainResponse(error.status, error.why);
    response.close = true;
    return response;
}

QList<QByteArray> servedPaths()
{
    // Anything not listed here is answered with 404 by refusal(), so a new path must be added here
    // as well as in respond().
    QList<QByteArray> paths {"/"};
    for (const StaticFile& file : kStaticFiles)
        paths << file.path;
    for (const StaticFile& file : kChartFiles)
        paths << file.path;
    paths << "/events" << "/reading" << "/metrics" << "/history";
    return paths;
}

QString defaultChartFolder()
{
#ifdef Q_OS_WIN
    return QCoreApplication::applicationDirPath() + QStringLiteral("/dygraphs");
#else
    return QStringLiteral("/usr/share/javascript/dygraphs");
#endif
}

// The checks run in order: host, then path, then method. So a POST to an unknown path gets 404,
// not 405, and a wrong host hides both.
std::optional<HttpResponse> refusal(const HttpRequest& request, bool loopbackOnly)
{
    // HTTP/1.1 requests always name their host (the parser sees to it);
    // HTTP/1.0 ones may leave it out. Browsers always send it, so a request
    // without it comes from no web site and is answered on the loopback;
    // a server open to the network wants to know which host was meant.
    const QByteArray host = request.field("host");
    if (host.isNull()) {
        if (!loopbackOnly) {
            HttpResponse response =
                plainResponse(400, "This server answers only requests that name its host in a Host field.");
            // Only this refusal ends the connection; the 421, 404 and 405 answers leave it open
            // for further requests.
            response.close = true;
            return response;
        }
    } else if (loopbackOnly && !isLoopbackHost(host)) {
        return plainResponse(421, "This server answers requests for 127.0.0.1, [::1] and localhost only.");
    }

    const QByteArray& path = request.path;
    if (!servedPaths().contains(path))
        return plainResponse(404, "Nothing here. The live page is at /, the reading at /reading, the metrics at "
                                  "/metrics.");
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse response = plainResponse(405, "Only GET and HEAD are served: nothing here changes anything.");
        response.addField("Allow", "GET, HEAD");
        return response;
    }
    return std::nullopt;
}

HttpResponse respond(const HttpRequest& request, const LiveState& state, bool loopbackOnly, const QString& chartFolder)
{
    if (std::optional<HttpResponse> refused = refusal(request, loopbackOnly))
        return *refused;
    const QByteArray& path = request.path;
    if (path == "/") {
        const QString language = negotiatePageLanguage(request.field("accept-language"));
        HttpResponse response =
            typed("text/html; charset=utf-8", livePageHtml(language, hasChart(chartFolder)), "no-cache");
        response.addField("Content-Language", language.toLatin1());
        // Tells caches to keep a separate copy of the page for each Accept-Language value.
        response.addField("Vary", "Accept-Language");
        return response;
    }
    // Chart files are read from disk on every request, so an upgrade of the package is served
    // without a restart.
    for (const StaticFile& file : kChartFiles)
        if (path == file.path)
            return chartFile(request, file, chartFolder);
    for (const StaticFile& file : kStaticFiles) {
        if (path != file.path)
            continue;
        // Read once: the resources do not change while the program runs.
        static QHash<QByteArray, QByteArray> cache;
        auto it = cache.find(path);
        if (it == cache.end())
            it = cache.insert(path, resourceBytes(file.resource));
        return typed(file.type, *it, "no-cache");
    }
    if (path == "/metrics")
        return typed(kMetricsType, state.metricsText());
    if (path == "/reading") {
        if (state.lastReading())
            return typed("application/json", state.readingJson());
        return plainResponse(404, "No reading yet: the port has given no frame since the program started.");
    }
    if (path == "/history")
        return plainResponse(404, "No history of the readings is kept here.");
    // "/events"
    HttpResponse response = typed("text/event-stream", {});
    response.eventStream = true;
    return response;
}

QByteArray serverSentEvent(const QByteArray& data)
{
    QByteArray event;
    QByteArray lines = data;
    // A bare CR, a bare LF and CRLF are all turned into LF first, so each of them starts a new
    // data line. Then "a\r\nb" becomes "data: a\ndata: b\n\n", and "a\n" becomes "data: a\ndata:
    // \n\n".
    lines.replace("\r\n", "\n").replace('\r', '\n');
    for (const QByteArray& line : lines.split('\n'))
        event += "data: " + line + '\n';
    // The blank line ends the event, and the browser delivers it then.
    return event + '\n';
}

} // namespace zelvitor
