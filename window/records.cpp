#include "records.h"

#include "console.h"
#include "form1.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QScreen>
#include <QStandardPaths>

namespace zelvitor {

FormRecords::FormRecords(Form1& form)
    : QObject(&form)
    , form_(form)
{
    connect(&form.session, &ReadingSession::reading, &history, &ReadingHistory::add);
    connect(&history, &ReadingHistory::reported, &form, &Form1::report);

    logAction_ = new QAction(tr("Log to file…"), this);
    logAction_->setObjectName(QStringLiteral("logAction"));
    logAction_->setCheckable(true);
    connect(logAction_, &QAction::triggered, this, &FormRecords::onLogAction);
    form.addReadingAction(logAction_);

    historyAction_ = new QAction(tr("History…"), this);
    historyAction_->setObjectName(QStringLiteral("historyAction"));
    historyAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(historyAction_, &QAction::triggered, this, &FormRecords::showHistory);
    form.addReadingAction(historyAction_);

    chooseLogFile = [this] {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        const QString folder = documents.isEmpty() ? QDir::homePath() : documents;
        // Readings are added to a file that exists, so nothing is overwritten.
        return QFileDialog::getSaveFileName(&form_, tr("Log to file"), folder + QStringLiteral("/zelvitor-log.csv"),
                                            tr("CSV files (*.csv);;All files (*)"), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    showLogState();
}

FormRecords::~FormRecords()
{
    delete window_;
}

void FormRecords::startLog(const QString& path)
{
    stopLog();
    log_ = std::make_unique<LogWriter>(path);
    connect(log_.get(), &LogWriter::failed, &form_, [this](const QString& m) { form_.report(tr("Log file"), m); });
    connect(log_.get(), &LogWriter::recovered, &form_,
            [this](const QString& m) { form_.report(tr("Log file"), m); });
    connect(&form_.session, &ReadingSession::reading, log_.get(), &LogWriter::write);
    log_->open();
    showLogState();
}

void FormRecords::stopLog()
{
    log_.reset();
    showLogState();
}

void FormRecords::onLogAction()
{
    // Chosen again while logging: logging stops.
    if (log_) {
        stopLog();
        return;
    }
    const QString path = chooseLogFile ? chooseLogFile() : QString();
    if (path.isEmpty())
        showLogState();
    else
        startLog(path);
}

void FormRecords::showLogState()
{
    logAction_->setChecked(bool(log_));
    if (log_) {
        logAction_->setText(tr("Log to file… (%1)").arg(QFileInfo(log_->path()).fileName()));
        logAction_->setToolTip(tr("Logging to %1; choose again to stop.").arg(log_->path()));
    } else {
        logAction_->setText(tr("Log to file…"));
        logAction_->setToolTip(tr("Append each reading to a CSV file"));
    }
    logAction_->setStatusTip(logAction_->toolTip());
}

namespace {

// Puts `window` above or below `main`, whichever has more room, centred
// across the screen and made lower if need be; where neither has room for
// a useful chart, the window manager decides.
void placeClearOf(QWidget& window, const QWidget& main)
{
    const QScreen* screen = main.screen();
    if (!screen)
        return;
    constexpr int kGap = 8;
    // The frame is not known before the window is shown.
    constexpr int kTitleBar = 32;
    constexpr int kBorders = 16;
    constexpr int kLowest = 200;
    const QRect free = screen->availableGeometry();
    const QRect beside = main.frameGeometry();
    const int above = beside.top() - free.top() - kGap - kTitleBar;
    const int below = free.bottom() - beside.bottom() - kGap - kTitleBar;
    if (std::max(above, below) < kLowest)
        return;
    window.resize(std::min(window.width(), free.width() - kBorders), std::min(window.height(), std::max(above, below)));
    const int left = free.left() + std::max(0, (free.width() - window.width()) / 2);
    window.move(left, above >= below ? beside.top() - kGap - kTitleBar - window.height() : beside.bottom() + 1 + kGap);
}

} // namespace

HistoryWindow* FormRecords::showHistory(bool bringForward)
{
    if (!window_) {
        window_ = new HistoryWindow(history, &form_);
        connect(window_, &HistoryWindow::reported, &form_, &Form1::report);
        placeClearOf(*window_, form_);
    }
    window_->setAttribute(Qt::WA_ShowWithoutActivating, !bringForward);
    window_->show();
    if (bringForward) {
        window_->raise();
        window_->activateWindow();
    }
    return window_;
}

std::unique_ptr<LogWriter> startConsoleLog(ConsoleSession& console, const QString& path)
{
    auto log = std::make_unique<LogWriter>(path);
    QObject::connect(log.get(), &LogWriter::failed, &console,
                     [&console](const QString& message) { console.report(message, Severity::Error); });
    QObject::connect(log.get(), &LogWriter::recovered, &console,
                     [&console](const QString& message) { console.report(message, Severity::Info); });
    QObject::connect(&console.session, &ReadingSession::reading, log.get(), &LogWriter::write);
    log->open();
    return log;
}

} // namespace zelvitor
