#pragma once

#include <QString>

#include <functional>

namespace zelvitor {

// Runs one event handler. Handlers raise what fails instead of handling it;
// here the failure becomes exactly one report, and no exception crosses the
// event loop. Returns true when the handler ran to its end.
bool runHandler(const std::function<void()>& handler, const std::function<void(const QString&)>& report);

} // namespace zelvitor
