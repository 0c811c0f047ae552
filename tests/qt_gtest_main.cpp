// GoogleTest main for tests that need Qt's event loop. Widget tests get a
// QApplication (on the offscreen platform in CI), the rest a QCoreApplication.
#include <QCoreApplication>
#ifdef ZELVITOR_TEST_WIDGETS
#include <QApplication>
#endif

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // The program's messages in English whatever the user's language, for
    // the tests that read them; the tests of the translations set their own.
    qputenv("LANGUAGE", "en");
#ifdef ZELVITOR_TEST_WIDGETS
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
