// A program run on each change of state (--exec-on-change). It is started
// with no shell and no arguments, the change in its environment; it never
// holds up the readings: one runs at a time, later changes wait in a short
// queue, each run has a time limit, and what it prints is thrown away.
// Uses the console, the reading session and QtCore.
#pragma once

#include "consolesession.h"
#include "readingstate.h"
#include "session.h"

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTimer>

#include <deque>
#include <optional>

namespace zelvitor {

class ChangeProgram : public QObject {
    Q_OBJECT
public:
    // What went wrong with the program; each kind is told once (trouble()).
    enum class Trouble {
        NotFound,      // no such program
        NotExecutable, // it exists but could not be started
        Failed,        // it ended with a status other than 0
        Crashed,       // a signal ended it
        TimedOut,      // it ran past the time limit and was killed
        Skipped,       // changes came faster than it ran: older waiting ones were left out
    };

    static constexpr qint64 kDefaultTimeLimitMs = 10000;
    static constexpr int kDefaultQueueLimit = 16;

    explicit ChangeProgram(QString program, QObject* parent = nullptr);
    // Waits for a program that still runs for the rest of its time limit,
    // then kills it; changes still waiting are not run.
    ~ChangeProgram() override;

    // How long one run may take before it is killed, with what it started.
    void setTimeLimit(qint64 ms) { timeLimitMs_ = ms; }
    qint64 timeLimit() const { return timeLimitMs_; }
    // How many changes may wait while one runs; beyond that the oldest
    // waiting one is left out.
    void setQueueLimit(int changes) { queueLimit_ = qMax(1, changes); }

    // One change of state, as the program receives it.
    struct Change {
        ReadingState state = ReadingState::Unknown;
        ReadingState previous = ReadingState::Unknown;
        std::optional<Currency> celsius; // the reading judged; none without a current one
        QString threshold;               // the range passed, as given; empty when none
        QString port;
        qint64 timeUtcMs = 0;            // since when the state holds
    };
    // The change `reason` tells, in `session`, after the state this program
    // was last told (unknown at first).
    Change changeOf(const ReadingSession& session, const StateReason& reason) const;
    // Runs the program for a change: now when none runs, else after those
    // waiting.
    void changed(const Change& change);
    // changeOf() then changed().
    void changed(const ReadingSession& session, const StateReason& reason) { changed(changeOf(session, reason)); }

    // The variables a run gets on top of this program's environment (less
    // any secret of its own): ZELVITOR_STATE and the others.
    static QProcessEnvironment environmentFor(const Change& change, QProcessEnvironment base);

    QString program() const { return program_; }
    bool isRunning() const { return running_ != nullptr; }
    qsizetype waiting() const { return qsizetype(queue_.size()); }

    // Ends the program that still runs, as the destructor does. Afterwards
    // no change is run.
    void finish();

signals:
    // Said once per kind. `detail`: the exit status, or the system's reason
    // why it could not start; empty otherwise.
    void trouble(zelvitor::ChangeProgram::Trouble kind, const QString& detail);
    // A run ended, whichever way (for tests and diagnostics).
    void ranOut();

private:
    void startNext();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onError(QProcess::ProcessError error);
    void tell(Trouble kind, const QString& detail = {});
    void killRunning();
    void done();

    QString program_;
    qint64 timeLimitMs_ = kDefaultTimeLimitMs;
    int queueLimit_ = kDefaultQueueLimit;
    ReadingState told_ = ReadingState::Unknown;
    std::deque<QProcessEnvironment> queue_;
    QProcess* running_ = nullptr;
    bool killed_ = false;
    bool finished_ = false;
    QTimer limit_;
    unsigned toldKinds_ = 0;
};

// Runs `program` on each change of state of the console's session until the
// console has ended (the port closed on Ctrl+C is no change to pass on), and
// has the console report its troubles.
void attachChangeProgram(ChangeProgram& program, ConsoleSession& console);

// The sentence for a trouble of `program`, as the console says it.
QString changeProgramTroubleText(ChangeProgram::Trouble kind, const QString& program, const QString& detail,
                                 qint64 timeLimitMs);

} // namespace zelvitor
