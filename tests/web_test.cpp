// The HTTP output without sockets: request parsing in any pieces, what each
// request is answered, the metrics (checked by Prometheus' own promtool), the
// state the live page gets, and the --http address.
#include "httpresponse.h"
#include "httpserver.h"
#include "livestate.h"
#include "pagetexts.h"
#include "qt_printers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace zelvitor;

namespace {

// What parsing gave, in order: a request (status 0) or an error status.
struct Outcome {
    int status = 0;
    QByteArray method;
    QByteArray path;
    bool keepAlive = false;
    bool operator==(const Outcome& o) const
    {
        return status == o.status && method == o.method && path == o.path && keepAlive == o.keepAlive;
    }
};

void PrintTo(const Outcome& o, std::ostream* os)
{
    if (o.status)
        *os << "error " << o.status;
    else
        *os << o.method.constData() << ' ' << o.path.constData() << (o.keepAlive ? " keep-alive" : " close");
}

Outcome request(const char* method, const char* path, bool keepAlive = true)
{
    return {0, method, path, keepAlive};
}

Outcome failure(int status)
{
    return {status, {}, {}, false};
}

// Feeds the pieces in order, as a connection would, and collects outcomes.
std::vector<Outcome> parse(const QList<QByteArray>& pieces, HttpRequestParser::Limits limits = {})
{
    HttpRequestParser parser(limits);
    std::vector<Outcome> outcomes;
    for (QByteArray rest : pieces) {
        while (!rest.isEmpty() && parser.state() != HttpRequestParser::State::Failed) {
            rest.remove(0, parser.feed(rest));
            if (parser.state() == HttpRequestParser::State::Complete) {
                const HttpRequest r = parser.take();
                outcomes.push_back(request(r.method, r.path, r.keepAlive));
            }
        }
        if (parser.state() == HttpRequestParser::State::Failed) {
            outcomes.push_back(failure(parser.error().status));
            break;
        }
    }
    return outcomes;
}

struct ParseCase {
    const char* name;
    QByteArray input;
    std::vector<Outcome> expected;
    friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

class ParseRequest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseRequest, GivesTheSameWhateverThePieces)
{
    const ParseCase& c = GetParam();
    EXPECT_EQ(parse({c.input}), c.expected) << "in one piece";
    QList<QByteArray> bytes;
    for (char b : c.input)
        bytes << QByteArray(1, b);
    EXPECT_EQ(parse(bytes), c.expected) << "a byte at a time";
    // Every cut of short input, some hundreds spread over long input.
    const qsizetype step = std::max<qsizetype>(1, c.input.size() / 400);
    for (qsizetype cut = 1; cut < c.input.size(); cut += step)
        ASSERT_EQ(parse({c.input.first(cut), c.input.sliced(cut)}), c.expected) << "cut after " << cut;
}

const QByteArray kHost = "Host: 127.0.0.1:8080\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ParseRequest,
    testing::Values(
        ParseCase{"SimpleGet", "GET /metrics HTTP/1.1\r\n" + kHost + "\r\n", {request("GET", "/metrics")}},
        ParseCase{"QueryLeftOut", "GET /reading?x=1&y HTTP/1.1\r\n" + kHost + "\r\n", {request("GET", "/reading")}},
        ParseCase{"Http10ClosesUnlessAsked", "GET / HTTP/1.0\r\n\r\n", {request("GET", "/", false)}},
        ParseCase{"Http10KeepAlive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", {request("GET", "/")}},
        ParseCase{"CloseWinsOverKeepAlive", "GET / HTTP/1.1\r\n" + kHost + "Connection: keep-alive, close\r\n\r\n",
                  {request("GET", "/", false)}},
        ParseCase{"BareLineFeeds", "GET / HTTP/1.1\nHost: a\n\n", {request("GET", "/")}},
        ParseCase{"EmptyLinesBefore", "\r\n\r\nGET / HTTP/1.1\r\n" + kHost + "\r\n", {request("GET", "/")}},
        ParseCase{"Pipelined", "GET /a HTTP/1.1\r\n" + kHost + "\r\nHEAD /b HTTP/1.1\r\n" + kHost + "\r\n",
                  {request("GET", "/a"), request("HEAD", "/b")}},
        ParseCase{"BodySkipped",
                  "POST /metrics HTTP/1.1\r\n" + kHost + "Content-Length: 5\r\n\r\nhelloGET / HTTP/1.1\r\n" + kHost
                      + "\r\n",
                  {request("POST", "/metrics"), request("GET", "/")}},
        ParseCase{"SameLengthTwice", "PUT / HTTP/1.1\r\n" + kHost + "Content-Length: 2, 2\r\n\r\nab",
                  {request("PUT", "/")}},
        ParseCase{"AbsoluteForm", "GET http://127.0.0.1:8080/metrics?q HTTP/1.1\r\n" + kHost + "\r\n",
                  {request("GET", "/metrics")}},
        ParseCase{"AbsoluteFormWithoutPath", "GET HTTP://localhost HTTP/1.1\r\n" + kHost + "\r\n",
                  {request("GET", "/")}},
        ParseCase{"AsteriskForm", "OPTIONS * HTTP/1.1\r\n" + kHost + "\r\n", {request("OPTIONS", "*")}},
        ParseCase{"LaterMinorVersion", "GET / HTTP/1.7\r\n" + kHost + "\r\n", {request("GET", "/")}},
        ParseCase{"AnyTokenMethod", "BREW /pot HTTP/1.1\r\n" + kHost + "\r\n", {request("BREW", "/pot")}},
        ParseCase{"Http2", "GET / HTTP/2.0\r\n" + kHost + "\r\n", {failure(505)}},
        ParseCase{"Http09", "GET /\r\n\r\n", {failure(400)}},
        ParseCase{"TwoSpaces", "GET  / HTTP/1.1\r\n" + kHost + "\r\n", {failure(400)}},
        ParseCase{"LowerCaseVersion", "GET / http/1.1\r\n" + kHost + "\r\n", {failure(400)}},
        ParseCase{"MethodNoToken", "G(T / HTTP/1.1\r\n" + kHost + "\r\n", {failure(400)}},
        ParseCase{"TargetNoPath", "GET metrics HTTP/1.1\r\n" + kHost + "\r\n", {failure(400)}},
        ParseCase{"ControlInTarget", "GET /a\x01 HTTP/1.1\r\n" + kHost + "\r\n", {failure(400)}},
        ParseCase{"FragmentInTarget", "GET /#x HTTP/1.1\r\n" + kHost + "\r\n", {failure(400)}},
        ParseCase{"NoHost", "GET / HTTP/1.1\r\n\r\n", {failure(400)}},
        ParseCase{"TwoHosts", "GET / HTTP/1.1\r\n" + kHost + kHost + "\r\n", {failure(400)}},
        ParseCase{"FoldedField", "GET / HTTP/1.1\r\n" + kHost + "X-A: b\r\n c\r\n\r\n", {failure(400)}},
        ParseCase{"BlankBeforeColon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", {failure(400)}},
        ParseCase{"NoColon", "GET / HTTP/1.1\r\n" + kHost + "Nonsense\r\n\r\n", {failure(400)}},
        ParseCase{"BareCarriageReturn", "GET / HTTP/1.1\rHost: a\r\n\r\n", {failure(400)}},
        ParseCase{"NulInField", QByteArray("GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n", 29), {failure(400)}},
        ParseCase{"ControlInField", "GET / HTTP/1.1\r\nHost: a\x1b[2J\r\n\r\n", {failure(400)}},
        ParseCase{"LengthsDisagree",
                  "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
                  {failure(400)}},
        ParseCase{"NegativeLength", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: -1\r\n\r\n", {failure(400)}},
        ParseCase{"EmptyLength", "POST / HTTP/1.1\r\n" + kHost + "Content-Length:\r\n\r\n", {failure(400)}},
        ParseCase{"BodyTooLong", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 4097\r\n\r\n", {failure(413)}},
        ParseCase{"HugeLength",
                  "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 184467440737095516160000\r\n\r\n",
                  {failure(413)}},
        ParseCase{"Chunked", "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                  {failure(501)}},
        ParseCase{"RequestLineTooLong", "GET /" + QByteArray(8200, 'a') + " HTTP/1.1\r\n" + kHost + "\r\n",
                  {failure(414)}},
        ParseCase{"FieldTooLong", "GET / HTTP/1.1\r\n" + kHost + "X-A: " + QByteArray(8200, 'a') + "\r\n\r\n",
                  {failure(431)}},
        ParseCase{"HeadTooLong",
                  "GET / HTTP/1.1\r\n" + kHost + ("X-A: " + QByteArray(4000, 'a') + "\r\n").repeated(5) + "\r\n",
                  {failure(431)}},
        // The limit passed first decides, in whatever pieces the bytes come.
        ParseCase{"EmptyLinesThenLongLine",
                  QByteArray("\r\n").repeated(5000) + "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\n", {failure(431)}},
        ParseCase{"TooManyFields", "GET / HTTP/1.1\r\n" + kHost + QByteArray("X: y\r\n").repeated(64) + "\r\n",
                  {failure(431)}},
        ParseCase{"GoodThenBad", "GET / HTTP/1.1\r\n" + kHost + "\r\nGET /\r\n\r\n",
                  {request("GET", "/"), failure(400)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseRequestBound, AnEndlessLineIsRefusedWithoutBeingHeld)
{
    for (const QByteArray& start : {QByteArray("GET /"), "GET / HTTP/1.1\r\n" + kHost + "X-A: "}) {
        HttpRequestParser parser;
        const QByteArray chunk(1000, 'a');
        qsizetype fed = start.size();
        parser.feed(start);
        while (parser.state() == HttpRequestParser::State::NeedMore && fed < 1'000'000) {
            fed += parser.feed(chunk);
            ASSERT_LE(parser.heldBytes(), parser.limits().maxLine + 1);
        }
        ASSERT_EQ(parser.state(), HttpRequestParser::State::Failed);
        EXPECT_EQ(parser.error().status, start.startsWith("GET / HTTP") ? 431 : 414);
        EXPECT_LE(fed, parser.limits().maxHead + qsizetype(chunk.size()));
    }
}

TEST(ParseRequestBound, FeedStopsAtTheEndOfARequest)
{
    const QByteArray first = "GET /a HTTP/1.1\r\n" + kHost + "\r\n";
    HttpRequestParser parser;
    EXPECT_EQ(parser.feed(first + "GET /b HTTP/1.1\r\n"), first.size());
    ASSERT_EQ(parser.state(), HttpRequestParser::State::Complete);
    const HttpRequest r = parser.take();
    EXPECT_EQ(r.path, "/a");
    EXPECT_EQ(r.field("host"), "127.0.0.1:8080");
}

// --- Answers --------------------------------------------------------------

HttpRequest parsed(const QByteArray& text)
{
    HttpRequestParser parser;
    parser.feed(text);
    EXPECT_EQ(parser.state(), HttpRequestParser::State::Complete) << text.constData();
    return parser.take();
}

QByteArray fieldOf(const HttpResponse& response, const QByteArray& name)
{
    for (const auto& [n, v] : response.fields)
        if (n.toLower() == name.toLower())
            return v;
    return {};
}

struct AnswerCase {
    const char* name;
    QByteArray request;
    bool loopbackOnly;
    int status;
    const char* type;     // Content-Type, or nullptr to skip
    const char* contains; // in the body, or nullptr
    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class Answer : public testing::TestWithParam<AnswerCase> {};

TEST_P(Answer, HasItsStatusTypeAndPolicy)
{
    const AnswerCase& c = GetParam();
    LiveState state;
    const HttpResponse response = respond(parsed(c.request), state, c.loopbackOnly);
    EXPECT_EQ(response.status, c.status);
    if (c.type) {
        EXPECT_EQ(fieldOf(response, "Content-Type"), c.type);
    }
    if (c.contains) {
        EXPECT_TRUE(response.body.contains(c.contains)) << response.body.constData();
    }
    // Every answer, also an error, forbids what the page does not need.
    EXPECT_EQ(fieldOf(response, "Content-Security-Policy"), contentSecurityPolicy());
    EXPECT_EQ(fieldOf(response, "X-Content-Type-Options"), "nosniff");
    if (c.status == 405) {
        EXPECT_EQ(fieldOf(response, "Allow"), "GET, HEAD");
    }
}

QByteArray get(const char* target, const char* host = "127.0.0.1:8080", const char* method = "GET")
{
    return QByteArray(method) + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// An HTTP/1.0 request, with a Host field unless `host` is nullptr.
QByteArray get10(const char* target, const char* host)
{
    return QByteArray("GET ") + target + " HTTP/1.0\r\n" + (host ? "Host: " + QByteArray(host) + "\r\n" : "")
        + "\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Answer,
    testing::Values(
        AnswerCase{"Page", get("/"), true, 200, "text/html; charset=utf-8", "<script src=\"/app.js\""},
        AnswerCase{"Script", get("/app.js"), true, 200, "text/javascript; charset=utf-8", "EventSource"},
        AnswerCase{"Style", get("/style.css"), true, 200, "text/css; charset=utf-8", "Comic Sans MS"},
        AnswerCase{"Icon", get("/icon.svg"), true, 200, "image/svg+xml", "<svg"},
        AnswerCase{"Font", get("/comic-neue-bold-italic.otf"), true, 200, "font/otf", "OTTO"},
        AnswerCase{"Metrics", get("/metrics"), true, 200, "text/plain; version=0.0.4; charset=utf-8",
                   "# TYPE zelvitor_readings_total counter"},
        AnswerCase{"NoReadingYet", get("/reading"), true, 404, "text/plain; charset=utf-8", "No reading yet"},
        // The server answers it when it keeps a history; without one, nothing is kept.
        AnswerCase{"HistoryNotKept", get("/history?span=1h"), true, 404, "text/plain; charset=utf-8", "No history"},
        AnswerCase{"PostHistory", get("/history", "localhost", "POST"), true, 405, nullptr, "Only GET and HEAD"},
        AnswerCase{"Events", get("/events"), true, 200, "text/event-stream", nullptr},
        AnswerCase{"HeadOfMetrics", get("/metrics", "localhost", "HEAD"), true, 200, nullptr, nullptr},
        AnswerCase{"PostMetrics", get("/metrics", "localhost", "POST"), true, 405, nullptr, "Only GET and HEAD"},
        AnswerCase{"DeletePage", get("/", "localhost", "DELETE"), true, 405, nullptr, nullptr},
        AnswerCase{"OptionsAsterisk", get("*", "localhost", "OPTIONS"), true, 404, nullptr, nullptr},
        AnswerCase{"OtherPath", get("/admin"), true, 404, "text/plain; charset=utf-8", "/metrics"},
        AnswerCase{"DotDot", get("/../etc/passwd"), true, 404, nullptr, nullptr},
        AnswerCase{"CaseMatters", get("/Metrics"), true, 404, nullptr, nullptr},
        AnswerCase{"LocalhostName", get("/metrics", "localhost:8080"), true, 200, nullptr, nullptr},
        AnswerCase{"Ipv6Loopback", get("/metrics", "[::1]:8080"), true, 200, nullptr, nullptr},
        AnswerCase{"ForeignHostOnLoopback", get("/reading", "rebound.example:8080"), true, 421, nullptr,
                   "127.0.0.1"},
        AnswerCase{"LookAlikeHost", get("/", "127.0.0.1.rebound.example"), true, 421, nullptr, nullptr},
        AnswerCase{"ForeignHostOnNetwork", get("/metrics", "sensor-pc.lan:8080"), false, 200, nullptr, nullptr},
        // HTTP/1.0 names its host too when it has a Host field, as browsers send it.
        AnswerCase{"Http10ForeignHostOnLoopback", get10("/reading", "rebound.example:8080"), true, 421, nullptr,
                   "127.0.0.1"},
        AnswerCase{"Http10LoopbackHost", get10("/metrics", "localhost:8080"), true, 200, nullptr, nullptr},
        AnswerCase{"Http10NoHostOnLoopback", get10("/metrics", nullptr), true, 200, nullptr, nullptr},
        AnswerCase{"Http10ForeignHostOnNetwork", get10("/metrics", "sensor-pc.lan:8080"), false, 200, nullptr,
                   nullptr},
        AnswerCase{"Http10NoHostOnNetwork", get10("/metrics", nullptr), false, 400, nullptr, "Host field"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerPage, LoadsNothingInlineAndNothingFromElsewhere)
{
    LiveState state;
    const QByteArray page = respond(parsed(get("/")), state, true).body;
    // The policy allows no inline script or style: the page must have none.
    static const QRegularExpression script(QStringLiteral("<script(?![^>]*\\ssrc=\"/)"));
    EXPECT_FALSE(QString::fromUtf8(page).contains(script)) << page.constData();
    EXPECT_FALSE(page.contains("<style")) << page.constData();
    EXPECT_FALSE(page.contains(" style=")) << page.constData();
    static const QRegularExpression handler(QStringLiteral("\\son[a-z]+="));
    EXPECT_FALSE(QString::fromUtf8(page).contains(handler)) << "an inline event handler";
    EXPECT_FALSE(page.contains("://")) << "something from another server";
    // Every file the page names is served.
    static const QRegularExpression link(QStringLiteral("(?:src|href)=\"([^\"]+)\""));
    for (const QRegularExpressionMatch& m : link.globalMatch(QString::fromUtf8(page))) {
        const HttpResponse r = respond(parsed(get(m.captured(1).toUtf8())), state, true);
        EXPECT_EQ(r.status, 200) << m.captured(1).toStdString();
    }
}

// --- The page's language -------------------------------------------------

struct LanguageCase {
    const char* name;
    const char* acceptLanguage; // the field, or nullptr for none
    const char* language;       // the page's
    friend void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }
};

class PageLanguage : public testing::TestWithParam<LanguageCase> {};

TEST_P(PageLanguage, FollowsAcceptLanguageWithItsQualities)
{
    const LanguageCase& c = GetParam();
    EXPECT_EQ(negotiatePageLanguage(c.acceptLanguage ? c.acceptLanguage : ""), QLatin1String(c.language));

    // The same through an HTTP request for the page.
    QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";
    if (c.acceptLanguage)
        request += QByteArray("Accept-Language: ") + c.acceptLanguage + "\r\n";
    LiveState state;
    const HttpResponse page = respond(parsed(request + "\r\n"), state, true);
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.startsWith("<!DOCTYPE html>\n<html lang=\"" + QByteArray(c.language) + "\">"))
        << page.body.left(80).constData();
    EXPECT_EQ(fieldOf(page, "Content-Language"), c.language);
    EXPECT_EQ(fieldOf(page, "Vary"), "Accept-Language");
    const bool czech = QByteArray(c.language) == "cs";
    EXPECT_EQ(page.body.contains("<p id=\"time\">Zatím žádný odečet</p>"), czech);
    EXPECT_EQ(page.body.contains("<p id=\"time\">No reading yet</p>"), !czech);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageLanguage,
    testing::Values(
        LanguageCase{"NoField", nullptr, "en"},
        LanguageCase{"Empty", "", "en"},
        LanguageCase{"Czech", "cs", "cs"},
        LanguageCase{"CzechOfCzechia", "cs-CZ", "cs"},
        LanguageCase{"TagCaseIgnored", "CS-cz", "cs"},
        LanguageCase{"English", "en-GB,en;q=0.9", "en"},
        LanguageCase{"CzechThenEnglish", "cs-CZ,cs;q=0.9,en;q=0.8", "cs"},
        LanguageCase{"EnglishThenCzech", "en-US,en;q=0.9,cs;q=0.8", "en"},
        LanguageCase{"QualityBeforeOrder", "en;q=0.5, cs;q=0.7", "cs"},
        LanguageCase{"TieGoesToTheFirstNamed", "cs;q=0.8, en;q=0.8", "cs"},
        LanguageCase{"TieTheOtherWay", "en;q=0.8, cs;q=0.8", "en"},
        LanguageCase{"BestRangeOfALanguageCounts", "en;q=0.6, cs-SK;q=0.1, cs-CZ;q=0.9", "cs"},
        LanguageCase{"OtherLanguageFirst", "sk, cs;q=0.8, en;q=0.5", "cs"},
        LanguageCase{"NeitherLanguage", "de-DE, fr;q=0.9", "en"},
        LanguageCase{"CzechRefused", "cs;q=0, en;q=0.1", "en"},
        LanguageCase{"OnlyCzechRefused", "cs;q=0", "en"},
        LanguageCase{"EnglishRefusedAnyTaken", "en;q=0, *", "cs"},
        LanguageCase{"AnyAlone", "*", "en"},
        LanguageCase{"AnyBelowCzech", "*;q=0.1, cs;q=0.5", "cs"},
        LanguageCase{"NamedRangeBeatsAny", "*;q=0.9, cs;q=0.2, en;q=0.3", "en"},
        LanguageCase{"QualityWithThreeDecimals", "en;q=0.501, cs;q=0.5", "en"},
        LanguageCase{"QualityOfOne", "en;q=0.9, cs;q=1.000", "cs"},
        LanguageCase{"QualityAboveOneIgnored", "cs;q=1.5, en;q=0.3", "en"},
        LanguageCase{"QualityWithFourDecimalsIgnored", "cs;q=0.5000, en;q=0.3", "en"},
        LanguageCase{"QualityNotANumberIgnored", "cs;q=high, en;q=0.3", "en"},
        LanguageCase{"MalformedTagIgnored", "c$s, en;q=0.3", "en"},
        LanguageCase{"BlanksAroundParameters", " cs ; q=0.7 ,en;Q=0.6", "cs"},
        LanguageCase{"OtherParameterPassedOver", "cs;level=1;q=0.9, en;q=0.5", "cs"},
        LanguageCase{"EmptyItems", ",,cs;q=0.4,,", "cs"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageTexts, CzechComeFromTheProgramsTranslation)
{
    const QJsonObject english = QJsonDocument::fromJson(pageTextsJson(QStringLiteral("en"))).object();
    const QJsonObject czech = QJsonDocument::fromJson(pageTextsJson(QStringLiteral("cs"))).object();
    ASSERT_FALSE(english.isEmpty());
    EXPECT_EQ(english.keys(), czech.keys());
    EXPECT_EQ(english[QStringLiteral("stateWarning")].toString(), QStringLiteral("Warning"));
    EXPECT_EQ(czech[QStringLiteral("stateWarning")].toString(), QStringLiteral("Varování"));
    // Every text is translated, and keeps its placeholders.
    static const QRegularExpression placeholder(QStringLiteral("%\\d"));
    const auto placeholders = [](const QString& text) {
        QStringList found;
        for (const QRegularExpressionMatch& m : placeholder.globalMatch(text))
            found << m.captured();
        found.sort();
        return found;
    };
    int same = 0;
    for (const QString& key : english.keys()) {
        const QString en = english[key].toString();
        const QString cs = czech[key].toString();
        EXPECT_FALSE(cs.isEmpty()) << key.toStdString();
        EXPECT_EQ(placeholders(en), placeholders(cs)) << key.toStdString();
        same += en == cs;
    }
    // Only a few, such as "%1: %2" and "Minimum", read the same in both.
    EXPECT_LT(same, 12) << "the Czech translation was not found";
}

TEST(AnswerPage, TextsAreAttributeTextWhateverTheyHold)
{
    LiveState state;
    const QByteArray page = respond(parsed(get("/")), state, true).body;
    const qsizetype start = page.indexOf("data-texts=\"");
    ASSERT_GE(start, 0);
    const qsizetype end = page.indexOf('"', start + 12);
    const QByteArray attribute = page.mid(start + 12, end - start - 12);
    EXPECT_FALSE(attribute.contains('<'));
    EXPECT_FALSE(attribute.contains('>'));
    QByteArray json = attribute;
    json.replace("&quot;", "\"").replace("&#39;", "'").replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
    EXPECT_EQ(json, pageTextsJson(QStringLiteral("en")));
}

// --- The chart library ------------------------------------------------------

class ChartLibrary : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        write("dygraph.min.js", "var Dygraph = function () {};\n");
        write("dygraph.min.css", ".dygraph-axis-label {}\n");
    }
    void write(const char* name, const QByteArray& bytes)
    {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    HttpResponse answer(const QByteArray& request) { return respond(parsed(request), state, true, folder.path()); }

    QTemporaryDir folder;
    LiveState state;
};

TEST_F(ChartLibrary, IsServedFromItsFolderWithAValidator)
{
    const HttpResponse script = answer(get("/dygraph.min.js"));
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(fieldOf(script, "Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(script.body, "var Dygraph = function () {};\n");
    EXPECT_EQ(fieldOf(script, "Content-Security-Policy"), contentSecurityPolicy());
    const QByteArray tag = fieldOf(script, "ETag");
    ASSERT_FALSE(tag.isEmpty());

    // Asked again with the validator: 304, no body, no length.
    const HttpResponse again =
        answer("GET /dygraph.min.js HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " + tag + "\r\n\r\n");
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.isEmpty());
    const QByteArray bytes = again.serialise(false, 0);
    EXPECT_TRUE(bytes.startsWith("HTTP/1.1 304 Not Modified\r\n")) << bytes.constData();
    EXPECT_FALSE(bytes.contains("Content-Length")) << bytes.constData();

    // A new version of the file (an upgrade): the old validator no longer fits.
    write("dygraph.min.js", "var Dygraph = function () { return 2; };\n");
    const HttpResponse upgraded =
        answer("GET /dygraph.min.js HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " + tag + "\r\n\r\n");
    EXPECT_EQ(upgraded.status, 200);
    EXPECT_NE(fieldOf(upgraded, "ETag"), tag);

    EXPECT_EQ(fieldOf(answer(get("/dygraph.min.css")), "Content-Type"), "text/css; charset=utf-8");
    const QByteArray page = answer(get("/")).body;
    EXPECT_TRUE(page.contains("<script src=\"/dygraph.min.js\" defer></script>")) << page.constData();
    EXPECT_TRUE(page.contains("<link rel=\"stylesheet\" href=\"/dygraph.min.css\">"));
}

TEST_F(ChartLibrary, MissingIsNotNamedByThePageAnd404)
{
    ASSERT_TRUE(QFile::remove(folder.filePath(QStringLiteral("dygraph.min.js"))));
    const HttpResponse script = answer(get("/dygraph.min.js"));
    EXPECT_EQ(script.status, 404);
    EXPECT_TRUE(script.body.contains("libjs-dygraphs")) << script.body.constData();
    const QByteArray page = answer(get("/")).body;
    EXPECT_FALSE(page.contains("/dygraph")) << page.constData();
    EXPECT_TRUE(page.contains("<script src=\"/app.js\" defer></script>"));
    // Nothing else of the folder is served.
    EXPECT_EQ(answer(get("/dygraph.css")).status, 404);
    EXPECT_EQ(answer(get("/dygraph.min.js.map")).status, 404);
}

TEST(AnswerBytes, HeadHasTheLengthOfGetAndNoBody)
{
    LiveState state;
    const HttpResponse response = respond(parsed(get("/metrics")), state, true);
    const QByteArray full = response.serialise(false, 0);
    const QByteArray head = response.serialise(true, 0);
    EXPECT_TRUE(full.startsWith("HTTP/1.1 200 OK\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\n")) << full.constData();
    EXPECT_TRUE(head.contains("\r\nContent-Length: " + QByteArray::number(response.body.size()) + "\r\n"));
    EXPECT_TRUE(head.endsWith("\r\n\r\n"));
    EXPECT_EQ(full, head + response.body);
}

TEST(AnswerBytes, AnEventStreamHasNoLength)
{
    LiveState state;
    HttpResponse response = respond(parsed(get("/events")), state, true);
    ASSERT_TRUE(response.eventStream);
    const QByteArray bytes = response.serialise(false, 0);
    EXPECT_FALSE(bytes.contains("Content-Length")) << bytes.constData();
    EXPECT_TRUE(bytes.endsWith("\r\n\r\n"));
}

TEST(AnswerBytes, AnErrorEndsTheConnection)
{
    const QByteArray bytes = errorResponse({431, "The request header is too long."}).serialise(false, 0);
    EXPECT_TRUE(bytes.startsWith("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("\r\nConnection: close\r\n"));
    EXPECT_TRUE(bytes.endsWith("\r\n\r\nThe request header is too long.\n"));
}

// --- State and metrics ----------------------------------------------------

Reading readingOf(const char* take, qint64 timeMs, qint64 tenThousandths, const char* display)
{
    Reading r;
    r.take = QString::fromLatin1(take);
    r.timeUtcMs = timeMs;
    r.value = Currency::fromTenThousandths(tenThousandths);
    r.display = QString::fromUtf8(display);
    return r;
}

TEST(Metrics, FollowTheSessionPerPort)
{
    const QByteArray buildInfo = "# HELP zelvitor_build_info The version of Zelvitor that serves these metrics, as a "
                                 "label; always 1.\n"
                                 "# TYPE zelvitor_build_info gauge\n"
                                 "zelvitor_build_info{version=\""
        + QByteArray(buildVersion()) + "\"} 1\n";
    const QByteArray temperatureHead =
        "# HELP zelvitor_temperature_celsius The reading from the port while it is current, in degrees Celsius, "
        "corrected by the calibration if one is set; absent when there is no current reading.\n"
        "# TYPE zelvitor_temperature_celsius gauge\n";
    const QByteArray timestampHead = "# HELP zelvitor_last_reading_timestamp_seconds When the last reading from the "
                                     "port was taken, in seconds since the epoch.\n"
                                     "# TYPE zelvitor_last_reading_timestamp_seconds gauge\n";
    const QByteArray portUpHead = "# HELP zelvitor_port_up Whether the port is open and polled (1) or not (0).\n"
                                  "# TYPE zelvitor_port_up gauge\n";
    const QByteArray stateHead =
        "# HELP zelvitor_state The judgement of the port's reading: 1 on the present state (ok, warning, critical, or "
        "unknown when there is no current reading), 0 on the others.\n"
        "# TYPE zelvitor_state gauge\n";

    LiveState state;
    state.notePolling("/dev/ttyUSB0", true, {}, 0);
    state.noteReading("/dev/ttyUSB0", readingOf("200000100000001", 1797121425678, 382979, "38.3 °C"));
    state.noteNoFrame("/dev/ttyUSB0");
    state.noteReading("/dev/ttyUSB0", readingOf("300000300000001", 1797121426001, -680851, "-68.09 °C"));
    // While the port is read: its last reading, its state.
    EXPECT_EQ(state.metricsText(),
              buildInfo + temperatureHead
                  + "zelvitor_temperature_celsius{port=\"/dev/ttyUSB0\"} -68.0851\n" + timestampHead
                  + "zelvitor_last_reading_timestamp_seconds{port=\"/dev/ttyUSB0\"} 1797121426.001\n" + portUpHead
                  + "zelvitor_port_up{port=\"/dev/ttyUSB0\"} 1\n" + stateHead
                  + "zelvitor_state{port=\"/dev/ttyUSB0\",state=\"ok\"} 1\n"
                    "zelvitor_state{port=\"/dev/ttyUSB0\",state=\"warning\"} 0\n"
                    "zelvitor_state{port=\"/dev/ttyUSB0\",state=\"critical\"} 0\n"
                    "zelvitor_state{port=\"/dev/ttyUSB0\",state=\"unknown\"} 0\n"
                    "# HELP zelvitor_readings_total Readings decoded from the port.\n"
                    "# TYPE zelvitor_readings_total counter\n"
                    "zelvitor_readings_total{port=\"/dev/ttyUSB0\"} 2\n"
                    "# HELP zelvitor_no_frame_takes_total Texts received from the port that were no frame.\n"
                    "# TYPE zelvitor_no_frame_takes_total counter\n"
                    "zelvitor_no_frame_takes_total{port=\"/dev/ttyUSB0\"} 1\n"
                    "# HELP zelvitor_port_losses_total Times the port went away while it was polled.\n"
                    "# TYPE zelvitor_port_losses_total counter\n"
                    "zelvitor_port_losses_total{port=\"/dev/ttyUSB0\"} 0\n");

    // The port is lost and another one opened: the old reading is no longer
    // current, so its temperature goes while its time stays.
    state.notePolling("/dev/ttyUSB0", false, "Lost /dev/ttyUSB0", 1797121427000);
    state.noteLost("/dev/ttyUSB0");
    state.notePolling("/dev/ttyS1", true, {}, 0);
    EXPECT_EQ(state.metricsText(),
              buildInfo + temperatureHead + timestampHead
                  + "zelvitor_last_reading_timestamp_seconds{port=\"/dev/ttyUSB0\"} 1797121426.001\n" + portUpHead
                  + "zelvitor_port_up{port=\"/dev/ttyUSB0\"} 0\n"
                    "zelvitor_port_up{port=\"/dev/ttyS1\"} 1\n"
                  + stateHead
                  + "zelvitor_state{port=\"/dev/ttyS1\",state=\"ok\"} 0\n"
                    "zelvitor_state{port=\"/dev/ttyS1\",state=\"warning\"} 0\n"
                    "zelvitor_state{port=\"/dev/ttyS1\",state=\"critical\"} 0\n"
                    "zelvitor_state{port=\"/dev/ttyS1\",state=\"unknown\"} 1\n"
                    "# HELP zelvitor_readings_total Readings decoded from the port.\n"
                    "# TYPE zelvitor_readings_total counter\n"
                    "zelvitor_readings_total{port=\"/dev/ttyUSB0\"} 2\n"
                    "zelvitor_readings_total{port=\"/dev/ttyS1\"} 0\n"
                    "# HELP zelvitor_no_frame_takes_total Texts received from the port that were no frame.\n"
                    "# TYPE zelvitor_no_frame_takes_total counter\n"
                    "zelvitor_no_frame_takes_total{port=\"/dev/ttyUSB0\"} 1\n"
                    "zelvitor_no_frame_takes_total{port=\"/dev/ttyS1\"} 0\n"
                    "# HELP zelvitor_port_losses_total Times the port went away while it was polled.\n"
                    "# TYPE zelvitor_port_losses_total counter\n"
                    "zelvitor_port_losses_total{port=\"/dev/ttyUSB0\"} 1\n"
                    "zelvitor_port_losses_total{port=\"/dev/ttyS1\"} 0\n");
}

// A session's judgement as LiveState gets it: thresholds in `unit`.
LiveJudging judgingOf(const char* warning, const char* critical, TemperatureUnit unit = TemperatureUnit::Celsius,
                      bool calibrated = false)
{
    LiveJudging judging;
    if (warning)
        judging.thresholds.warning = parseAlertRange(QString::fromUtf8(warning)).range;
    if (critical)
        judging.thresholds.critical = parseAlertRange(QString::fromUtf8(critical)).range;
    judging.unit = unit;
    judging.calibrated = calibrated;
    return judging;
}

StateReason reasonOf(ReadingState state, StateReason::Cause cause, qint64 sinceMs = 1797121425678)
{
    StateReason reason;
    reason.state = state;
    reason.cause = cause;
    reason.sinceUtcMs = sinceMs;
    return reason;
}

struct JudgedCase {
    const char* name;
    LiveJudging judging;
    ReadingState state;        // unknown: the reading got older than the freshness limit
    std::vector<QByteArray> present; // whole lines
    std::vector<QByteArray> absent;  // anywhere in the text
    friend void PrintTo(const JudgedCase& c, std::ostream* os) { *os << c.name; }
};

class MetricsJudged : public testing::TestWithParam<JudgedCase> {};

TEST_P(MetricsJudged, TellTheStateThresholdsAndOnlyACurrentReading)
{
    const JudgedCase& c = GetParam();
    LiveState state;
    state.setJudging(c.judging);
    state.notePolling("/dev/ttyUSB0", true, {}, 0);
    Reading r = readingOf("200000100000001", 1797121425678, 382979, "38.3 °C");
    if (c.judging.calibrated)
        r.uncorrected = Currency::fromTenThousandths(370000);
    state.noteReading("/dev/ttyUSB0", r);
    state.noteState(reasonOf(c.state, c.state == ReadingState::Unknown ? StateReason::Cause::Stale
                                      : c.state == ReadingState::Ok ? StateReason::Cause::Within
                                                                    : StateReason::Cause::Past));
    const QByteArray text = state.metricsText();
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& line : c.present)
        EXPECT_TRUE(lines.contains(line)) << line.constData() << " missing from\n" << text.constData();
    for (const QByteArray& part : c.absent)
        EXPECT_FALSE(text.contains(part)) << part.constData() << " found in\n" << text.constData();
    // Whatever the case, exactly one state is 1 and the time of the reading stays.
    const auto stateLines = [&](const char* value) {
        return std::count_if(lines.begin(), lines.end(), [&](const QByteArray& line) {
            return line.startsWith("zelvitor_state{port=\"/dev/ttyUSB0\",") && line.endsWith(value);
        });
    };
    EXPECT_EQ(stateLines("} 1"), 1) << text.constData();
    EXPECT_EQ(stateLines("} 0"), 3) << text.constData();
    EXPECT_TRUE(lines.contains("zelvitor_last_reading_timestamp_seconds{port=\"/dev/ttyUSB0\"} 1797121425.678"));
    EXPECT_TRUE(lines.contains("zelvitor_port_up{port=\"/dev/ttyUSB0\"} 1"));
}

const QByteArray kTemperature = "zelvitor_temperature_celsius{port=\"/dev/ttyUSB0\"} 38.2979";
const QByteArray kThreshold = "zelvitor_threshold_celsius{port=\"/dev/ttyUSB0\",";
QByteArray stateLine(const char* state)
{
    return "zelvitor_state{port=\"/dev/ttyUSB0\",state=\"" + QByteArray(state) + "\"} 1";
}

INSTANTIATE_TEST_SUITE_P(
    Table, MetricsJudged,
    testing::Values(
        JudgedCase{"WithoutThresholds", judgingOf(nullptr, nullptr), ReadingState::Ok,
                   {kTemperature, stateLine("ok")},
                   {"zelvitor_threshold_celsius", "zelvitor_raw_temperature_celsius"}},
        JudgedCase{"UpperWarningOnly", judgingOf("~:21.5", nullptr), ReadingState::Warning,
                   {kTemperature, stateLine("warning"), kThreshold + "level=\"warning\",bound=\"upper\"} 21.5",
                    "# TYPE zelvitor_threshold_celsius gauge"},
                   {"bound=\"lower\"", "level=\"critical\"", ",inside="}},
        JudgedCase{"BothLevelsBothEnds", judgingOf("10:30", "5:35.25"), ReadingState::Critical,
                   {stateLine("critical"), kThreshold + "level=\"warning\",bound=\"lower\"} 10",
                    kThreshold + "level=\"warning\",bound=\"upper\"} 30",
                    kThreshold + "level=\"critical\",bound=\"lower\"} 5",
                    kThreshold + "level=\"critical\",bound=\"upper\"} 35.25"},
                   {}},
        // Thresholds are given in the unit people read; machines get Celsius.
        JudgedCase{"FahrenheitInCelsius", judgingOf("~:70", "@-40:0", TemperatureUnit::Fahrenheit),
                   ReadingState::Ok,
                   {kTemperature, kThreshold + "level=\"warning\",bound=\"upper\"} 21.1111",
                    kThreshold + "level=\"critical\",bound=\"lower\",inside=\"true\"} -40",
                    kThreshold + "level=\"critical\",bound=\"upper\",inside=\"true\"} -17.7778"},
                   {"} 70\n"}},
        JudgedCase{"KelvinLowerEndOnly", judgingOf("273.15:", nullptr, TemperatureUnit::Kelvin), ReadingState::Ok,
                   {kThreshold + "level=\"warning\",bound=\"lower\"} 0"},
                   {"bound=\"upper\""}},
        JudgedCase{"InsideRange", judgingOf("@10:20", nullptr), ReadingState::Ok,
                   {kThreshold + "level=\"warning\",bound=\"lower\",inside=\"true\"} 10",
                    kThreshold + "level=\"warning\",bound=\"upper\",inside=\"true\"} 20"},
                   {}},
        JudgedCase{"StaleHasNoTemperature", judgingOf("~:30", nullptr), ReadingState::Unknown,
                   {stateLine("unknown"), kThreshold + "level=\"warning\",bound=\"upper\"} 30"},
                   {"zelvitor_temperature_celsius{"}},
        JudgedCase{"CalibratedHasTheRawReading", judgingOf(nullptr, nullptr, TemperatureUnit::Celsius, true),
                   ReadingState::Ok,
                   {kTemperature, "zelvitor_raw_temperature_celsius{port=\"/dev/ttyUSB0\"} 37.0000",
                    "# TYPE zelvitor_raw_temperature_celsius gauge"},
                   {}},
        JudgedCase{"CalibratedButStale", judgingOf(nullptr, nullptr, TemperatureUnit::Celsius, true),
                   ReadingState::Unknown, {stateLine("unknown")},
                   {"zelvitor_temperature_celsius{", "zelvitor_raw_temperature_celsius{"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Metrics, BuildInfoNamesTheVersion)
{
    EXPECT_TRUE(QString::fromLatin1(buildVersion()).contains(QRegularExpression(QStringLiteral("^\\d+\\.\\d+"))))
        << buildVersion();
    EXPECT_TRUE(LiveState().metricsText().contains("\nzelvitor_build_info{version=\"" + QByteArray(buildVersion())
                                                   + "\"} 1\n"));
}

TEST(Metrics, KeepABoundedNumberOfPortsAndTheOneInUse)
{
    LiveState state;
    state.notePolling("/dev/first", true, {}, 0);
    for (int i = 0; i < 40; ++i)
        state.noteNoFrame(QStringLiteral("/dev/other%1").arg(i));
    state.noteReading("/dev/first", readingOf("200000100000001", 0, 382979, "38.3 °C"));
    const QByteArray text = state.metricsText();
    EXPECT_EQ(text.count("zelvitor_readings_total{"), LiveState::kMaxPorts);
    EXPECT_TRUE(text.contains("zelvitor_port_up{port=\"/dev/first\"} 1"));
    EXPECT_TRUE(text.contains("/dev/other39"));
    EXPECT_FALSE(text.contains("/dev/other0\""));
}

TEST(Metrics, LabelValuesAreEscaped)
{
    EXPECT_EQ(metricLabelValue(QStringLiteral("a\"b\\c\nd °")), "a\\\"b\\\\c\\nd \xc2\xb0");
}

// Prometheus' own checker on the metrics in several states, a hostile port
// name among them.
TEST(Metrics, PassPromtool)
{
    LiveState empty;
    LiveState full;
    full.notePolling("/dev/ttyUSB0", true, {}, 0);
    full.noteReading("/dev/ttyUSB0", readingOf("200000100000001", 1797121425678, 382979, "38.3 °C"));
    full.noteNoFrame("/dev/ttyUSB0");
    full.notePolling("/dev/ttyUSB0", false, "Lost", 1);
    full.noteLost("/dev/ttyUSB0");
    full.notePolling("/tmp/a \"port\"\\\n{x=\"1\"}", true, {}, 0);
    full.noteReading("/tmp/a \"port\"\\\n{x=\"1\"}", readingOf("000000abcdefghi", -1, 9999900, "999.99 °C"));
    // Judged: thresholds of both kinds, a calibration, then gone stale.
    LiveState judged;
    judged.setJudging(judgingOf("@10:20", "~:30.5", TemperatureUnit::Fahrenheit, true));
    judged.notePolling("/dev/ttyUSB0", true, {}, 0);
    Reading calibrated = readingOf("200000100000001", 1797121425678, 382979, "38.3 °C");
    calibrated.uncorrected = Currency::fromTenThousandths(370000);
    judged.noteReading("/dev/ttyUSB0", calibrated);
    judged.noteState(reasonOf(ReadingState::Critical, StateReason::Cause::Past));
    LiveState stale = judged;
    stale.noteState(reasonOf(ReadingState::Unknown, StateReason::Cause::Stale));
    for (const LiveState* state : {&empty, &full, &judged, &stale}) {
        QProcess promtool;
        promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
        ASSERT_TRUE(promtool.waitForStarted(10000)) << "promtool (Debian's prometheus package) is missing";
        promtool.write(state->metricsText());
        promtool.closeWriteChannel();
        ASSERT_TRUE(promtool.waitForFinished(30000));
        EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAll().constData() << state->metricsText().constData();
        EXPECT_EQ(promtool.readAll(), "") << state->metricsText().constData();
    }
}

TEST(PageState, GreysAsTheWindowGreys)
{
    LiveState state;
    const auto current = [&] {
        return QJsonDocument::fromJson(state.pageJson()).object()[QStringLiteral("current")].toBool();
    };
    state.notePolling("/dev/pts/1", true, {}, 0);
    state.notePolling("/dev/pts/1", false, "the port was closed", 1000);
    EXPECT_FALSE(current()); // nothing shown that could be out of date
    state.noteReading("/dev/pts/1", readingOf("200000100000001", 2000, 382979, "38.3 °C"));
    EXPECT_TRUE(current());
    state.notePolling("/dev/pts/1", false, "the port was closed", 3000);
    EXPECT_FALSE(current());
    state.notePolling("/dev/pts/1", true, {}, 0);
    EXPECT_FALSE(current()) << "open again, but the reading shown is still the old one";
    state.noteReading("/dev/pts/1", readingOf("200000100000001", 4000, 382979, "38.3 °C"));
    EXPECT_TRUE(current());
}

TEST(PageState, GreysWhenTheReadingGetsOld)
{
    LiveState state;
    const auto current = [&] {
        return QJsonDocument::fromJson(state.pageJson()).object()[QStringLiteral("current")].toBool();
    };
    state.notePolling("/dev/pts/1", true, {}, 0);
    state.noteState(reasonOf(ReadingState::Unknown, StateReason::Cause::NoReading, 1000));
    state.noteReading("/dev/pts/1", readingOf("200000100000001", 2000, 382979, "38.3 °C"));
    state.noteState(reasonOf(ReadingState::Ok, StateReason::Cause::Within, 2000));
    EXPECT_TRUE(current());
    // The port is still read, but nothing came within the freshness limit.
    state.noteState(reasonOf(ReadingState::Unknown, StateReason::Cause::Stale, 2000));
    EXPECT_FALSE(current());
    EXPECT_TRUE(state.isOpen());
    state.noteReading("/dev/pts/1", readingOf("200000100000001", 9000, 382979, "38.3 °C"));
    EXPECT_TRUE(current());
}

// The judgement travels as data; the page makes the sentences.
TEST(PageState, CarriesTheJudgementAndTheThresholds)
{
    LiveState state;
    state.notePolling("/dev/pts/1", true, {}, 0);
    const QJsonObject plain = QJsonDocument::fromJson(state.pageJson()).object();
    EXPECT_TRUE(plain[QStringLiteral("thresholds")].isNull()) << state.pageJson().constData();
    EXPECT_EQ(plain[QStringLiteral("state")].toString(), QStringLiteral("unknown"));

    LiveJudging judging = judgingOf("@10:20", "~:40", TemperatureUnit::Fahrenheit);
    judging.decimalSign = QStringLiteral(",");
    judging.thresholds.hysteresis = Currency::fromTenThousandths(5000);
    judging.thresholds.holdMs = 30000;
    state.setJudging(judging);
    state.noteReading("/dev/pts/1", readingOf("200000100000001", 1797121425678, -93056, "15,25 °F"));
    StateReason reason = reasonOf(ReadingState::Warning, StateReason::Cause::Past);
    reason.value = Currency::fromTenThousandths(152500);
    reason.range = QStringLiteral("@10:20");
    reason.side = 0;
    state.noteState(reason);
    const QByteArray json = state.pageJson();
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(json, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.constData();
    EXPECT_EQ(o[QStringLiteral("state")].toString(), QStringLiteral("warning")) << json.constData();
    EXPECT_EQ(o[QStringLiteral("cause")].toString(), QStringLiteral("past"));
    EXPECT_EQ(o[QStringLiteral("side")].toInt(-9), 0);
    EXPECT_EQ(o[QStringLiteral("range")].toString(), QStringLiteral("@10:20"));
    EXPECT_EQ(o[QStringLiteral("value")].toString(), QStringLiteral("15,25 \u00B0F"));
    EXPECT_TRUE(o[QStringLiteral("since")].toString().startsWith(QStringLiteral("2026-12-")));
    EXPECT_TRUE(o[QStringLiteral("current")].toBool());
    const QJsonObject t = o[QStringLiteral("thresholds")].toObject();
    const QJsonObject warning = t[QStringLiteral("warning")].toObject();
    EXPECT_EQ(warning[QStringLiteral("text")].toString(), QStringLiteral("@10:20"));
    EXPECT_EQ(warning[QStringLiteral("lower")].toString(), QStringLiteral("10 \u00B0F"));
    EXPECT_EQ(warning[QStringLiteral("upper")].toString(), QStringLiteral("20 \u00B0F"));
    EXPECT_TRUE(warning[QStringLiteral("inside")].toBool());
    const QJsonObject critical = t[QStringLiteral("critical")].toObject();
    EXPECT_TRUE(critical[QStringLiteral("lower")].isNull()) << json.constData();
    EXPECT_EQ(critical[QStringLiteral("upper")].toString(), QStringLiteral("40 \u00B0F"));
    EXPECT_FALSE(critical[QStringLiteral("inside")].toBool(true));
    EXPECT_EQ(t[QStringLiteral("hysteresis")].toString(), QStringLiteral("0,5 \u00B0F"));
    EXPECT_EQ(t[QStringLiteral("holdMs")].toInt(), 30000);

    state.noteState(reasonOf(ReadingState::Unknown, StateReason::Cause::Stale, 1797121485678));
    const QJsonObject stale = QJsonDocument::fromJson(state.pageJson()).object();
    EXPECT_EQ(stale[QStringLiteral("state")].toString(), QStringLiteral("unknown"));
    EXPECT_EQ(stale[QStringLiteral("cause")].toString(), QStringLiteral("stale"));
    EXPECT_TRUE(stale[QStringLiteral("value")].isNull());
    EXPECT_FALSE(stale[QStringLiteral("current")].toBool());
}

TEST(ReadingJson, SaysWhetherTheReadingIsCurrent)
{
    LiveState state;
    EXPECT_TRUE(state.readingJson().isEmpty());
    state.notePolling("/dev/pts/1", true, {}, 0);
    const Reading r = readingOf("200000100000001", 1797121425678, 382979, "38.3 °C");
    state.noteReading("/dev/pts/1", r);
    const QByteArray current = state.readingJson();
    // The object every output publishes, one field more.
    EXPECT_EQ(current, r.json().chopped(1) + ", \"current\": true}");
    EXPECT_EQ(QJsonDocument::fromJson(current).object()[QStringLiteral("state")].toString(), QStringLiteral("ok"));
    state.noteState(reasonOf(ReadingState::Unknown, StateReason::Cause::Stale));
    const QJsonObject stale = QJsonDocument::fromJson(state.readingJson()).object();
    EXPECT_FALSE(stale[QStringLiteral("current")].toBool(true)) << state.readingJson().constData();
    EXPECT_EQ(stale[QStringLiteral("temperature")].toDouble(), 38.2979);
}

TEST(PageState, IsOneLineOfJsonWhateverTheTexts)
{
    LiveState state;
    const QString hostile = QStringLiteral("</script><b onclick=\"x\">&amp;'\n\r\u2028\\");
    state.notePolling(hostile, true, {}, 0);
    state.noteReading(hostile, readingOf("<b>&amp;\"'</b>x", 1797121425678, 9999900, "999.99 °C"));
    state.notePolling(hostile, false, hostile, 1797121427000);
    const QByteArray json = state.pageJson();
    EXPECT_FALSE(json.contains('\n'));
    EXPECT_FALSE(json.contains('\r'));
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(json, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.constData();
    EXPECT_EQ(o[QStringLiteral("port")].toString(), hostile);
    EXPECT_EQ(o[QStringLiteral("stopReason")].toString(), hostile);
    EXPECT_FALSE(o[QStringLiteral("open")].toBool());
    EXPECT_EQ(o[QStringLiteral("reading")][QStringLiteral("frame")].toString(), QStringLiteral("<b>&amp;\"'</b>x"));
    EXPECT_EQ(o[QStringLiteral("reading")][QStringLiteral("temperature")].toDouble(), 999.99);
    EXPECT_TRUE(o[QStringLiteral("stoppedSince")].toString().startsWith(QStringLiteral("2026-12-")));
}

TEST(PageState, EventPutsEachLineOnADataLine)
{
    EXPECT_EQ(serverSentEvent("{\"a\": 1}"), "data: {\"a\": 1}\n\n");
    EXPECT_EQ(serverSentEvent("a\nb\r\nc\rd"), "data: a\ndata: b\ndata: c\ndata: d\n\n");
}

// --- The address of --http ------------------------------------------------

struct AddressCase {
    const char* name;
    const char* text;
    const char* address; // nullptr: refused
    int port;
    const char* mentions;
    friend void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }
};

class HttpAddressText : public testing::TestWithParam<AddressCase> {};

TEST_P(HttpAddressText, IsReadOrRefusedWithAReason)
{
    const AddressCase& c = GetParam();
    QString error;
    const std::optional<HttpAddress> at = parseHttpAddress(QString::fromUtf8(c.text), &error);
    if (!c.address) {
        EXPECT_FALSE(at.has_value());
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.mentions))) << error.toStdString();
        return;
    }
    ASSERT_TRUE(at.has_value()) << error.toStdString();
    EXPECT_EQ(at->address, QHostAddress(QString::fromLatin1(c.address)));
    EXPECT_EQ(at->port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpAddressText,
    testing::Values(AddressCase{"PortOnly", "8080", "127.0.0.1", 8080, nullptr},
                    AddressCase{"FreePort", "0", "127.0.0.1", 0, nullptr},
                    AddressCase{"OtherLoopbackAddress", "127.0.0.2:9100", "127.0.0.2", 9100, nullptr},
                    AddressCase{"OneAddress", "127.1.2.3:80", "127.1.2.3", 80, nullptr},
                    AddressCase{"Localhost", "localhost:8080", "127.0.0.1", 8080, nullptr},
                    AddressCase{"Ipv6Loopback", "[::1]:8080", "::1", 8080, nullptr},
                    AddressCase{"Ipv6LongForm", "[0:0:0:0:0:0:0:1]:65535", "::1", 65535, nullptr},
                    AddressCase{"Empty", "", nullptr, 0, "--http takes"},
                    AddressCase{"Word", "web", nullptr, 0, "\"web\""},
                    AddressCase{"PortTooHigh", "65536", nullptr, 0, "65536"},
                    AddressCase{"NegativePort", "-1", nullptr, 0, "\"-1\""},
                    AddressCase{"SignedPort", "+80", nullptr, 0, "\"+80\""},
                    AddressCase{"BlankPort", " 80", nullptr, 0, "\" 80\""},
                    AddressCase{"NoPortAfterColon", "127.0.0.1:", nullptr, 0, "--http takes"},
                    AddressCase{"Ipv6WithoutBrackets", "::1:8080", nullptr, 0, "brackets"},
                    AddressCase{"BracketsWithoutPort", "[::1]8080", nullptr, 0, "--http takes"},
                    AddressCase{"Ipv4InBrackets", "[127.0.0.1]:80", nullptr, 0, "no IPv6 address"},
                    AddressCase{"HostName", "sensor.example:80", nullptr, 0, "\"sensor.example\" is no IP address"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
