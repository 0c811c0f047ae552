// The program in Czech: chosen by the user's locale, its own texts and Qt's,
// each context of the translation reaching the code it belongs to, and the
// texts that stay as they are in every language.
#include "form1.h"
#include "qt_printers.h"
#include "translations.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

using namespace zelvitor;

namespace {

struct LanguageCase {
    const char* name;
    QStringList environment; // NAME=value, over an environment without locale variables
    QStringList args;
    QString expected; // in standard output and error together
};

void PrintTo(const LanguageCase& c, std::ostream* os)
{
    *os << c.name;
}

class Language : public testing::TestWithParam<LanguageCase> {};

TEST_P(Language, FollowsTheLocale)
{
    const LanguageCase& c = GetParam();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        env.remove(QLatin1String(name));
    for (const QString& setting : c.environment)
        env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ZELVITOR_BINARY), c.args);
    ASSERT_TRUE(program.waitForFinished(10000));
    const QString all = QString::fromUtf8(program.readAllStandardOutput() + program.readAllStandardError());
    EXPECT_TRUE(all.contains(c.expected)) << "wanted \"" << c.expected.toStdString() << "\" in:\n"
                                          << all.toStdString();
}

const QString kCzech = QStringLiteral("LANG=cs_CZ.UTF-8");
const QStringList kHelp{QStringLiteral("--help")};

INSTANTIATE_TEST_SUITE_P(
    Texts, Language,
    testing::Values(
        // Qt's own words ("Usage", "Options") and the program's.
        LanguageCase{"HelpInCzech", {kCzech}, kHelp, QStringLiteral("Použití: zelvitor [volby]")},
        LanguageCase{"OptionInCzech", {kCzech}, kHelp, QStringLiteral("Zobrazí tuto nápovědu a skončí.")},
        LanguageCase{"ExitStatusInCzech", {kCzech}, kHelp, QStringLiteral("Návratový kód:")},
        LanguageCase{"OpenStaysInHelp", {kCzech}, kHelp, QStringLiteral("a stiskněte Open.")},
        LanguageCase{"MessagesCategory", {QStringLiteral("LC_MESSAGES=cs_CZ.UTF-8")}, kHelp,
                     QStringLiteral("Zobrazí verzi a skončí.")},
        LanguageCase{"LcAllOverridesLang", {kCzech, QStringLiteral("LC_ALL=C")}, kHelp,
                     QStringLiteral("Usage: zelvitor [options]")},
        LanguageCase{"EnglishByDefault", {}, kHelp, QStringLiteral("Show this help and end.")},
        LanguageCase{"GermanFallsBackToEnglish", {QStringLiteral("LANG=de_DE.UTF-8")}, kHelp,
                     QStringLiteral("Usage: zelvitor [options]")},
        // One message from each place that translates: a wrong context
        // would leave it English.
        LanguageCase{"CommandLineError", {kCzech}, {QStringLiteral("--gap"), QStringLiteral("x")},
                     QStringLiteral("--gap přijímá celý počet milisekund")},
        LanguageCase{"PortText", {kCzech}, {QStringLiteral("--console"), QStringLiteral("--port"), QStringLiteral("x")},
                     QStringLiteral("Port „x“ není číslo portu ani cesta k zařízení.")},
        LanguageCase{"SettingsWithPlural",
                     {kCzech},
                     {QStringLiteral("--console"), QStringLiteral("--settings"), QStringLiteral("1,2,3,4,5")},
                     QStringLiteral("má 5 polí místo 4")},
        LanguageCase{"SettingsWithFewFields",
                     {kCzech},
                     {QStringLiteral("--console"), QStringLiteral("--settings"), QStringLiteral("1,2")},
                     QStringLiteral("má 2 pole místo 4")},
        LanguageCase{"PortOpening",
                     {kCzech},
                     {QStringLiteral("--console"), QStringLiteral("--port"), QStringLiteral("/dev/zelvitor-none")},
                     QStringLiteral("Nelze otevřít /dev/zelvitor-none: takové zařízení neexistuje.")},
        LanguageCase{"UnexpectedArgument", {kCzech}, {QStringLiteral("ttyUSB0")},
                     QStringLiteral("nečekaný argument „ttyUSB0“; port se zadává volbou --port.")}),
    testing::PrintToStringParamName());

TEST(CzechWindow, KeepsItsOwnNames)
{
    ASSERT_EQ(installTranslations(QLocale(QLocale::Czech, QLocale::Czechia)), QStringLiteral("cs"));
    // The translation is in force...
    EXPECT_EQ(QCoreApplication::translate("Options", "Show this help and end."),
              QStringLiteral("Zobrazí tuto nápovědu a skončí."));
    // ...and these stay as they are.
    Form1 form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Zelvitor"));
    EXPECT_EQ(form.Text3->text(), QStringLiteral("Teplota"));
    EXPECT_EQ(form.Command1->text(), QStringLiteral("Open"));
}

} // namespace
