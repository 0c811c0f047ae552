// What the live page costs a browser: headless Chromium on loopback against a
// real HttpServer in a thread of its own, holding a week at one reading a
// second in its history, with thresholds. Per load of the page, fresh tab
// each time: the first paint and first contentful paint (the browser's paint
// entries), the time until the chart is drawn (the page marks "chart-drawn"
// when dygraphs first draws it with data), and the bytes of the /history
// answer (its transfer size, head included), for the 24-hour span the page
// opens on and for the 7-day span (opened as /#7d). Medians over the loads,
// the first (cold) load apart.
// Goals: the chart drawn within 300 ms, the 7-day answer under 100 KB.
//   livepage_bench [loads per span, default 7]
#include "chromium.h"
#include "historyserver.h"
#include "latency.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>

#include <cstdio>
#include <vector>

using namespace zelvitor;
using testsupport::HeadlessChromium;

namespace {

struct Load {
    double firstPaint = -1;
    double firstContentfulPaint = -1;
    double chartDrawn = -1;
    double historyBytes = -1;
    double historyMs = -1; // the answer's duration, request to last byte
};

Load load(HeadlessChromium& browser, const QUrl& url, const char* span)
{
    Load l;
    if (!browser.open(url, 1280, 800, false)) {
        std::fprintf(stderr, "livepage_bench: %s\n", qPrintable(browser.error()));
        return l;
    }
    if (!browser.waitUntil(QStringLiteral("performance.getEntriesByName('chart-drawn').length > 0 && "
                                          "performance.getEntriesByType('paint').length >= 2"),
                           20000)) {
        std::fprintf(stderr, "livepage_bench: the chart was not drawn\n");
        return l;
    }
    const QJsonObject f =
        browser
            .evaluate(QStringLiteral(
                          "(() => { const p = n => (performance.getEntriesByName(n)[0] || {startTime: -1}).startTime;"
                          " const h = performance.getEntriesByType('resource')"
                          ".filter(e => e.name.includes('/history?span=%1'))[0] || {};"
                          " return {fp: p('first-paint'), fcp: p('first-contentful-paint'), chart: p('chart-drawn'),"
                          " bytes: h.transferSize || -1, ms: h.duration || -1}; })()")
                          .arg(QLatin1String(span)))
            .toObject();
    l.firstPaint = f[QStringLiteral("fp")].toDouble(-1);
    l.firstContentfulPaint = f[QStringLiteral("fcp")].toDouble(-1);
    l.chartDrawn = f[QStringLiteral("chart")].toDouble(-1);
    l.historyBytes = f[QStringLiteral("bytes")].toDouble(-1);
    l.historyMs = f[QStringLiteral("ms")].toDouble(-1);
    // The tab goes, and its event stream with it.
    browser.closePage();
    return l;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int loads = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    HistoryModel model;
    bench::fillWeek(model, QDateTime::currentMSecsSinceEpoch());
    Thresholds thresholds;
    thresholds.warning = parseAlertRange(u"~:26").range;
    thresholds.critical = parseAlertRange(u"~:29").range;
    bench::HistoryServerThread server(model, thresholds);
    if (!server.startListening())
        return 1;

    HeadlessChromium browser;
    if (!browser.start()) {
        std::fprintf(stderr, "livepage_bench: chromium did not start: %s\n", qPrintable(browser.error()));
        return 1;
    }
    std::printf("The live page in headless Chromium (1280x800), the server holding %lld readings (a week at one a "
                "second) in a thread of its own, %d loads per span\n",
                static_cast<long long>(model.size()), loads);
    std::printf("%-6s %-6s %12s %12s %12s %14s %14s\n", "span", "load", "first paint", "first cont.",
                "chart drawn", "/history", "its duration");
    bool goals = true;
    for (const char* span : {"24h", "7d"}) {
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/%2").arg(server.port).arg(
            QByteArray(span) == "24h" ? QString() : QStringLiteral("#") + QLatin1String(span)));
        std::vector<double> fp, fcp, chart, bytes, ms;
        for (int i = 0; i < loads; ++i) {
            const Load l = load(browser, url, span);
            if (l.chartDrawn < 0) {
                goals = false;
                break;
            }
            std::printf("%-6s %-6s %9.1f ms %9.1f ms %9.1f ms %11.1f KB %11.1f ms\n", span,
                        i == 0 ? "cold" : qPrintable(QString::number(i + 1)), l.firstPaint, l.firstContentfulPaint,
                        l.chartDrawn, l.historyBytes / 1024, l.historyMs);
            std::fflush(stdout);
            if (i == 0 && loads > 1)
                continue; // the first load fetches the page's files; the rest revalidate them
            fp.push_back(l.firstPaint);
            fcp.push_back(l.firstContentfulPaint);
            chart.push_back(l.chartDrawn);
            bytes.push_back(l.historyBytes);
            ms.push_back(l.historyMs);
        }
        if (chart.empty())
            continue;
        const double drawn = bench::median(chart);
        const double size = bench::median(bytes);
        std::printf("%-6s %-6s %9.1f ms %9.1f ms %9.1f ms %11.1f KB %11.1f ms\n", span, "median", bench::median(fp),
                    bench::median(fcp), drawn, size / 1024, bench::median(ms));
        const bool quick = drawn <= 300;
        const bool small = QByteArray(span) != "7d" || size < 100 * 1024;
        goals = goals && quick && small;
        std::printf("%-6s goals: chart drawn within 300 ms %s%s\n", span, quick ? "met" : "MISSED",
                    QByteArray(span) == "7d" ? (small ? ", 7-day answer under 100 KB met" : ", 7-day answer under 100 KB MISSED")
                                             : "");
    }
    server.quit();
    server.wait();
    return goals ? 0 : 1;
}
