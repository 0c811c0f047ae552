#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <utility>

namespace zelvitor {

// One HTTP/1.x request as the server needs it: the head only; a body is
// counted and skipped, never kept.
struct HttpRequest {
    QByteArray method;      // case as sent: "GET"
    QByteArray target;      // as sent: "/metrics?x=1"
    QByteArray path;        // the target without its query: "/metrics"
    int minorVersion = 1;   // HTTP/1.0 or HTTP/1.1 (a later 1.x counts as 1.1)
    QList<std::pair<QByteArray, QByteArray>> fields; // names lower-case, values without blanks around
    bool keepAlive = true;  // whether the connection may carry another request

    // The value of the first field of that (lower-case) name; null when none.
    QByteArray field(QByteArrayView name) const;
};

// Why a request cannot be served, as the status to answer with.
struct HttpParseError {
    int status = 400;     // 400, 413, 414, 431, 501 or 505
    QByteArray why;       // a short explanation for the response body
};

// Reads requests from the bytes of one connection, in whatever pieces they
// arrive. Pure: no sockets, no clock. The bytes held at any time stay under
// the head limit; a body is skipped as it arrives.
class HttpRequestParser {
public:
    struct Limits {
        qsizetype maxLine = 8192;      // the request line, and any one field line
        qsizetype maxHead = 16384;     // request line and fields together
        int maxFields = 64;
        qsizetype maxBody = 4096;      // a body longer than this is refused with 413
    };
    enum class State { NeedMore, Complete, Failed };

    HttpRequestParser() = default;
    explicit HttpRequestParser(Limits limits) : limits_(limits) {}

    // Takes bytes up to the end of one request, or up to an error; returns
    // how many it took. Bytes it did not take belong to the next request:
    // feed them again after take().
    qsizetype feed(QByteArrayView bytes);
    State state() const { return state_; }

    // The complete request; the parser then waits for the next one.
    HttpRequest take();
    // Why the bytes are no request; the parser takes nothing more after it.
    HttpParseError error() const { return error_; }

    // Bytes held for the request being read (for the bound).
    qsizetype heldBytes() const { return line_.size(); }
    const Limits& limits() const { return limits_; }

private:
    enum class Stage { RequestLine, Fields, Body };
    void fail(int status, QByteArray why);
    void takeLine(QByteArray line);
    void parseRequestLine(const QByteArray& line);
    void parseField(const QByteArray& line);
    void endOfHead();

    Limits limits_;
    State state_ = State::NeedMore;
    Stage stage_ = Stage::RequestLine;
    QByteArray line_;
    qsizetype headBytes_ = 0;
    qint64 bodyLeft_ = 0;
    HttpRequest request_;
    HttpParseError error_;
};

} // namespace zelvitor
