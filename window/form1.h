#pragma once

#include "session.h"

#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <optional>

class QAction;
class QColor;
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

    // Answers something the user just did (pressed Open, chose a file) that
    // failed: one message in the window's one message box, modal to the
    // window; a newer message replaces the text of a box still shown.
    void report(const QString& title, const QString& message);

    // What a message told by itself is about: a later message on the same
    // subject replaces the earlier one in the reading box's tooltip.
    enum class Subject { Port, Log, Mqtt, Http, History };
    // Tells what happened by itself (the port lost, waited for or read
    // again; an output failing or back) without stopping anything: one line
    // on the error stream, a line in the reading box's tooltip while it is a
    // problem (good news takes the subject's line away), and told(), which
    // the desktop's notifications take. No box.
    void tell(Subject subject, const QString& title, const QString& message, bool problem = true);
    // Runs `action`, something the user just did: a failure it brings
    // synchronously is answered with report(), else it is told.
    void answer(const std::function<void()>& action);
    bool answering() const { return answering_ > 0; }
    // The subject's line leaves the tooltip (a new log file is tried).
    void forget(Subject subject);

    // While the window starts, whatever is reported or told is a start-up
    // problem: each is a line on the error stream and in the tooltip as it
    // comes, and endStart() shows them together in one note that stops
    // nothing (no modal box, no notification: the note is on the screen).
    void beginStart();
    void endStart();
    QStringList startProblems() const { return startProblems_; }

    // Where tell() and start-up problems write their lines (standard error).
    void setErrorStream(std::FILE* stream) { errorStream_ = stream; }

    // What the window's user does to try again: "press Open again".
    static QString retryAdvice();
    // The message for a failure of the port, as the window shows it.
    QString describe(const SerialError& error, SerialMessage as = SerialMessage::Failure) const;

    // The message of the last failure reported or told, and how many were.
    QString lastReport() const { return lastReport_; }
    int reportCount() const { return reportCount_; }

signals:
    void reported(const QString& message);
    // A message tell() told, for the desktop's notifications.
    void told(const QString& title, const QString& message, bool problem);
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
    // Text3's accessible description: what it shows, the state and why it
    // is not current.
    void describeReading();
    void showReadingMenu(const QPoint& pos);

    void say(const QString& message);

    QPointer<QMessageBox> box_;
    QPointer<QMessageBox> startNote_;
    std::FILE* errorStream_ = stderr;
    QMap<Subject, QString> notices_;
    QStringList startProblems_;
    bool starting_ = false;
    bool opening_ = false; // Open was pressed and the port is not read yet
    int answering_ = 0;
    QString lastReport_;
    int reportCount_ = 0;
    bool unloaded_ = false;
    bool stale_ = false;
    QString staleWhy_;
    std::optional<StateReason> judged_; // at the last change of state
    bool describing_ = false;           // describeReading() is to come
    QList<QAction*> readingActions_;
};

// The colour that fills the reading box in an alarming state (warning,
// critical); none (invalid) for the others. The history draws the
// thresholds in it.
QColor stateFillColour(ReadingState state);

// Twips to logical pixels, at 15 twips a pixel.
constexpr int twips(int t)
{
    return t / 15;
}

} // namespace zelvitor
