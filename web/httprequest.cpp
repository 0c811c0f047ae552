#include "httprequest.h"

#include <limits>

namespace zelvitor {

namespace {

bool isTokenChar(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray trimmedBlanks(QByteArrayView text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
    return text.sliced(from, to - from).toByteArray();
}

// The comma-separated elements of every field of that name, trimmed; empty
// elements left out, as lists in HTTP allow them.
QList<QByteArray> listElements(const HttpRequest& request, QByteArrayView name)
{
    QList<QByteArray> elements;
    for (const auto& [fieldName, value] : request.fields) {
        if (fieldName != name)
            continue;
        for (const QByteArray& part : value.split(',')) {
            const QByteArray element = trimmedBlanks(part);
            if (!element.isEmpty())
                elements << element;
        }
    }
    return elements;
}

} // namespace

QByteArray HttpRequest::field(QByteArrayView name) const
{
    for (const auto& [fieldName, value] : fields)
        if (fieldName == name)
            return value.isNull() ? QByteArray("") : value;
    return {};
}

qsizetype HttpRequestParser::feed(QByteArrayView bytes)
{
    qsizetype used = 0;
    while (state_ == State::NeedMore && used < bytes.size()) {
        const QByteArrayView rest = bytes.sliced(used);
        if (stage_ == Stage::Body) {
            const qsizetype n = qsizetype(std::min<qint64>(bodyLeft_, rest.size()));
            bodyLeft_ -= n;
            used += n;
            if (bodyLeft_ == 0)
                state_ = State::Complete;
            continue;
        }
        const qsizetype newline = rest.indexOf('\n');
        const qsizetype content = newline < 0 ? rest.size() : newline; // up to the line end
        // Where in these bytes a limit is first passed, so that the answer is
        // the same in whatever pieces the bytes come: the line passes its
        // limit at its byte maxLine + 2 (one more may be the CR of CR LF), or
        // at its LF when it is longer without the CR; the head at its byte
        // maxHead + 1.
        const qsizetype lineSize = line_.size() + content;
        qsizetype lineOver = -1;
        if (lineSize > limits_.maxLine + 1) {
            lineOver = limits_.maxLine + 1 - line_.size();
        } else if (newline >= 0 && lineSize > limits_.maxLine) {
            const char last = content > 0 ? rest[content - 1] : line_.back();
            if (last != '\r')
                lineOver = newline;
        }
        const qsizetype piece = newline < 0 ? rest.size() : newline + 1;
        const qsizetype headOver = headBytes_ + piece > limits_.maxHead ? limits_.maxHead - headBytes_ : -1;
        if (lineOver >= 0 && (headOver < 0 || lineOver <= headOver)) {
            used += lineOver + 1;
            if (stage_ == Stage::RequestLine)
                fail(414, "The request line is too long.");
            else
                fail(431, "A header field is too long.");
            break;
        }
        if (headOver >= 0) {
            used += headOver + 1;
            fail(431, "The request header is too long.");
            break;
        }
        headBytes_ += piece;
        used += piece;
        line_.append(rest.first(content));
        if (newline < 0)
            break;
        QByteArray line = std::exchange(line_, {});
        if (line.endsWith('\r'))
            line.chop(1);
        takeLine(std::move(line));
    }
    return used;
}

HttpRequest HttpRequestParser::take()
{
    HttpRequest request = std::exchange(request_, {});
    state_ = State::NeedMore;
    stage_ = Stage::RequestLine;
    headBytes_ = 0;
    bodyLeft_ = 0;
    return request;
}

void HttpRequestParser::fail(int status, QByteArray why)
{
    state_ = State::Failed;
    error_ = {status, std::move(why)};
    line_.clear();
}

void HttpRequestParser::takeLine(QByteArray line)
{
    if (line.contains('\r')) {
        fail(400, "A line holds a CR that does not end it.");
        return;
    }
    if (line.contains('\0')) {
        fail(400, "A line holds a NUL byte.");
        return;
    }
    if (stage_ == Stage::RequestLine) {
        // Empty lines before a request are left over from a previous one.
        if (!line.isEmpty())
            parseRequestLine(line);
    } else if (line.isEmpty()) {
        endOfHead();
    } else {
        parseField(line);
    }
}

void HttpRequestParser::parseRequestLine(const QByteArray& line)
{
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() || parts[2].isEmpty()) {
        fail(400, "The request line is not METHOD TARGET HTTP/1.1.");
        return;
    }
    const QByteArray& method = parts[0];
    const QByteArray& target = parts[1];
    const QByteArray& version = parts[2];
    if (!isToken(method)) {
        fail(400, "The method is not a token.");
        return;
    }
    for (char c : target) {
        if (c < 0x21 || c > 0x7e || c == '#') {
            fail(400, "The request target holds a character it may not hold.");
            return;
        }
    }
    QByteArray path;
    if (target.startsWith('/')) {
        path = target;
    } else if (target == "*") {
        path = target;
    } else if (target.toLower().startsWith("http://") || target.toLower().startsWith("https://")) {
        const qsizetype authority = target.indexOf("://") + 3;
        const qsizetype slash = target.indexOf('/', authority);
        const qsizetype query = target.indexOf('?', authority);
        if (slash < 0 || (query >= 0 && query < slash))
            path = "/" + (query >= 0 ? target.mid(query) : QByteArray());
        else
            path = target.mid(slash);
    } else {
        fail(400, "The request target is neither a path nor an absolute URL.");
        return;
    }
    if (const qsizetype query = path.indexOf('?'); query >= 0)
        path.truncate(query);

    if (version.size() != 8 || !version.startsWith("HTTP/") || version[6] != '.' || version[5] < '0'
        || version[5] > '9' || version[7] < '0' || version[7] > '9') {
        fail(400, "The HTTP version is not HTTP/1.1 or HTTP/1.0.");
        return;
    }
    if (version[5] != '1') {
        fail(505, "Only HTTP/1.1 and HTTP/1.0 are served.");
        return;
    }
    request_.method = method;
    request_.target = target;
    request_.path = path;
    request_.minorVersion = version[7] == '0' ? 0 : 1;
    stage_ = Stage::Fields;
}

void HttpRequestParser::parseField(const QByteArray& line)
{
    if (isBlank(line.front())) {
        fail(400, "A header field is folded over lines.");
        return;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
        fail(400, "A header field has no valid name.");
        return;
    }
    const QByteArray value = trimmedBlanks(QByteArrayView(line).sliced(colon + 1));
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) {
            fail(400, "A header field holds a control character.");
            return;
        }
    }
    if (request_.fields.size() >= limits_.maxFields) {
        fail(431, "The request has too many header fields.");
        return;
    }
    request_.fields.append({line.first(colon).toLower(), value});
}

void HttpRequestParser::endOfHead()
{
    qsizetype hosts = 0;
    for (const auto& field : std::as_const(request_.fields))
        if (field.first == "host")
            ++hosts;
    if (hosts > 1 || (hosts == 0 && request_.minorVersion >= 1)) {
        fail(400, "An HTTP/1.1 request needs exactly one Host field.");
        return;
    }
    if (!request_.field("transfer-encoding").isNull()) {
        fail(501, "Transfer-Encoding is not supported; send a Content-Length.");
        return;
    }

    qint64 length = 0;
    const QList<QByteArray> lengths = listElements(request_, "content-length");
    for (const QByteArray& text : lengths) {
        if (text != lengths.front()) {
            fail(400, "The Content-Length fields disagree.");
            return;
        }
    }
    if (!lengths.isEmpty()) {
        const QByteArray& text = lengths.front();
        for (char c : text) {
            if (c < '0' || c > '9') {
                fail(400, "The Content-Length is not a number.");
                return;
            }
        }
        // Digits only, so anything longer than 18 of them is simply too much.
        length = text.size() > 18 ? std::numeric_limits<qint64>::max() : text.toLongLong();
    } else if (!request_.field("content-length").isNull()) {
        fail(400, "The Content-Length is empty.");
        return;
    }
    if (length > limits_.maxBody) {
        fail(413, "The request body is too long.");
        return;
    }

    // HTTP/1.1 keeps the connection unless told to close it; HTTP/1.0 closes
    // it unless told to keep it. A close wins over a keep-alive named with it.
    bool keepAlive = request_.minorVersion >= 1;
    bool close = false;
    for (const QByteArray& option : listElements(request_, "connection")) {
        const QByteArray lower = option.toLower();
        if (lower == "close")
            close = true;
        else if (lower == "keep-alive")
            keepAlive = true;
    }
    keepAlive = keepAlive && !close;
    request_.keepAlive = keepAlive;

    bodyLeft_ = length;
    if (length > 0)
        stage_ = Stage::Body;
    else
        state_ = State::Complete;
}

} // namespace zelvitor
