// The program's icon: a green thermometer, drawn at any size, for the window
// and for the desktop's icon theme.
// Uses QtGui only.
#pragma once

#include <QIcon>
#include <QImage>

namespace zelvitor {

// A green thermometer with a round bulb and a partly filled tube, drawn at
// any size (32 x 32 is the size it was designed for).
QImage drawThermometer(int size);
QIcon thermometerIcon();

} // namespace zelvitor
