#include "check.h"
#include "startup.h"
#include "windowstart.h"

int main(int argc, char** argv)
{
    zelvitor::Start start = zelvitor::readStart(argc, argv);
    if (start.exitStatus)
        return *start.exitStatus;
    if (start.options.check)
        return zelvitor::runCheck(argc, argv, std::move(start.options));
    if (start.options.console)
        return zelvitor::runConsole(argc, argv, std::move(start.options));
    return zelvitor::runWindow(argc, argv, std::move(start.options));
}
