#pragma once

#include "serial.h"

#include <QObject>
#include <QString>

#include <cstdio>

namespace zelvitor {

// The program without a window: the same opening sequence and poll, each
// reading printed as its display text on its own line.
class ConsoleSession : public QObject {
    Q_OBJECT
public:
    ConsoleSession(std::FILE* out, std::FILE* err, QObject* parent = nullptr);

    PortLink link;

    // Opens the port and starts polling; on failure prints the message, leaves
    // the port closed and returns false.
    bool start(const QString& settingsText, const QString& portText);
    // Polling off, port closed, event loop ends with status 0.
    void stop();

private:
    void Timer1_Timer();
    void onLost(const QString& message);
    void report(const QString& message);

    std::FILE* out_;
    std::FILE* err_;
    bool ended_ = false;
};

// Calls `handler` on the event loop's thread when SIGINT or SIGTERM arrives.
void onTerminationSignal(QObject* context, std::function<void()> handler);

} // namespace zelvitor
