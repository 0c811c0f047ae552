#pragma once

#include "options.h"
#include "outputs.h"

#include <QString>

#include <functional>
#include <memory>

namespace zelvitor {

// The title of the window's message about one of its outputs: what failed,
// or for a warning what it warns of.
QString outputTitle(Outputs::Kind kind, Severity severity = Severity::Error);

class DesktopNotifications;
class Form1;
class FormRecords;

// How the window shows what an output says: a failure of something the user
// just did (a log file chosen) in a box, anything else told without
// stopping anything (Form1::tell()).
void showOutputMessage(Form1& form, Outputs::Kind kind, Severity severity, const QString& message);

// Once the window is shown: the HTTP server, the log and the history that
// `options` ask for, each problem a start-up problem (Form1::beginStart()),
// then the broker, which answers later.
void startOutputs(Form1& form, Outputs& outputs, FormRecords& records, const Options& options);

#ifndef Q_OS_WIN
// What the window tells by itself, each one desktop notification; the
// notifications are made when first needed, with `made` called on them.
void notifyTold(Form1& form, std::unique_ptr<DesktopNotifications>& notifications,
                const std::function<void(DesktopNotifications&)>& made);
#endif

// The program with its window: Form1 with the outputs the options ask for.
// Returns the exit status.
int runWindow(int argc, char** argv, Options options);

} // namespace zelvitor
