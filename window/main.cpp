#include "app.h"

int main(int argc, char** argv)
{
    return zelvitor::runZelvitor(argc, argv);
}
