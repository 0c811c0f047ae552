// Writes the program's icon as PNG files for the desktop's icon theme.
//   make_icon OUTPUT_DIR  ->  OUTPUT_DIR/<size>x<size>/apps/zelvitor.png
#include "thermometericon.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon OUTPUT_DIR\n");
        return 2;
    }
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        if (!QDir().mkpath(dir) || !zelvitor::drawThermometer(size).save(dir + QStringLiteral("/zelvitor.png"))) {
            std::fprintf(stderr, "make_icon: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
