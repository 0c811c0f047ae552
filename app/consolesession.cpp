#include "consolesession.h"

#include "statewords.h"

#include <QCoreApplication>
#include <QLocale>

#include <cerrno>
#include <cstring>

namespace zelvitor {

QString escapedTake(QStringView take)
{
    QString shown;
    for (QChar c : take) {
        const char16_t u = c.unicode();
        if (u == u'\r')
            shown += QStringLiteral("\\r");
        else if (u == u'\n')
            shown += QStringLiteral("\\n");
        else if (u == u'\t')
            shown += QStringLiteral("\\t");
        else if (u == u'\\')
            shown += QStringLiteral("\\\\");
        else if (u >= 0x20 && u < 0x7f)
            shown += c;
        else
            shown += QStringLiteral("\\x%1").arg(int(u), 2, 16, QChar(u'0'));
    }
    return shown;
}

ConsoleSession::ConsoleSession(std::FILE* out, std::FILE* err, QObject* parent)
    : QObject(parent)
    , output_(out)
    , err_(err)
    , journal_(isJournalStream(::fileno(err)))
{
    // Standard output is written by a thread of its own: a terminal paused
    // with Ctrl+S or a pipe nobody reads holds up nothing else.
    connect(&output_, &QueuedOutput::failed, this, &ConsoleSession::outputFailed);
    connect(&output_, &QueuedOutput::caughtUp, this, [this](qint64 dropped) {
        if (!outputFailed_)
            report(tr("standard output did not keep up: %1 older readings were not printed, the newest were.")
                       .arg(dropped),
                   Severity::Warning);
    });
    session.setDecimalSign(QLocale::system().decimalPoint());
    connect(&session, &ReadingSession::reading, this, &ConsoleSession::print);
    connect(&session, &ReadingSession::noFrame, this, &ConsoleSession::onNoFrame);
    connect(&session, &ReadingSession::outsideRange, this, [this](const QString& take, Currency raw) {
        if (verbose_)
            report(tr("no reading, %1 °C is outside --range: \"%2\"")
                       .arg(QString::fromLatin1(shortNumber(raw)), escapedTake(take)),
                   Severity::Warning);
    });
    connect(&session, &ReadingSession::opened, this, [this] {
        report(tr("reading %1 at %2; Ctrl+C ends.").arg(session.portDescription(), session.settings()),
               Severity::Info);
    });
    connect(&session, &ReadingSession::failed, this, [this](const SerialError& error) {
        if (ended_)
            return;
        report(describe(error));
        // A network port connects after the start: failing that is failing to
        // open it. While starting, start() says so itself.
        if (!starting_ && session.connectionState() == ConnectionState::Closed)
            stop(kExitCannotStart);
    });
    connect(&session, &ReadingSession::lost, this, [this](const SerialError& error) {
        if (ended_)
            return;
        report(describe(error));
        if (session.connectionState() != ConnectionState::Waiting)
            stop(kExitPortLost);
    });
    connect(&session, &ReadingSession::warning, this,
            [this](const SerialError& notice) { report(describe(notice), Severity::Warning); });
    // Ports that come and go: waiting, reading again, silence.
    connect(&session, &ReadingSession::waiting, this, [this](const SerialError& error) {
        report(describe(error, SerialMessage::Waiting), Severity::Warning);
    });
    connect(&session, &ReadingSession::resumed, this, [this](bool readBefore) {
        const QString port = session.portDescription();
        report(readBefore ? tr("reading %1 again").arg(port) : tr("reading %1 at %2").arg(port, session.settings()),
               Severity::Info);
    });
    connect(&session, &ReadingSession::silenceChanged, this, [this](bool silent) {
        const QString port = session.portDescription();
        if (!silent) {
            report(tr("readings from %1 again").arg(port), Severity::Info);
            return;
        }
        const QString since = localTimeText(session.silentSinceUtcMs());
        report(tr("no reading from %1 since %2; check the sensor and its cable").arg(port, since), Severity::Warning);
    });
    // With thresholds, each change of state is one line with its severity.
    connect(&session, &ReadingSession::stateChanged, this, [this](const StateReason& reason) {
        if (!session.hasThresholds() || ended_)
            return;
        const Severity severity = reason.state == ReadingState::Critical  ? Severity::Error
                                  : reason.state == ReadingState::Ok      ? Severity::Info
                                                                          : Severity::Warning;
        report(stateChangeText(reason, session.unit(), session.decimalSign()), severity);
    });
}

QString ConsoleSession::retryAdvice()
{
    return tr("run the command again");
}

QString ConsoleSession::describe(const SerialError& error, SerialMessage as) const
{
    return serialErrorText(error, session.retryAdvice(retryAdvice()), as);
}

bool ConsoleSession::start(const QString& settingsText, const QString& portText)
{
    // failed() has said why when this returns false; waiting() when it waits;
    // opened() says that it reads.
    starting_ = true;
    const bool opened = session.open(settingsText, portText);
    starting_ = false;
    if (!opened)
        return session.connectionState() == ConnectionState::Waiting;
    return true;
}

void ConsoleSession::stop(int status)
{
    if (ended_)
        return;
    ended_ = true;
    session.close();
    QCoreApplication::exit(status);
}

void ConsoleSession::print(const Reading& reading)
{
    if (ended_)
        return;
    if (printed_ == 0)
        output_.setHeader(formatHeaderLine(format_));
    output_.write(formatReadingLine(format_, reading));
    if (++printed_ == count_)
        stop(kExitOk);
}

void ConsoleSession::outputFailed(int error)
{
    if (outputFailed_ || ended_)
        return;
    outputFailed_ = true;
    // EPIPE: whoever read the output has all it wanted (`| head -n 1`).
    if (error != EPIPE)
        reportOutputFailure(error);
    stop(error == EPIPE ? kExitOk : kExitOutputFailed);
}

void ConsoleSession::reportOutputFailure(int error)
{
    report(tr("cannot write the reading to standard output: %1. Check where the output goes (a full disk, a "
              "closed file), then run the command again.")
               .arg(QString::fromLocal8Bit(std::strerror(error))));
}

int ConsoleSession::finish(int status, int timeoutMs)
{
    const QueuedOutput::Outcome outcome = output_.finish(timeoutMs);
    if (outcome.error != 0 && !outputFailed_) {
        // It failed on the last readings, after the event loop had ended.
        outputFailed_ = true;
        if (outcome.error != EPIPE) {
            reportOutputFailure(outcome.error);
            if (status == kExitOk)
                status = kExitOutputFailed;
        }
    }
    if (outcome.dropped > 0 && !outputFailed_)
        report(tr("Readings never printed to standard output, which did not take them in time: %1.")
                   .arg(outcome.dropped),
               Severity::Warning);
    return status;
}

void ConsoleSession::onNoFrame(const QString& take)
{
    if (verbose_)
        report(tr("no frame, length %1: \"%2\"").arg(take.size()).arg(escapedTake(take)), Severity::Warning);
}

void ConsoleSession::report(const QString& message, Severity severity)
{
    writeAll(err_, (journal_ ? journalPrefix(severity) : QByteArray()) + "zelvitor: " + message.toUtf8() + '\n');
}

} // namespace zelvitor
