#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace zelvitor {

QString installTranslations(const QLocale& locale)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return {};
    auto* own = new QTranslator(app);
    // Tries each of the user's languages in turn: zelvitor_cs_CZ.qm, zelvitor_cs.qm...
    if (!own->load(locale, QStringLiteral("zelvitor"), QStringLiteral("_"), QStringLiteral(":/i18n"))) {
        delete own;
        return {};
    }
    app->installTranslator(own);
    // Qt's own texts ("Usage:", the buttons of a message box) in the same
    // language, so that one screen never mixes two; missing is no failure.
    const QLocale language(own->language());
    auto* qt = new QTranslator(app);
    if (qt->load(language, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app->installTranslator(qt);
    else
        delete qt;
    return language.name().section(u'_', 0, 0);
}

bool loadTranslation(QTranslator& translator, const QString& language)
{
    return translator.load(QStringLiteral("zelvitor_") + language, QStringLiteral(":/i18n"));
}

} // namespace zelvitor
