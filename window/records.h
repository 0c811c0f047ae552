#pragma once

#include "history.h"
#include "outputs.h"
#ifndef Q_OS_WIN
#include "historywindow.h"
#endif

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QAction;

namespace zelvitor {

class Form1;

// The log and the history of the window: "Log to file…" and "History…"
// (Ctrl+H) in the reading box's menu, the log and the history of the
// window's outputs (the history's messages come through their reporter).
// Windows has no history window: there the history serves the live page.
class FormRecords : public QObject {
    Q_OBJECT
public:
    FormRecords(Form1& form, Outputs& outputs);
    ~FormRecords() override;

    // The outputs' history; the history window goes with it.
    ReadingHistory& history;

    // Logging on to a file, replacing any other, or off.
    void startLog(const QString& path);
    void stopLog();
    LogWriter* log() const { return outputs_.log(); }

    // Shows the history window, made on first use above or below the main
    // window where the screen has room, and brings it forward; or, not
    // asked for by the user (at the start), leaves the focus where it is.
#ifndef Q_OS_WIN
    HistoryWindow* showHistory(bool bringForward = true);
    HistoryWindow* historyWindow() const { return window_; }
    QAction* historyAction() const { return historyAction_; }
#endif

    QAction* logAction() const { return logAction_; }

    // Asks for the file to log to; empty when the user cancels. A file
    // dialog unless a test sets another.
    std::function<QString()> chooseLogFile;

private:
    void onLogAction();
    void showLogState();

    Form1& form_;
    Outputs& outputs_;
    QAction* logAction_;
#ifndef Q_OS_WIN
    QPointer<HistoryWindow> window_;
    QAction* historyAction_;
#endif
};

} // namespace zelvitor
