#pragma once

#include "session.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class QAction;
class QMessageBox;

namespace zelvitor {

// The main window: settings box, port number box, "Open" and the reading box.
class Form1 : public QWidget {
    Q_OBJECT
public:
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    // Owns the control `com` and the poll timer `Timer1` and decodes what
    // arrives; every reading reaches vyptep() and any other listener.
    ReadingSession session;

    QLineEdit* Text1;
    QLineEdit* Text2;
    QPushButton* Command1;
    QLineEdit* Text3;

    // Centres the window by its outer size, frame included, on the whole
    // screen, top first, then left.
    void Form_Load();
    void Command1_Click();
    void Timer1_Timer();
    void Form_Unload();
    // Shows a reading the session decoded, in the normal colour, or with
    // thresholds set in the colour of its state.
    void vyptep(const Reading& data_in);
    // Whether Text3 is greyed as no longer current.
    bool readingIsStale() const { return stale_; }

    // Actions that other parts of the program add to the reading box's
    // context menu, after the standard entries (Copy, Select All...).
    void addReadingAction(QAction* action);

    // Shows one message in the window's one non-modal message box; a newer
    // message replaces the text of a box still shown.
    void report(const QString& title, const QString& message);

    // What the window's user does to try again: "press Open again".
    static QString retryAdvice();
    // The message for a failure of the port, as the window shows it.
    QString describe(const SerialError& error, SerialMessage as = SerialMessage::Failure) const;

    // The message of the last failure reported, and how many were.
    QString lastReport() const { return lastReport_; }
    int reportCount() const { return reportCount_; }

signals:
    void reported(const QString& message);
    // With thresholds set: the state of the readings changed (the session's
    // stateChanged()), once per change; never while the window closes.
    void judgedStateChanged(const zelvitor::StateReason& reason);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void onPollingChanged(bool polling);
    void onSilenceChanged(bool silent);
    void setStale(bool stale, const QString& why = {});
    // Text3's colours and tooltip from what is known now: whether the
    // reading is current, its state when thresholds are set, its calibration.
    void showJudgement();
    QString readingToolTip() const;
    void showReadingMenu(const QPoint& pos);

    QPointer<QMessageBox> box_;
    QString lastReport_;
    int reportCount_ = 0;
    bool unloaded_ = false;
    bool stale_ = false;
    QString staleWhy_;
    QList<QAction*> readingActions_;
};

// Twips to logical pixels, at 15 twips a pixel.
constexpr int twips(int t)
{
    return t / 15;
}

} // namespace zelvitor
