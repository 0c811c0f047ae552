#pragma once

#include "queuedoutput.h"
#include "readingtext.h"
#include "service.h"
#include "session.h"

#include <QObject>
#include <QString>

#include <cstdio>

namespace zelvitor {

// Exit statuses of the program, as --help and the README list them.
enum ExitStatus : int {
    kExitOk = 0,           // ended by Ctrl+C, SIGTERM or SIGHUP, after --count readings, or the reader went away
    kExitCannotStart = 1,  // a bad option or setting, a port or HTTP port that cannot be opened, no display
    kExitPortLost = 2,     // the port went away while reading
    kExitOutputFailed = 3, // a reading could not be written to standard output
    kExitNotLogged = 4     // readings could not be logged: at the end, some never reached the --log file
};

// The program without a window: a view of the reading session that prints
// each reading on its own line. Standard output never holds up the event
// loop (see QueuedOutput); messages on standard error are written at once.
class ConsoleSession : public QObject {
    Q_OBJECT
public:
    ConsoleSession(std::FILE* out, std::FILE* err, QObject* parent = nullptr);

    ReadingSession session;

    // Each take that is no frame goes to the error stream, escaped.
    void setVerbose(bool verbose) { verbose_ = verbose; }
    // How each reading is printed (the display text by default); a header,
    // if the format has one, comes before the first.
    void setFormat(ReadingFormat format) { format_ = format; }
    // Ends with status 0 once this many readings are printed; 0: never.
    void setCount(qint64 count) { count_ = count; }

    // Opens the port and starts polling; on failure prints the message and
    // returns false (true when it waits for the port, with reconnecting on,
    // or connects to a network port). A network port that cannot be
    // connected to ends the program with status 1, as a port that cannot be
    // opened; a port lost while reading with status 2, unless it is waited for.
    bool start(const QString& settingsText, const QString& portText);
    // Polling off, port closed, event loop ends with the status.
    void stop(int status = kExitOk);
    bool ended() const { return ended_; }
    // After the event loop: waits up to timeoutMs for the readings still
    // queued for standard output, says how many it never got, if any, and
    // returns `status`, or 3 when the last of them could not be written.
    int finish(int status, int timeoutMs = kFinishMs);
    static constexpr int kFinishMs = 3000;

    // One message on the error stream, "zelvitor: " first; when that stream
    // is the journal, its priority before that.
    void report(const QString& message, Severity severity = Severity::Error);

    // What a terminal's user does to try again: "run the command again".
    static QString retryAdvice();
    // The message for a failure of the port, as printed.
    QString describe(const SerialError& error, SerialMessage as = SerialMessage::Failure) const;

private:
    void print(const Reading& reading);
    void onNoFrame(const QString& take);
    // A write to standard output failed: the end, with status 3 and a
    // message, or with status 0 when its reader has gone.
    void outputFailed(int error);
    void reportOutputFailure(int error);

    // Standard output, written without holding up the event loop.
    QueuedOutput output_;
    std::FILE* err_;
    bool verbose_ = false;
    bool ended_ = false;
    bool starting_ = false;
    bool journal_ = false;
    ReadingFormat format_ = ReadingFormat::Display;
    qint64 count_ = 0;
    qint64 printed_ = 0;
    bool outputFailed_ = false;
};

// A take as it can be shown on one line: printable ASCII as it is, the rest
// as \r, \n, \t or \xHH.
QString escapedTake(QStringView take);

} // namespace zelvitor
