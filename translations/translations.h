// The program's texts in the user's language: its own translations, built
// into the program from the .ts files beside this header, and Qt's own
// texts from the system's Qt translations. Uses QtCore only.
#pragma once

#include <QLocale>
#include <QString>

class QTranslator;

namespace zelvitor {

// Installs the translators for the languages of `locale` (by default the
// user's: LANGUAGE, LC_ALL, LC_MESSAGES, LANG) into the running
// QCoreApplication; they live as long as it does. Call it again on every new
// application object. Returns the language found, e.g. "cs", or an empty
// text when the program speaks English.
QString installTranslations(const QLocale& locale = QLocale::system());

// Loads the program's own translation into `language` (e.g. "cs") into
// `translator`, apart from what the application uses: for texts served in
// another language than the program's. False when there is none.
bool loadTranslation(QTranslator& translator, const QString& language);

} // namespace zelvitor
