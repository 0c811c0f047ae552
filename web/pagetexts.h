#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace zelvitor {

// The languages the live page speaks: English, the language of the
// program's texts, and those of its translations.
inline constexpr const char* kPageLanguages[] = {"en", "cs"};

// The language of the page for a request's Accept-Language field: "cs" or
// "en". Each language gets the highest quality among the ranges whose
// primary subtag names it ("cs", "cs-CZ"), or else that of "*", or else 0;
// the language with the highest quality above 0 wins, a tie going to the
// one named first in the field, then to English. Ranges that cannot be read
// (a quality outside 0 to 1, a malformed tag) count for nothing; a field
// that leaves no language above 0, or none at all, gives English.
QString negotiatePageLanguage(QByteArrayView acceptLanguage);

// The page's texts in `language` ("en" or "cs"), as one JSON object of
// key and text: the same texts as the program's own translation ("LivePage"
// in its .ts files). Placeholders are %1, %2...
QByteArray pageTextsJson(const QString& language);

// One text of the page in `language`, by key; the key itself when there is
// no such text.
QString pageText(const QString& language, QByteArrayView key);

// The live page (index.html) in `language`: <html lang> set, the texts as
// a data attribute for the page's script, the first texts in place, and
// the chart library's script and style named when `withChart`.
QByteArray livePageHtml(const QString& language, bool withChart);

} // namespace zelvitor
