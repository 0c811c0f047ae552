/*
 * Runs a handler and catches whatever it throws: a std::exception is reported by its what() text,
 * anything else by one translated generic sentence.
 */
#include "dispatch.h"

#include <QCoreApplication>

#include <exception>

namespace zelvitor {

bool runHandler(const std::function<void()>& handler, const std::function<void(const QString&)>& report)
{
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        report(QString::fromStdString(e.what()));
    } catch (...) {
        report(QCoreApplication::translate("Dispatch", "An unexpected internal error occurred."));
    }
    // Reached only after a catch, so report has run exactly once.
    return false;
}

} // namespace zelvitor
