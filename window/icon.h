#pragma once

#include <QIcon>
#include <QImage>

namespace zelvitor {

// A green thermometer with a round bulb and a partly filled tube, drawn at
// any size (32 x 32 is the size it was designed for).
QImage drawThermometer(int size);
QIcon thermometerIcon();

} // namespace zelvitor
