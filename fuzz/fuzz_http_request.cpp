// HTTP request parsing on bytes the fuzzer chooses, cut into pieces where
// it chooses, with limits it chooses. Checked: the pieces change nothing
// (the same requests and the same error as in one piece); the parser never
// holds more than one line, takes every byte it is given unless it stops at
// the end of a request or at an error; a request it gives is well formed,
// and written out again it parses to the same request.
//
// Input: a byte below 128 for the program's limits, else four more bytes for
// small ones; a byte for the number of cuts (up to 7) and two bytes per cut;
// then the bytes of the connection.
#include "fuzz_support.h"
#include "httprequest.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace zelvitor;

namespace {

struct Outcome {
    HttpRequest request;
    int error = 0;
};

bool same(const HttpRequest& a, const HttpRequest& b)
{
    return a.method == b.method && a.target == b.target && a.path == b.path && a.minorVersion == b.minorVersion
        && a.fields == b.fields && a.keepAlive == b.keepAlive;
}

std::string show(const QByteArray& bytes)
{
    return fuzz::show(QString::fromLatin1(bytes));
}

std::string show(const Outcome& o)
{
    if (o.error)
        return "error " + std::to_string(o.error);
    std::string s = show(o.request.method) + " " + show(o.request.target) + " HTTP/1."
        + std::to_string(o.request.minorVersion) + (o.request.keepAlive ? " keep-alive" : " close");
    for (const auto& [name, value] : o.request.fields)
        s += " " + show(name) + ": " + show(value);
    return s;
}

bool isTokenChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

void checkWellFormed(const HttpRequest& r)
{
    if (r.method.isEmpty() || !std::all_of(r.method.begin(), r.method.end(), isTokenChar))
        fuzz::fail("method %s is no token", show(r.method).c_str());
    if (!(r.path.startsWith('/') || r.path == "*") || r.path.contains('?'))
        fuzz::fail("path %s of %s", show(r.path).c_str(), show(r.target).c_str());
    for (char c : r.target)
        if (c <= 0x20 || c >= 0x7f)
            fuzz::fail("target %s holds a blank or control", show(r.target).c_str());
    if (r.minorVersion != 0 && r.minorVersion != 1)
        fuzz::fail("version 1.%d", r.minorVersion);
    for (const auto& [name, value] : r.fields) {
        if (name.isEmpty() || name != name.toLower() || !std::all_of(name.begin(), name.end(), isTokenChar))
            fuzz::fail("field name %s", show(name).c_str());
        if (value.contains('\r') || value.contains('\n') || value.contains('\0') || value.startsWith(' ')
            || value.endsWith(' ') || value.startsWith('\t') || value.endsWith('\t'))
            fuzz::fail("field value %s", show(value).c_str());
    }
    if (r.minorVersion == 1 && r.field("host").isNull())
        fuzz::fail("an HTTP/1.1 request without Host");
}

// Feeds the pieces in order; checks what must hold after every feed.
std::vector<Outcome> parse(const std::vector<QByteArray>& pieces, const HttpRequestParser::Limits& limits)
{
    HttpRequestParser parser(limits);
    std::vector<Outcome> outcomes;
    for (const QByteArray& piece : pieces) {
        QByteArrayView rest(piece);
        while (!rest.isEmpty()) {
            const qsizetype used = parser.feed(rest);
            if (used < 0 || used > rest.size())
                fuzz::fail("took %lld of %lld bytes", static_cast<long long>(used),
                           static_cast<long long>(rest.size()));
            if (parser.heldBytes() > limits.maxLine + 1)
                fuzz::fail("holds %lld bytes, over the line limit %lld", static_cast<long long>(parser.heldBytes()),
                           static_cast<long long>(limits.maxLine));
            rest = rest.sliced(used);
            switch (parser.state()) {
            case HttpRequestParser::State::NeedMore:
                if (!rest.isEmpty())
                    fuzz::fail("wants more but left %lld bytes", static_cast<long long>(rest.size()));
                break;
            case HttpRequestParser::State::Complete: {
                Outcome o;
                o.request = parser.take();
                checkWellFormed(o.request);
                outcomes.push_back(o);
                break;
            }
            case HttpRequestParser::State::Failed: {
                const int status = parser.error().status;
                if (status != 400 && status != 413 && status != 414 && status != 431 && status != 501
                    && status != 505)
                    fuzz::fail("error status %d", status);
                outcomes.push_back({{}, status});
                return outcomes;
            }
            }
        }
    }
    return outcomes;
}

QByteArray written(const HttpRequest& r)
{
    QByteArray bytes = r.method + ' ' + r.target + " HTTP/1." + QByteArray::number(r.minorVersion) + "\r\n";
    for (const auto& [name, value] : r.fields)
        bytes += name + ": " + value + "\r\n";
    return bytes + "\r\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    HttpRequestParser::Limits limits;
    if (in.byte() >= 128) {
        limits.maxLine = 4 + in.byte() % 120;
        limits.maxHead = limits.maxLine + in.byte() % 400;
        limits.maxFields = in.byte() % 12;
        limits.maxBody = in.byte() % 64;
    }
    const int cuts = in.byte() % 8;
    std::vector<std::size_t> at;
    for (int i = 0; i < cuts; ++i)
        at.push_back(in.u16());
    const QByteArray stream(reinterpret_cast<const char*>(data + (size - in.left())), qsizetype(in.left()));
    for (std::size_t& cut : at)
        cut = stream.isEmpty() ? 0 : cut % std::size_t(stream.size());
    std::sort(at.begin(), at.end());

    std::vector<QByteArray> pieces;
    std::size_t from = 0;
    for (std::size_t cut : at) {
        pieces.push_back(stream.mid(qsizetype(from), qsizetype(cut - from)));
        from = cut;
    }
    pieces.push_back(stream.mid(qsizetype(from)));

    const std::vector<Outcome> whole = parse({stream}, limits);
    const std::vector<Outcome> cut = parse(pieces, limits);
    if (whole.size() != cut.size())
        fuzz::fail("%zu outcomes in one piece, %zu in %zu pieces", whole.size(), cut.size(), pieces.size());
    for (std::size_t i = 0; i < whole.size(); ++i)
        if (whole[i].error != cut[i].error || !same(whole[i].request, cut[i].request))
            fuzz::fail("outcome %zu: %s in one piece, %s in pieces", i, show(whole[i]).c_str(),
                       show(cut[i]).c_str());

    // Written out again, a request parses to itself (bodies aside: the
    // parser keeps none, so its length is left out).
    for (const Outcome& o : whole) {
        if (o.error)
            continue;
        HttpRequest again = o.request;
        again.fields.removeIf([](const auto& f) { return f.first == "content-length"; });
        // Written with ": " and CR LF it may be longer than it came.
        HttpRequestParser::Limits roomy = limits;
        roomy.maxLine = roomy.maxHead = 1 << 20;
        const std::vector<Outcome> reparsed = parse({written(again)}, roomy);
        if (reparsed.size() != 1 || reparsed[0].error || !same(reparsed[0].request, again))
            fuzz::fail("%s written out parses to %s", show(Outcome {again, 0}).c_str(),
                       reparsed.empty() ? "nothing" : show(reparsed[0]).c_str());
    }
    return 0;
}
