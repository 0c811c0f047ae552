/*
 * Makes the language-dependent parts of the live page: a table of keyed English texts, their Czech
 * translations, the choice of language from a browser's Accept-Language header, and the page
 * itself. negotiatePageLanguage parses the header into ranges and picks one of kPageLanguages,
 * defaulting to English. pageText and pageTextsJson look texts up or list them all, translated
 * through a lazily loaded QTranslator, with the English source as the fallback. livePageHtml fills
 * the bundled HTML template's placeholders with those texts and the chart links, and caches each
 * result per language and chart choice.
 */
#include "pagetexts.h"

#include "readingtext.h"
#include "translations.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QTranslator>

#include <optional>

namespace zelvitor {

namespace {

// key names the text for the page's script and the template's {{key}} placeholders. source is both
// the English text and the lookup string for the translation.
struct PageText {
    const char* key;
    const char* source; // English, in the context "LivePage" of the translations
};

// Every text the live page shows. The page makes its sentences from these:
// %1, %2... stand for what it puts in (values, times, other texts).
constexpr PageText kTexts[] = {
    // The states, as the page names them.
    {"stateOk", QT_TRANSLATE_NOOP("LivePage", "OK")},
    {"stateWarning", QT_TRANSLATE_NOOP("LivePage", "Warning")},
    {"stateCritical", QT_TRANSLATE_NOOP("LivePage", "Critical")},
    {"stateUnknown", QT_TRANSLATE_NOOP("LivePage", "Unknown")},
    // ... in the tab's title and beside the chart's threshold lines.
    {"wordOk", QT_TRANSLATE_NOOP("LivePage", "ok")},
    {"wordWarning", QT_TRANSLATE_NOOP("LivePage", "warning")},
    {"wordCritical", QT_TRANSLATE_NOOP("LivePage", "critical")},
    {"wordUnknown", QT_TRANSLATE_NOOP("LivePage", "unknown")},
    // Where a range alerts.
    {"rangeFromTo", QT_TRANSLATE_NOOP("LivePage", "from %1 to %2")},
    {"rangeAtOrAbove", QT_TRANSLATE_NOOP("LivePage", "at or above %1")},
    {"rangeAtOrBelow", QT_TRANSLATE_NOOP("LivePage", "at or below %1")},
    {"rangeAlways", QT_TRANSLATE_NOOP("LivePage", "always")},
    {"rangeBelowOrAbove", QT_TRANSLATE_NOOP("LivePage", "below %1 or above %2")},
    {"rangeBelow", QT_TRANSLATE_NOOP("LivePage", "below %1")},
    {"rangeAbove", QT_TRANSLATE_NOOP("LivePage", "above %1")},
    {"rangeNever", QT_TRANSLATE_NOOP("LivePage", "never")},
    {"thresholdWarning", QT_TRANSLATE_NOOP("LivePage", "warning %1")},
    {"thresholdCritical", QT_TRANSLATE_NOOP("LivePage", "critical %1")},
    {"hysteresis", QT_TRANSLATE_NOOP("LivePage", "back by %1 to leave")},
    {"hold", QT_TRANSLATE_NOOP("LivePage", "held %1 s to enter")},
    {"thresholds", QT_TRANSLATE_NOOP("LivePage", "Thresholds: %1")},
    // What a judged reading did.
    {"within", QT_TRANSLATE_NOOP("LivePage", "within the thresholds")},
    {"theReading", QT_TRANSLATE_NOOP("LivePage", "the reading")},
    {"span", QT_TRANSLATE_NOOP("LivePage", "%1 to %2")},
    {"withinWarningRange", QT_TRANSLATE_NOOP("LivePage", "%1 came within the warning range %2")},
    {"withinCriticalRange", QT_TRANSLATE_NOOP("LivePage", "%1 came within the critical range %2")},
    {"aboveWarning", QT_TRANSLATE_NOOP("LivePage", "%1 went above the warning threshold %2")},
    {"belowWarning", QT_TRANSLATE_NOOP("LivePage", "%1 went below the warning threshold %2")},
    {"aboveCritical", QT_TRANSLATE_NOOP("LivePage", "%1 went above the critical threshold %2")},
    {"belowCritical", QT_TRANSLATE_NOOP("LivePage", "%1 went below the critical threshold %2")},
    // Why there is no current reading.
    {"noCurrentSince", QT_TRANSLATE_NOOP("LivePage", "no current reading since %1 — %2")},
    {"noCurrent", QT_TRANSLATE_NOOP("LivePage", "no current reading — %1")},
    {"whyStale", QT_TRANSLATE_NOOP("LivePage", "none came within the freshness limit")},
    {"whyNoReading", QT_TRANSLATE_NOOP("LivePage", "none since the port opened")},
    {"whyNotPolled", QT_TRANSLATE_NOOP("LivePage", "the port is not read")},
    // The state and why.
    {"stateSince", QT_TRANSLATE_NOOP("LivePage", "%1 since %2: %3")},
    {"stateNow", QT_TRANSLATE_NOOP("LivePage", "%1: %2")},
    {"noConnection", QT_TRANSLATE_NOOP("LivePage", "no connection to Zelvitor")},
    // The reading, the port and the connection.
    {"frame", QT_TRANSLATE_NOOP("LivePage", "frame %1")},
    {"readingOf", QT_TRANSLATE_NOOP("LivePage", "Reading of %1")},
    {"noReadingYet", QT_TRANSLATE_NOOP("LivePage", "No reading yet")},
    {"connecting", QT_TRANSLATE_NOOP("LivePage", "Connecting to Zelvitor…")},
    {"noPortYet", QT_TRANSLATE_NOOP("LivePage", "No port open yet")},
    {"portUnknown", QT_TRANSLATE_NOOP("LivePage", "Port %1, state unknown")},
    {"portOpen", QT_TRANSLATE_NOOP("LivePage", "Port %1 open")},
    {"portClosed", QT_TRANSLATE_NOOP("LivePage", "Port %1 closed")},
    {"lostSince", QT_TRANSLATE_NOOP("LivePage", "No connection to Zelvitor since %1; trying again…")},
    {"notCurrentSince", QT_TRANSLATE_NOOP("LivePage", "Not current since %1: %2")},
    {"portWasClosed", QT_TRANSLATE_NOOP("LivePage", "the port was closed")},
    // What a screen reader says when the reading or the state changes.
    {"announce", QT_TRANSLATE_NOOP("LivePage", "%1. %2")},
    // The history and its chart.
    {"history", QT_TRANSLATE_NOOP("LivePage", "History")},
    {"spans", QT_TRANSLATE_NOOP("LivePage", "Span of the history")},
    {"span1h", QT_TRANSLATE_NOOP("LivePage", "1 h")},
    {"span24h", QT_TRANSLATE_NOOP("LivePage", "24 h")},
    {"span7d", QT_TRANSLATE_NOOP("LivePage", "7 d")},
    {"span1hName", QT_TRANSLATE_NOOP("LivePage", "1 h: the last hour")},
    {"span24hName", QT_TRANSLATE_NOOP("LivePage", "24 h: the last 24 hours")},
    {"span7dName", QT_TRANSLATE_NOOP("LivePage", "7 d: the last 7 days")},
    {"chart1h", QT_TRANSLATE_NOOP("LivePage", "Chart of the readings of the last hour")},
    {"chart24h", QT_TRANSLATE_NOOP("LivePage", "Chart of the readings of the last 24 hours")},
    {"chart7d", QT_TRANSLATE_NOOP("LivePage", "Chart of the readings of the last 7 days")},
    {"latest", QT_TRANSLATE_NOOP("LivePage", "Latest")},
    {"minimum", QT_TRANSLATE_NOOP("LivePage", "Minimum")},
    {"maximum", QT_TRANSLATE_NOOP("LivePage", "Maximum")},
    {"mean", QT_TRANSLATE_NOOP("LivePage", "Mean")},
    {"none", QT_TRANSLATE_NOOP("LivePage", "none")},
    {"csv", QT_TRANSLATE_NOOP("LivePage", "Download the readings of this span (CSV)")},
    {"loading", QT_TRANSLATE_NOOP("LivePage", "Loading the history…")},
    {"historyFailed", QT_TRANSLATE_NOOP("LivePage", "The history could not be loaded (%1); trying again shortly.")},
    {"noReadingsInSpan", QT_TRANSLATE_NOOP("LivePage", "No readings in this span.")},
    {"noChartLibrary",
     QT_TRANSLATE_NOOP("LivePage", "No chart: it needs the dygraphs library (Debian's package libjs-dygraphs), "
                                   "which is not installed here. The reading above stays live without it.")},
    {"chartKey",
     QT_TRANSLATE_NOOP("LivePage", "Lines across the chart: the thresholds, dashed for warning, solid for "
                                   "critical. A break in the line: no readings then.")},
    {"pointed", QT_TRANSLATE_NOOP("LivePage", "%1: %2")},
};

// The translation of the page's texts into `language`; nothing for English.
const QTranslator* translatorFor(const QString& language)
{
    // Only Czech has a translation. Any other language, English included, is served from the
    // sources.
    if (language != QLatin1String("cs"))
        return nullptr;
    // The server's own, apart from the program's: the page speaks the
    // browser's language whatever the program's is.
    static QTranslator czech;
    // Loaded once on first use; when loading fails, every later call also gets no translator, and
    // the page stays in English.
    static const bool loaded = loadTranslation(czech, QStringLiteral("cs"));
    return loaded ? &czech : nullptr;
}

QString translated(const QString& language, const char* source)
{
    const QTranslator* translator = translatorFor(language);
    QString text;
    // A missing or empty translation gives an empty text, which falls back to the English source
    // below.
    if (translator)
        text = translator->translate("LivePage", source);
    return text.isEmpty() ? QString::fromUtf8(source) : text;
}

// Text as HTML text or a double-quoted attribute value.
QString htmlEscaped(const QString& text)
{
    // Escapes both quote kinds as well as &, < and >, so the result can go into element text or
    // into an attribute quoted either way.
    QString out;
    out.reserve(text.size() + 16);
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

// Only the primary subtag is kept, so "cs-CZ" matches "cs". position is the range's order among
// the accepted ones and breaks ties in quality.
struct LanguageRange {
    QByteArray primary; // lower case; "*" for any
    int quality = 1000; // thousandths
    int position = 0;
};

// "q=0.5" and the like: thousandths, or nothing when it is no quality.
std::optional<int> qualityOf(QByteArray text)
{
    // Accepts "0" or "1" with up to three decimals. The size limit of 5 bounds the decimals to
    // three, so scale runs 100, 10, 1. For example, "0.75" gives 700 + 50 = 750, while "1.5" gives
    // 1500 and is refused by the check below. "1." is accepted as 1000.
    text = text.trimmed();
    if (text.size() < 1 || text.size() > 5)
        return std::nullopt;
    if (text[0] != '0' && text[0] != '1')
        return std::nullopt;
    int thousandths = (text[0] - '0') * 1000;
    if (text.size() > 1) {
        if (text[1] != '.')
            return std::nullopt;
        int scale = 100;
        for (qsizetype i = 2; i < text.size(); ++i, scale /= 10) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            thousandths += (text[i] - '0') * scale;
        }
    }
    if (thousandths > 1000)
        return std::nullopt;
    return thousandths;
}

bool isLanguageTag(const QByteArray& tag)
{
    // A wildcard on its own is a valid tag.
    if (tag == "*")
        return true;
    const QList<QByteArray> subtags = tag.split('-');
    for (qsizetype i = 0; i < subtags.size(); ++i) {
        const QByteArray& s = subtags[i];
        // Each subtag has 1 to 8 characters; an empty one, as in "en--us", fails.
        if (s.isEmpty() || s.size() > 8)
            return false;
        for (char c : s) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool digit = c >= '0' && c <= '9';
            // Letters anywhere, digits only after the first subtag: "de-1996" passes, "1en" does
            // not.
            if (!letter && !(digit && i > 0))
                return false;
        }
    }
    return true;
}

QList<LanguageRange> languageRanges(QByteArrayView field)
{
    QList<LanguageRange> ranges;
    int position = 0;
    for (const QByteArray& item : field.toByteArray().split(',')) {
        const QList<QByteArray> parts = item.split(';');
        // split always returns at least one part, so parts[0] exists even for an empty item. Blank
        // and malformed tags are skipped and take no position.
        const QByteArray tag = parts[0].trimmed().toLower();
        if (tag.isEmpty() || !isLanguageTag(tag))
            continue;
        LanguageRange range;
        range.primary = tag.split('-').first();
        // The position is taken before the parameters are checked, so a range dropped for a bad q
        // still uses up its position.
        range.position = position++;
        bool readable = true;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray parameter = parts[i].trimmed();
            const qsizetype equals = parameter.indexOf('=');
            // Only q is read; other parameters are ignored.
            if (equals < 0 || parameter.first(equals).trimmed().toLower() != "q")
                continue; // another parameter: not ours to judge
            const std::optional<int> q = qualityOf(parameter.mid(equals + 1));
            // An unreadable q drops the whole range rather than guessing its weight. Of several
            // readable q values, the last one counts.
            if (!q)
                readable = false;
            else
                range.quality = *q;
        }
        if (readable)
            ranges << range;
    }
    return ranges;
}

} // namespace

QString negotiatePageLanguage(QByteArrayView acceptLanguage)
{
    const QList<LanguageRange> ranges = languageRanges(acceptLanguage);
    struct Choice {
        QString language;
        int quality = 0;
        int position = 0;
    };
    // The default has quality 0 and position 0, so any match with a positive quality beats it, and
    // a header that accepts nothing yields English.
    Choice best {QStringLiteral("en"), 0, 0};
    for (const char* language : kPageLanguages) {
        std::optional<LanguageRange> own;
        std::optional<LanguageRange> any;
        for (const LanguageRange& r : ranges) {
            // For each supported language, keep its own best range and the best "*" range. Of
            // equal qualities, the earlier range is kept.
            std::optional<LanguageRange>* slot = r.primary == language ? &own : r.primary == "*" ? &any : nullptr;
            if (slot && (!*slot || r.quality > (*slot)->quality))
                *slot = r;
        }
        // A range naming the language overrides "*" even when it is lower. So "en;q=0, *" refuses
        // English instead of accepting it through the wildcard.
        const std::optional<LanguageRange>& match = own ? own : any;
        if (!match || match->quality == 0)
            continue;
        // English comes first in kPageLanguages: a tie at the same
        // position (both by "*") stays English.
        if (match->quality > best.quality || (match->quality == best.quality && match->position < best.position))
            best = {QString::fromLatin1(language), match->quality, match->position};
    }
    return best.language;
}

QString pageText(const QString& language, QByteArrayView key)
{
    // Linear search of the table. A key not in the table comes back as itself, so a missing text
    // shows its key rather than nothing.
    for (const PageText& t : kTexts)
        if (key == t.key)
            return translated(language, t.source);
    return QString::fromUtf8(key);
}

QByteArray pageTextsJson(const QString& language)
{
    QByteArray json = "{";
    for (const PageText& t : kTexts) {
        // The object starts as "{", so a separator goes before every entry except the first.
        if (json.size() > 1)
            json += ", ";
        json += '"' + QByteArray(t.key) + "\": " + jsonQuoted(translated(language, t.source));
    }
    return json + '}';
}

QByteArray livePageHtml(const QString& language, bool withChart)
{
    // Each language and chart choice is built once and kept for the life of the process; the key
    // is the language with '+' or '-' for the chart.
    static QHash<QString, QByteArray> made;
    const QString key = language + (withChart ? u'+' : u'-');
    if (const auto it = made.constFind(key); it != made.constEnd())
        return *it;

    QFile file(QStringLiteral(":/zelvitor/web/index.html"));
    // If the resource cannot be opened, the text is empty, the replacements do nothing, and an
    // empty page is what gets cached.
    QString html = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    html.replace(QLatin1String("{{lang}}"), language);
    // The whole texts JSON is HTML-escaped, so its quotes survive inside the template's markup.
    html.replace(QLatin1String("{{texts}}"), htmlEscaped(QString::fromUtf8(pageTextsJson(language))));
    // The placeholders include their line feed, so without the chart the whole template line
    // disappears.
    html.replace(QLatin1String("{{chartStyle}}\n"),
                 withChart ? QStringLiteral("<link rel=\"stylesheet\" href=\"/dygraph.min.css\">\n") : QString());
    html.replace(QLatin1String("{{chartScript}}\n"),
                 withChart ? QStringLiteral("<script src=\"/dygraph.min.js\" defer></script>\n") : QString());
    // The texts the page shows before its script runs: {{key}}.
    for (const PageText& t : kTexts)
        html.replace(QLatin1String("{{") + QLatin1String(t.key) + QLatin1String("}}"),
                     htmlEscaped(translated(language, t.source)));
    // insert returns an iterator to the stored value, so the cached bytes are what is returned.
    return *made.insert(key, html.toUtf8());
}

} // namespace zelvitor
