// Tries to open one device with the communications control and says how it
// went: "OK", or the kind of error and its message. Run by the serial tests
// as an ordinary user.
#include "commcontrol.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: serial_probe DEVICE\n");
        return 2;
    }
    zelvitor::CommControl com;
    try {
        com.setDevicePath(QString::fromLocal8Bit(argv[1]));
        com.setPortOpen(true);
    } catch (const zelvitor::SerialError& e) {
        static const char* const kinds[] = {"NoSuchDevice",    "PermissionDenied",  "Busy",
                                            "Unreachable",     "InvalidSettings",   "InvalidPortNumber",
                                            "PortLost",        "Failed",            "Notice"};
        std::printf("%s: %s\n", kinds[int(e.kind())], e.what());
        return 1;
    }
    std::printf("OK\n");
    return 0;
}
