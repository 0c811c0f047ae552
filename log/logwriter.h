#pragma once

#include "reading.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>

namespace zelvitor {

// Appends each reading to a log file as one CSV row (csvRow()), with the
// header first when the file is new or empty.
//
// Each row is one write of one whole line to the file opened for appending,
// so a crash leaves only whole lines and two programs logging to one file do
// not mix within a line. Before each row the file at the path is compared
// with the open one (one stat()): when it was moved or deleted (log
// rotation), a new file is started there; when it is shorter than what was
// written to it (copytruncate), the next row gets the header again. An
// existing file whose last line has no line end gets one before the first
// row. A new file is made readable by its owner and group only (0640, less
// by the umask). A symbolic link at the path is followed only in a folder
// that no one but the user and root may write; elsewhere it is refused, so
// that no one can plant a link that makes the log append to another file.
//
// Nothing waits: a file that cannot be opened or written gives failed() once
// per reason, the rows are kept (at most kMaxBacklog, the newest) and writing
// is tried again at the next reading; recovered() says once that it works
// again.
class LogWriter : public QObject {
    Q_OBJECT
public:
    // Rows kept while the file cannot be written: a day at one a second.
    static constexpr qsizetype kMaxBacklog = 86400;

    explicit LogWriter(const QString& path, QObject* parent = nullptr);
    ~LogWriter() override;

    // The file, as an absolute path.
    QString path() const { return path_; }

    // Opens the file now, so that a bad path is reported at once rather than
    // at the first reading. Connect failed() first. True when it is open.
    bool open();
    // Appends one row; never throws, never waits.
    void write(const zelvitor::Reading& reading);

    bool isFailing() const { return failing_; }
    qsizetype backlogSize() const { return qsizetype(backlog_.size()); }
    qint64 rowsWritten() const { return rowsWritten_; }
    // Readings that never reached the file: those kept now, and those that
    // a full backlog dropped since the writer was made.
    qint64 rowsLost() const { return backlogSize() + droppedRows_; }
    // At the end: one last try for the kept rows, then rowsLost().
    qint64 finish();

signals:
    // The file cannot be opened or written; the message names it and the reason.
    void failed(const QString& message);
    // It can be written again; the message says what became of the kept rows.
    void recovered(const QString& message);

private:
    struct File;
    bool ensureOpen(QString& why);
    bool writeLine(const QByteArray& line, QString& why);
    QByteArray startOfWrite();
    void flush();
    void noteFailure(const QString& why);
    void closeFile();

    QString path_;
    QByteArray encodedPath_; // as the system takes it
    std::unique_ptr<File> file_;
    std::deque<QByteArray> backlog_;
    qint64 rowsWritten_ = 0;
    qint64 lostRows_ = 0;       // dropped from a full backlog since the last recovery
    qint64 droppedRows_ = 0;    // dropped from a full backlog, all told
    qint64 keptRows_ = 0;       // written late since the last recovery
    bool failing_ = false;
    QString failingWhy_;
};

} // namespace zelvitor
