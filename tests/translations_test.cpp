// The program in Czech: chosen by the user's locale, its own texts and Qt's,
// each context of the translation reaching the code it belongs to, and the
// texts that stay as they are in every language.
#include "form1.h"
#include "httpoutput.h"
#include "historywindow.h"
#include "portmenus.h"
#include "programrun.h"
#include "qt_printers.h"
#include "records.h"
#include "windowstart.h"
#include "simsensor.h"
#include "translations.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTranslator>

#include <cstdio>
#include <functional>
#include <vector>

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

// The program run in an environment without locale variables but the given
// ones; ended when the test has done with it.
class Program : public testsupport::ProgramRun {
public:
    Program(const QStringList& environment, const QStringList& args)
        : ProgramRun(QStringLiteral(ZELVITOR_BINARY))
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            env.remove(QLatin1String(name));
        for (const QString& setting : environment)
            env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
        program.setProcessEnvironment(env);
        start(args);
    }
    // Whether it says `text` (on standard output or error) before it ends
    // or the time is up; some would go on for ever (waiting for a port).
    bool says(const QString& text, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return all().contains(text) || program.state() == QProcess::NotRunning; },
                               timeoutMs)
            && all().contains(text);
    }
    // Everything it wrote so far.
    QString all() { return output() + errors(); }
};

class Language : public testing::TestWithParam<LanguageCase> {};

TEST_P(Language, FollowsTheLocale)
{
    const LanguageCase& c = GetParam();
    Program program(c.environment, c.args);
    EXPECT_TRUE(program.says(c.expected)) << "wanted \"" << c.expected.toStdString() << "\" in:\n"
                                           << program.all().toStdString();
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
                     QStringLiteral("nečekaný argument „ttyUSB0“; port se zadává volbou --port.")},
        LanguageCase{"ValueOfAnOption", {kCzech}, kHelp, QStringLiteral("--log <SOUBOR>")},
        LanguageCase{"NetworkPortText",
                     {kCzech},
                     {QStringLiteral("--console"), QStringLiteral("--port"), QStringLiteral("tcp://sensorbox")},
                     QStringLiteral("Port „tcp://sensorbox“ nemá za hostitelem a dvojtečkou číslo portu")},
        LanguageCase{"WaitingForThePort",
                     {kCzech},
                     {QStringLiteral("--console"), QStringLiteral("--reconnect"), QStringLiteral("--port"),
                      QStringLiteral("/dev/zelvitor-none")},
                     QStringLiteral("čekám na /dev/zelvitor-none: takové zařízení neexistuje")},
        LanguageCase{"LogFile",
                     {kCzech},
                     {QStringLiteral("--console"), QStringLiteral("--demo"), QStringLiteral("--log"),
                      QStringLiteral("/zelvitor-none/readings.csv")},
                     QStringLiteral("Do souboru záznamu /zelvitor-none/readings.csv nelze zapisovat")},
        LanguageCase{"MqttAddress", {kCzech}, {QStringLiteral("--mqtt"), QStringLiteral("ftp://broker/lab")},
                     QStringLiteral("musí začínat mqtt:// nebo pro TLS mqtts://.")},
        LanguageCase{"MqttSettings",
                     {kCzech},
                     {QStringLiteral("--mqtt"), QStringLiteral("mqtt://broker/lab"), QStringLiteral("--mqtt-discovery"),
                      QStringLiteral("maybe")},
                     QStringLiteral("--mqtt-discovery přijímá on nebo off, ne „maybe“.")},
        // Nothing listens on port 1 of the loopback: the broker cannot be reached.
        LanguageCase{"MqttBroker",
                     {kCzech},
                     {QStringLiteral("--console"), QStringLiteral("--demo"), QStringLiteral("--mqtt"),
                      QStringLiteral("mqtt://127.0.0.1:1/lab")},
                     QStringLiteral("Broker MQTT mqtt://127.0.0.1:1/lab je nedostupný")},
        LanguageCase{"HttpAddress", {kCzech}, {QStringLiteral("--http"), QStringLiteral("x")},
                     QStringLiteral("--http přijímá [ADRESA:]PORT")},
        LanguageCase{"CalibrationOption", {kCzech}, {QStringLiteral("--calibrate"), QStringLiteral("1=2,1=3")},
                     QStringLiteral("--calibrate: 1=2 a 1=3 přiřazují stejnému surovému odečtu dvě různé")},
        LanguageCase{"ThresholdOption", {kCzech}, {QStringLiteral("--warning"), QStringLiteral("1:0")},
                     QStringLiteral("„1:0“ jím není: jeho začátek je větší než konec.")},
        // The state's cause as a check says it; every demo reading is above -100.
        LanguageCase{"CheckState",
                     {kCzech},
                     {QStringLiteral("--check"), QStringLiteral("--demo"), QStringLiteral("--critical"),
                      QStringLiteral("~:-100")},
                     QStringLiteral("je nad kritickou mezí ~:-100 | temperature=")},
        LanguageCase{"ChangeProgram",
                     {kCzech},
                     {QStringLiteral("--console"), QStringLiteral("--demo"), QStringLiteral("--warning"),
                      QStringLiteral("~:-100"), QStringLiteral("--exec-on-change"),
                      QStringLiteral("/zelvitor-none/on-change")},
                     QStringLiteral("při změně stavu nelze spustit /zelvitor-none/on-change: takový program "
                                    "neexistuje")}),
    testing::PrintToStringParamName());

// The boxes that are left (a failed Open, a log file that cannot be chosen,
// the note of problems at start) are wide enough for their whole title as a
// window manager shows it, "TITLE — Zelvitor", in a bold face, beside the
// title bar's buttons; English first, then Czech, each with a short message,
// where the box is narrowest.
TEST(BoxTitles, AreWholeInEveryLanguage)
{
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Zelvitor"));
    struct Box {
        const char* name;
        const char* object;
        QString english; // the title
        std::function<void(Form1&)> open;
    };
    const std::vector<Box> boxes{
        {"failed open", "errorBox", QStringLiteral("Cannot open the port"),
         [](Form1& f) { f.report(QCoreApplication::translate("zelvitor::Form1", "Cannot open the port"), QStringLiteral("x")); }},
        {"log file", "errorBox", QStringLiteral("Log file"),
         [](Form1& f) { f.report(outputTitle(Outputs::Kind::Log), QStringLiteral("x")); }},
        {"history", "errorBox", QStringLiteral("History"),
         [](Form1& f) { f.report(QCoreApplication::translate("zelvitor::HistoryWindow", "History"), QStringLiteral("x")); }},
        {"problems at start", "startNote", QStringLiteral("Problems at start"),
         [](Form1& f) {
             f.beginStart();
             f.tell(Form1::Subject::Http, QStringLiteral("-"), QStringLiteral("x"));
             f.endStart();
         }},
    };
    QTranslator czech;
    ASSERT_TRUE(czech.load(QLocale(QLocale::Czech), QStringLiteral("zelvitor"), QStringLiteral("_"), QStringLiteral(":/i18n")));
    for (const bool inCzech : {false, true}) {
        if (inCzech)
            QCoreApplication::installTranslator(&czech);
        for (const Box& b : boxes) {
            SCOPED_TRACE(std::string(b.name) + (inCzech ? " (cs)" : " (en)"));
            Form1 form;
            form.setErrorStream(nullptr);
            form.show();
            b.open(form);
            auto* box = form.findChild<QMessageBox*>(QLatin1String(b.object));
            ASSERT_NE(box, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
            if (inCzech)
                EXPECT_NE(box->windowTitle(), b.english);
            else
                EXPECT_EQ(box->windowTitle(), b.english);
            const QString shown = box->windowTitle() + QStringLiteral(" \u2014 Zelvitor");
            QFont bold = QApplication::font();
            bold.setBold(true);
            // Icon, minimise and close: three buttons of about 28 pixels, and the edges.
            const int needed = QFontMetrics(bold).horizontalAdvance(shown) + 3 * 28 + 24;
            EXPECT_GE(box->width(), needed) << shown.toStdString();
            box->close();
        }
    }
    QCoreApplication::removeTranslator(&czech);
}

// A port that another program holds is waited for with the reason in
// Czech, said once: the control's own "Nelze otevřít ...:" is not repeated
// inside the waiting message.
TEST(CzechWaiting, ABusyPortNamesItsHolderOnce)
{
    SimulatedSensor sensor;
    Program holder({}, {QStringLiteral("--console"), QStringLiteral("--port"), sensor.devicePath()});
    ASSERT_TRUE(holder.says(QStringLiteral("reading"))) << holder.all().toStdString();
    Program waiting({kCzech}, {QStringLiteral("--console"), QStringLiteral("--reconnect"),
                               QStringLiteral("--port"), sensor.devicePath()});
    const QString expected = QStringLiteral("zelvitor: čekám na %1: je obsazený, drží jej zelvitor (proces %2). ")
                                 .arg(sensor.devicePath())
                                 .arg(holder.program.processId());
    ASSERT_TRUE(waiting.says(expected)) << waiting.all().toStdString();
    EXPECT_FALSE(waiting.all().contains(QStringLiteral("Nelze otevřít"))) << waiting.all().toStdString();
    EXPECT_TRUE(waiting.all().contains(QStringLiteral("a pak se čtení obnoví samo."))) << waiting.all().toStdString();
}

// The entries after the last separator of a context menu the box asks for.
QStringList menuEntries(QWidget* box, const QString& menuName)
{
    emit box->customContextMenuRequested(QPoint(2, 2));
    QMenu* menu = box->findChild<QMenu*>(menuName);
    if (!menu)
        return {QStringLiteral("(no menu)")};
    QStringList entries;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            entries.clear();
        else
            entries << a->text();
    }
    menu->close();
    return entries;
}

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

// Each part that adds to the window speaks Czech: the reading box's and the
// port box's menus, and the history window.
TEST(CzechWindow, MenusAndHistory)
{
    ASSERT_EQ(installTranslations(QLocale(QLocale::Czech, QLocale::Czechia)), QStringLiteral("cs"));
    Form1 form;
    Outputs outputs(form.session, [&](Outputs::Kind kind, Severity, const QString& m) { form.report(outputTitle(kind), m); });
    auto* records = new FormRecords(form, outputs);
    addReconnectAction(form);
    const HttpServer* http = serveHttp(form, outputs, QStringLiteral("0")); // a free port of 127.0.0.1
    ASSERT_TRUE(http);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    const QStringList reading = menuEntries(form.Text3, QStringLiteral("readingMenu"));
    EXPECT_EQ(reading, (QStringList{QStringLiteral("Zapisovat do souboru…"), QStringLiteral("Historie…"),
                                    QStringLiteral("Automaticky znovu připojit"),
                                    QStringLiteral("Otevřít živou stránku (%1)").arg(http->url().toString())}));
    PortMenu::attach(form.Text2)->setSource([] { return QList<PortListing>{}; });
    EXPECT_EQ(menuEntries(form.Text2, QStringLiteral("portBoxMenu")),
              QStringList{QStringLiteral("Nenalezeny žádné sériové porty")});

    HistoryWindow* history = records->showHistory(false);
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->windowTitle(), QStringLiteral("Historie"));
    auto* span = history->findChild<QComboBox*>(QStringLiteral("historySpan"));
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(span->itemText(0), QStringLiteral("Vše"));
    auto* summary = history->findChild<QLabel*>(QStringLiteral("historySummary"));
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->text(), QStringLiteral("Zatím žádné odečty."));
}

} // namespace
