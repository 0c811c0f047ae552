#pragma once

#include "outputs.h"

#include <QString>

namespace zelvitor {

class Form1;

// --http in the window: the server of the window's outputs, and an entry in
// the reading box's context menu that opens the live page. When it cannot
// listen, the outputs say so and the window goes on without it (nothing
// returned).
HttpServer* serveHttp(Form1& form, Outputs& outputs, const QString& addressText);

} // namespace zelvitor
