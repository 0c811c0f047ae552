#include "records.h"

#include "form1.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QScreen>
#include <QStandardPaths>

namespace zelvitor {

FormRecords::FormRecords(Form1& form, Outputs& outputs)
    : QObject(&form)
    , history(outputs.history())
    , form_(form)
    , outputs_(outputs)
{
    logAction_ = new QAction(tr("Log to file…"), this);
    logAction_->setObjectName(QStringLiteral("logAction"));
    logAction_->setCheckable(true);
    connect(logAction_, &QAction::triggered, this, &FormRecords::onLogAction);
    form.addReadingAction(logAction_);

#ifndef Q_OS_WIN
    connect(&history, &QObject::destroyed, this, [this] { delete window_; });
    historyAction_ = new QAction(tr("History…"), this);
    historyAction_->setObjectName(QStringLiteral("historyAction"));
    historyAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(historyAction_, &QAction::triggered, this, &FormRecords::showHistory);
    form.addReadingAction(historyAction_);
#endif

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
#ifndef Q_OS_WIN
    delete window_;
#endif
}

void FormRecords::startLog(const QString& path)
{
    form_.forget(Form1::Subject::Log); // what was said of the last file
    outputs_.startLog(path);
    showLogState();
}

void FormRecords::stopLog()
{
    form_.forget(Form1::Subject::Log);
    outputs_.stopLog();
    showLogState();
}

void FormRecords::onLogAction()
{
    // Chosen again while logging: logging stops.
    if (log()) {
        stopLog();
        return;
    }
    const QString path = chooseLogFile ? chooseLogFile() : QString();
    if (path.isEmpty())
        showLogState();
    else
        form_.answer([&] { startLog(path); }); // a file that cannot be written answers the choice
}

void FormRecords::showLogState()
{
    const LogWriter* log = this->log();
    logAction_->setChecked(log != nullptr);
    if (log) {
        logAction_->setText(tr("Log to file… (%1)").arg(QFileInfo(log->path()).fileName()));
        logAction_->setToolTip(tr("Logging to %1; choose again to stop.").arg(log->path()));
    } else {
        logAction_->setText(tr("Log to file…"));
        logAction_->setToolTip(tr("Append each reading to a CSV file"));
    }
    logAction_->setStatusTip(logAction_->toolTip());
}

#ifndef Q_OS_WIN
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
        window_->setUnit(form_.session.unit());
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
#endif

} // namespace zelvitor
