#pragma once

#include "httpserver.h"

#include <QString>

#include <memory>

namespace zelvitor {

class ConsoleSession;
class Form1;

// --http in the window: the server on the window's session and an entry in
// the reading box's context menu that opens the live page. When it cannot
// listen, the window says so once and goes on without it (nothing returned).
std::unique_ptr<HttpServer> serveHttp(Form1& form, const QString& addressText);

// --http in the console: the server on the console's session, announced on
// standard error. When it cannot listen, the message is printed and nothing
// is returned: the program then ends with status 1.
std::unique_ptr<HttpServer> serveHttp(ConsoleSession& console, const QString& addressText);

} // namespace zelvitor
