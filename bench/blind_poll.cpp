// The receive poll as first designed: a repeating 1 ms timer that takes
// whatever has arrived and decodes it. Prints readings like the console mode.
#include "decoder.h"
#include "serial.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: blind_poll DEVICE\n");
        return 2;
    }
    zelvitor::CommControl com;
    com.setDevicePath(QString::fromLocal8Bit(argv[1]));
    com.setPortOpen(true);
    std::fprintf(stderr, "zelvitor: reading %s\n", argv[1]); // as the program says it
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const QString take = com.input();
        if (take.isEmpty())
            return;
        if (const auto shown = zelvitor::decodeFrame(zelvitor::normaliseTake(take), QLocale::system().decimalPoint())) {
            std::printf("%s\n", shown->toUtf8().constData());
            std::fflush(stdout);
        }
    });
    timer.start(1);
    return app.exec();
}
