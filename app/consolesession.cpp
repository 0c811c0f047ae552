#include "consolesession.h"

#include "statewords.h"

#include <QCoreApplication>
#include <QLocale>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace zelvitor {

namespace {

// Writes all of `bytes`; false with errno set when the stream refuses.
bool writeAll(std::FILE* stream, const QByteArray& bytes)
{
#ifdef Q_OS_UNIX
    // Straight to the descriptor: one write per line, and the error of this
    // very write in errno.
    const int fd = ::fileno(stream);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
#else
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size())
        && std::fflush(stream) == 0;
#endif
}

} // namespace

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
    , out_(out)
    , err_(err)
    , journal_(isJournalStream(::fileno(err)))
{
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
    QByteArray line = formatReadingLine(format_, reading);
    if (printed_ == 0)
        line.prepend(formatHeaderLine(format_));
    if (writeAll(out_, line)) {
        if (++printed_ == count_)
            stop(kExitOk);
        return;
    }
    if (errno == EPIPE) {
        // Whoever read the output has all it wanted (`| head -n 1`).
        stop(kExitOk);
        return;
    }
    report(tr("cannot write the reading to standard output: %1. Check where the output goes (a full disk, a "
              "closed file), then run the command again.")
               .arg(QString::fromLocal8Bit(std::strerror(errno))));
    stop(kExitOutputFailed);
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
