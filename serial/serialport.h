#pragma once

// The serial port the communications control drives: Qt SerialPort's, or on
// Windows the program's own on the Win32 communications API, which has the
// same members and enums.
#include <QtGlobal>

#ifdef Q_OS_WIN
#include "winserialport.h"
namespace zelvitor {
using SerialPort = WinSerialPort;
}
#else
#include <QSerialPort>
namespace zelvitor {
using SerialPort = QSerialPort;
}
#endif
