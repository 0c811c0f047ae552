#include "changeprogram.h"

#include "readingtext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace zelvitor {

namespace {

class ChangeProgramWords {
    Q_DECLARE_TR_FUNCTIONS(ChangeProgram)
public:
    static QString text(ChangeProgram::Trouble kind, const QString& program, const QString& detail, qint64 limitMs);
};

QString ChangeProgramWords::text(ChangeProgram::Trouble kind, const QString& program, const QString& detail,
                                 qint64 limitMs)
{
    using Trouble = ChangeProgram::Trouble;
    QString what;
    switch (kind) {
    case Trouble::NotFound:
        what = tr("cannot run %1 on a change of state: there is no such program").arg(program);
        break;
    case Trouble::NotExecutable:
        what = tr("cannot run %1 on a change of state: %2").arg(program, detail);
        break;
    case Trouble::Failed:
        what = tr("%1, run on a change of state, ended with status %2").arg(program, detail);
        break;
    case Trouble::Crashed:
        what = tr("%1, run on a change of state, was ended by a signal").arg(program);
        break;
    case Trouble::TimedOut:
        what = tr("%1, run on a change of state, still ran after %2 s and was killed")
                   .arg(program, QLocale::c().toString(double(limitMs) / 1000, 'g', 10));
        break;
    case Trouble::Skipped:
        return tr("changes of state came faster than %1 ran; older changes were skipped, the newest are passed "
                  "on (not said again)")
            .arg(program);
    }
    return tr("%1 (not said again)").arg(what);
}

// The variables of the program's own environment that no other program gets.
constexpr const char* kSecrets[] = {"ZELVITOR_MQTT_PASSWORD"};

} // namespace

QString changeProgramTroubleText(ChangeProgram::Trouble kind, const QString& program, const QString& detail,
                                 qint64 timeLimitMs)
{
    return ChangeProgramWords::text(kind, program, detail, timeLimitMs);
}

void attachChangeProgram(ChangeProgram& program, ConsoleSession& console)
{
    QObject::connect(&program, &ChangeProgram::trouble, &console,
                     [&console, &program](ChangeProgram::Trouble kind, const QString& detail) {
                         console.report(changeProgramTroubleText(kind, program.program(), detail, program.timeLimit()),
                                        Severity::Warning);
                     });
    QObject::connect(&console.session, &ReadingSession::stateChanged, &program,
                     [&console, &program](const StateReason& reason) {
                         if (!console.ended())
                             program.changed(console.session, reason);
                     });
}

ChangeProgram::ChangeProgram(QString program, QObject* parent)
    : QObject(parent)
    , program_(std::move(program))
{
    limit_.setSingleShot(true);
    connect(&limit_, &QTimer::timeout, this, &ChangeProgram::killRunning);
}

ChangeProgram::~ChangeProgram()
{
    finish();
}

ChangeProgram::Change ChangeProgram::changeOf(const ReadingSession& session, const StateReason& reason) const
{
    Change change;
    change.state = reason.state;
    change.previous = told_;
    if (reason.state != ReadingState::Unknown && session.lastReading())
        change.celsius = session.lastReading()->value;
    change.threshold = reason.range;
    change.port = session.deviceName();
    if (change.port.isEmpty())
        change.port = session.portDescription();
    change.timeUtcMs = reason.sinceUtcMs;
    return change;
}

QProcessEnvironment ChangeProgram::environmentFor(const Change& change, QProcessEnvironment env)
{
    for (const char* secret : kSecrets)
        env.remove(QLatin1String(secret));
    env.insert(QStringLiteral("ZELVITOR_STATE"), QLatin1String(stateName(change.state)));
    env.insert(QStringLiteral("ZELVITOR_PREVIOUS_STATE"), QLatin1String(stateName(change.previous)));
    env.insert(QStringLiteral("ZELVITOR_TEMPERATURE_C"),
               change.celsius ? QString::fromLatin1(plainNumber(*change.celsius)) : QString());
    env.insert(QStringLiteral("ZELVITOR_THRESHOLD"), change.threshold);
    env.insert(QStringLiteral("ZELVITOR_PORT"), change.port);
    env.insert(QStringLiteral("ZELVITOR_TIME"), QString::fromLatin1(localIsoTime(change.timeUtcMs)));
    return env;
}

void ChangeProgram::changed(const Change& change)
{
    told_ = change.state;
    if (finished_)
        return;
    if (qsizetype(queue_.size()) >= queueLimit_) {
        queue_.pop_front();
        tell(Trouble::Skipped);
    }
    queue_.push_back(environmentFor(change, QProcessEnvironment::systemEnvironment()));
    startNext();
}

void ChangeProgram::startNext()
{
    if (running_ || queue_.empty() || finished_)
        return;
    auto* process = new QProcess(this);
    process->setProcessEnvironment(queue_.front());
    queue_.pop_front();
    // Nothing to read and nothing kept of what it prints: a program that
    // prints without end costs this one nothing.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_UNIX
    // A group of its own, so that what it starts in turn ends with it.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    connect(process, &QProcess::finished, this, &ChangeProgram::onFinished);
    connect(process, &QProcess::errorOccurred, this, &ChangeProgram::onError);
    running_ = process;
    killed_ = false;
    limit_.start(int(timeLimitMs_));
    process->start(program_, {});
}

void ChangeProgram::onError(QProcess::ProcessError error)
{
    // Only a failure to start ends a run without finished().
    if (error != QProcess::FailedToStart || !running_ || sender() != running_)
        return;
    const QFileInfo file(program_);
    const bool exists = QDir::fromNativeSeparators(program_).contains(u'/') ? file.exists()
                                                 : !QStandardPaths::findExecutable(program_).isEmpty();
    if (!exists)
        tell(Trouble::NotFound);
    else
        tell(Trouble::NotExecutable, running_->errorString());
    done();
}

void ChangeProgram::onFinished(int exitCode, QProcess::ExitStatus status)
{
    if (!running_ || sender() != running_)
        return;
    if (killed_)
        tell(Trouble::TimedOut);
    else if (status == QProcess::CrashExit)
        tell(Trouble::Crashed);
    else if (exitCode != 0)
        tell(Trouble::Failed, QString::number(exitCode));
    done();
}

void ChangeProgram::done()
{
    limit_.stop();
    running_->deleteLater();
    running_ = nullptr;
    emit ranOut();
    startNext();
}

void ChangeProgram::killRunning()
{
    if (!running_)
        return;
    killed_ = true;
#ifdef Q_OS_UNIX
    // The group as well: its leader is this program's unreaped child, so the
    // group is still the one it made.
    if (running_->processId() > 0)
        ::kill(-pid_t(running_->processId()), SIGKILL);
#endif
    running_->kill();
}

void ChangeProgram::tell(Trouble kind, const QString& detail)
{
    const unsigned bit = 1u << unsigned(kind);
    if (toldKinds_ & bit)
        return;
    toldKinds_ |= bit;
    emit trouble(kind, detail);
}

void ChangeProgram::finish()
{
    if (finished_)
        return;
    finished_ = true;
    queue_.clear();
    if (!running_)
        return;
    // The rest of its time, waited for here: the readings have ended.
    running_->disconnect(this);
    const int left = qMax(0, limit_.remainingTime());
    if (!running_->waitForFinished(left)) {
        killRunning();
        running_->waitForFinished(1000);
    }
    limit_.stop();
    delete running_;
    running_ = nullptr;
}

} // namespace zelvitor
