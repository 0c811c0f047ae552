#pragma once

#include "httprequest.h"
#include "livestate.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include <utility>

namespace zelvitor {

// One response, before it is put into bytes.
struct HttpResponse {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> fields; // besides Date, Content-Length and Connection
    QByteArray body;
    // The head of an event stream: no length; the connection then carries
    // events until one side ends it.
    bool eventStream = false;
    // The body is not here: the server sends it after the head, a piece at
    // a time, in chunks ("Transfer-Encoding: chunked") or, when not
    // `chunked`, until it closes the connection.
    bool streamed = false;
    bool chunked = false;
    // The connection ends after this response.
    bool close = false;

    void addField(const QByteArray& name, const QByteArray& value) { fields.append({name, value}); }

    // Status line, Date, the fields, Content-Length (not for an event
    // stream nor a streamed body; "Transfer-Encoding: chunked" for a chunked
    // one), "Connection: close" when closing, then the body unless the
    // request was HEAD.
    QByteArray serialise(bool headOnly, qint64 nowUtcMs) const;
};

// The reason phrase of a status code the server sends, e.g. "Not Found".
QByteArray reasonPhrase(int status);

// The Content-Security-Policy every response carries: scripts, styles,
// fonts, images and connections from this server only, nothing inline,
// no frames, no forms.
QByteArray contentSecurityPolicy();

// Where Debian installs the chart library of the live page (libjs-dygraphs);
// on Windows, the folder "dygraphs" beside the program, where its zip has it.
QString defaultChartFolder();

// Why a request is refused before its path is looked at: a host that is not
// this server's (see respond()), a path that is not served (404), a method
// other than GET and HEAD (405); nothing when it may be answered.
std::optional<HttpResponse> refusal(const HttpRequest& request, bool loopbackOnly);

// What the server answers, given the state it shows. `loopbackOnly`: the
// server listens on a loopback address, so a request that names its host
// (every HTTP/1.1 one, and an HTTP/1.0 one with a Host field) must name a
// loopback host (127.0.0.1, [::1], localhost), else 421; this keeps a web
// site whose name was made to point at 127.0.0.1 from reading the server
// through the browser. An HTTP/1.0 request without a Host field comes from
// no browser: it is answered on the loopback, and refused with 400 on a
// server open to the network. /history is answered by the server that keeps
// a history (historyanswer.h); here it is 404, none being kept.
//
// The page is in the language the request's Accept-Language asks for
// (negotiatePageLanguage()). Its chart library, Debian's libjs-dygraphs, is
// served from `chartFolder` as it is there at the time of the request; the
// page names it only when it is there.
HttpResponse respond(const HttpRequest& request, const LiveState& state, bool loopbackOnly,
                     const QString& chartFolder = defaultChartFolder());

// The answer to bytes that are no request; the connection ends after it.
HttpResponse errorResponse(const HttpParseError& error);

// A short plain-text answer: the status, its explanation in the body.
HttpResponse plainResponse(int status, const QByteArray& why);

// A 200 answer of that type with the fields every answer carries.
HttpResponse typedResponse(const QByteArray& type, QByteArray body, const char* cacheControl = "no-store");

// The state as one Server-Sent Event: "data: ...\n\n", each line of the
// data on a data line of its own.
QByteArray serverSentEvent(const QByteArray& data);

// The paths the server answers, in the order the README lists them.
QList<QByteArray> servedPaths();

} // namespace zelvitor
