#include "decoder.h"

#include <QLocale>

#include <cstdio>

int main()
{
    const QString sample = QStringLiteral("200000100000001");
    const auto shown = zelvitor::decodeFrame(sample, QLocale::system().decimalPoint());
    std::printf("%s -> %s\n", qPrintable(sample), shown ? shown->toUtf8().constData() : "(no frame)");
    return 0;
}
