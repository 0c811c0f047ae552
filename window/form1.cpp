#include "form1.h"

#include "framemargins.h"
#include "thermometericon.h"
#include "portmenus.h"
#include "readingtext.h"
#include "startup.h"
#include "statewords.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>
#include <optional>

namespace zelvitor {

namespace {

QLineEdit* makeBox(QWidget* parent, const char* name, const QString& text, QRect twipRect)
{
    auto* box = new QLineEdit(text, parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(twips(twipRect.x()), twips(twipRect.y()), twips(twipRect.width()), twips(twipRect.height()));
    return box;
}

// The colours of a judged reading in Text3: calm ones change the text only,
// alarming ones fill the box. Each pair keeps large bold text readable
// (contrast at least 4.5:1) on light and dark palettes alike.
struct StateColours {
    QColor text;
    std::optional<QColor> base; // none: the palette's
};

StateColours coloursOf(ReadingState state, const QPalette& palette)
{
    const bool dark = palette.color(QPalette::Active, QPalette::Base).lightness() < 128;
    switch (state) {
    case ReadingState::Ok:
        return {dark ? QColor(0x7b, 0xd3, 0x89) : QColor(0x1b, 0x7a, 0x34), std::nullopt};
    case ReadingState::Warning:
        return {QColor(0x1a, 0x1a, 0x1a), QColor(0xff, 0xb3, 0x00)};
    case ReadingState::Critical:
        return {QColor(0xff, 0xff, 0xff), QColor(0xc6, 0x28, 0x28)};
    case ReadingState::Unknown:
        break;
    }
    return {palette.color(QPalette::Disabled, QPalette::Text), std::nullopt};
}

// A box wide enough for its whole title as a window manager shows it, with
// the program's name after it ("Port nelze otevřít — Zelvitor") in a bold
// title-bar face and the title bar's buttons beside it; a narrow box would
// have its title cut.
void fitTitle(QMessageBox* box)
{
    QString title = box->windowTitle();
    const QString program = QGuiApplication::applicationDisplayName();
    if (!program.isEmpty() && !title.contains(program))
        title += QStringLiteral(" \u2014 ") + program;
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    constexpr int kButtonsAndMargins = 200; // icon, close, maximise, minimise, edges
    const int needed = QFontMetrics(font).horizontalAdvance(title) + kButtonsAndMargins;
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!grid)
        return;
    // One spacer under everything holds the box that wide; a newer title
    // replaces it.
    QSpacerItem* spacer = nullptr;
    for (int i = 0; i < grid->count(); ++i)
        if (grid->itemAt(i)->spacerItem() && box->property("titleSpacer").toInt() == i + 1)
            spacer = grid->itemAt(i)->spacerItem();
    if (!spacer) {
        spacer = new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        grid->addItem(spacer, grid->rowCount(), 0, 1, grid->columnCount());
        box->setProperty("titleSpacer", grid->indexOf(spacer) + 1);
    } else {
        spacer->changeSize(needed, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    }
    grid->invalidate();
}

QMessageBox* makeMessageBox(QWidget* parent, const char* name, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box->setObjectName(QLatin1String(name));
    box->setAttribute(Qt::WA_DeleteOnClose);
    fitTitle(box);
    return box;
}

} // namespace

QColor stateFillColour(ReadingState state)
{
    return coloursOf(state, QPalette()).base.value_or(QColor());
}

Form1::Form1(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Zelvitor"));
    setWindowIcon(thermometerIcon());
    // Nothing follows a resize, so the window keeps the size it was drawn for.
    setFixedSize(twips(3375), twips(1170));
    // A maximise button would do nothing on a window of fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    Text1 = makeBox(this, "Text1", kDefaultSettingsText, QRect(0, 0, 975, 285));
    Text2 = makeBox(this, "Text2", kDefaultPortText, QRect(1080, 0, 255, 285));
    Text2->setAlignment(Qt::AlignCenter);

    Command1 = new QPushButton(QStringLiteral("Open"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twips(1440), 0, twips(1935), twips(255));

    // The top row was laid out for an 8 point face; the default one is wider
    // and would hide part of "9600,n,8,1".
    QFont small = font();
    small.setPointSizeF(std::min(small.pointSizeF(), 8.0));
    for (QWidget* w : std::initializer_list<QWidget*>{Text1, Text2, Command1})
        w->setFont(small);
    for (QLineEdit* box : {Text1, Text2}) {
        box->setTextMargins(0, 0, 0, 0);
        // The boxes are narrow: a long device path shows in full on hover.
        connect(box, &QLineEdit::textChanged, box, &QLineEdit::setToolTip);
        box->setToolTip(box->text());
    }

    Text3 = makeBox(this, "Text3", QStringLiteral("Teplota"), QRect(0, 360, 3375, 795));
    Text3->setAlignment(Qt::AlignCenter);
    QFont big;
    big.setFamilies({QStringLiteral("Comic Sans MS"), QStringLiteral("Comic Neue")});
    big.setPointSize(24);
    big.setBold(true);
    big.setItalic(true);
    Text3->setFont(big);
    // What a screen reader says of the box: its name (the greeting is
    // replaced by the first reading) and what it shows. Each new reading is
    // its new text, which Qt tells assistive technology as it is set.
    Text3->setAccessibleName(tr("Temperature"));
    describeReading();

    setTabOrder(Command1, Text2);
    setTabOrder(Text2, Text1);
    setTabOrder(Text1, Text3);
    Command1->setFocus(Qt::OtherFocusReason);

    Text3->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Text3, &QWidget::customContextMenuRequested, this, &Form1::showReadingMenu);

    session.setObjectName(QStringLiteral("session"));
    session.setDecimalSign(QLocale::system().decimalPoint());
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(&session, &ReadingSession::reading, this, &Form1::vyptep);
    connect(&session, &ReadingSession::pollingChanged, this, &Form1::onPollingChanged);
    // A failure of opening answers Open; the port lost, waited for and read
    // again happen by themselves and are told without a box.
    connect(&session, &ReadingSession::failed, this, [this](const SerialError& e) {
        if (opening_ || answering()) {
            opening_ = false;
            report(tr("Cannot open the port"), describe(e));
        } else {
            tell(Subject::Port, tr("Cannot open the port"), describe(e));
        }
    });
    connect(&session, &ReadingSession::pollingChanged, this, [this](bool polling) {
        if (polling)
            opening_ = false;
    });
    connect(&session, &ReadingSession::lost, this,
            [this](const SerialError& e) { tell(Subject::Port, tr("Port lost"), describe(e)); });
    // A stale lock file removed: said without stopping anything.
    connect(&session, &ReadingSession::warning, this,
            [this](const SerialError& e) { tell(Subject::Port, tr("Port lock"), describe(e)); });
    connect(&session, &ReadingSession::waiting, this, [this](const SerialError& e) {
        opening_ = false;
        tell(Subject::Port, tr("Waiting for the port"), describe(e, SerialMessage::Waiting));
    });
    connect(&session, &ReadingSession::resumed, this, [this](bool readBefore) {
        const QString port = session.portDescription();
        tell(Subject::Port, tr("Reading again"),
             readBefore ? tr("reading %1 again").arg(port) : tr("reading %1 at %2").arg(port, session.settings()),
             false);
    });
    connect(&session, &ReadingSession::silenceChanged, this, &Form1::onSilenceChanged);
    connect(&session, &ReadingSession::stateChanged, this, [this](const StateReason& reason) {
        judged_ = reason;
        showJudgement();
        if (session.hasThresholds() && !unloaded_)
            emit judgedStateChanged(reason);
    });
    PortMenu::attach(Text2);
}

Form1::~Form1()
{
    Form_Unload();
}

void Form1::Form_Load()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect whole = screen->geometry();
    // The outer size is the client area and the frame the window manager
    // will draw around it, asked for before the window is shown.
    const std::optional<QMargins> expected = expectedFrameMargins(this);
    const QMargins frame = expected.value_or(QMargins());
    const QSize outer = size().grownBy(frame);
    const float top = whole.height() / 2.0f - outer.height() / 2.0f;
    const float left = whole.width() / 2.0f - outer.width() / 2.0f;
    // Placed by its client area, which the window manager keeps where it is
    // asked to be, the window's frame lands on the centred corner.
    setGeometry(QRect(QPoint(whole.x() + int(left) + frame.left(), whole.y() + int(top) + frame.top()), size()));
    // A window manager that would not say: centred again once its frame is
    // there.
    if (!expected)
        whenFramed(this, [this] { Form_Load(); });
}

void Form1::Command1_Click()
{
    opening_ = true;
    forget(Subject::Port);
    answer([this] {
        if (!session.open(Text1->text(), Text2->text()))
            opening_ = false;
    });
}

void Form1::Timer1_Timer()
{
    session.Timer1_Timer();
}

void Form1::Form_Unload()
{
    if (unloaded_)
        return;
    unloaded_ = true;
    session.close();
}

void Form1::vyptep(const Reading& data_in)
{
    Text3->setText(data_in.display);
    setStale(false);
}

void Form1::onPollingChanged(bool polling)
{
    // Before the first reading Text3 holds no value that could mislead.
    if (!session.lastReading() || unloaded_)
        return;
    // The session judges a start or stop after telling it, and a new cause
    // of a state that stays unknown is told by no signal: the tooltip takes
    // it once this is done.
    if (session.hasThresholds())
        QMetaObject::invokeMethod(this, &Form1::showJudgement, Qt::QueuedConnection);
    if (polling)
        return;
    const QString since = localTimeText(session.stoppedSinceUtcMs());
    setStale(true, tr("Not current since %1: %2").arg(since, session.stopReason(retryAdvice())));
}

QString Form1::retryAdvice()
{
    return tr("press Open again");
}

QString Form1::describe(const SerialError& error, SerialMessage as) const
{
    return serialErrorText(error, session.retryAdvice(retryAdvice()), as);
}

void Form1::onSilenceChanged(bool silent)
{
    if (!session.lastReading() || unloaded_)
        return;
    if (!silent) {
        setStale(false);
        return;
    }
    const QString since = localTimeText(session.silentSinceUtcMs());
    setStale(true, tr("No reading since %1").arg(since));
}

void Form1::setStale(bool stale, const QString& why)
{
    stale_ = stale;
    staleWhy_ = why;
    showJudgement();
}

void Form1::showJudgement()
{
    const QPalette app = QApplication::palette();
    // Only the roles set here override the application's palette.
    QPalette palette;
    palette.setColor(QPalette::Text, app.color(stale_ ? QPalette::Disabled : QPalette::Active, QPalette::Text));
    // The greeting before the first reading is no value to judge.
    if (session.hasThresholds() && session.lastReading()) {
        const StateColours colours = coloursOf(stale_ ? ReadingState::Unknown : session.state(), app);
        palette.setColor(QPalette::Text, colours.text);
        if (colours.base)
            palette.setColor(QPalette::Base, *colours.base);
    }
    Text3->setPalette(palette);
    Text3->setToolTip(readingToolTip());
    // What changed at once (the port lost: the notice, the state, the
    // reading greyed) is described once, after it all.
    if (!describing_) {
        describing_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                describing_ = false;
                describeReading();
            },
            Qt::QueuedConnection);
    }
}

void Form1::describeReading()
{
    QStringList lines {
        tr("The latest reading of the sensor, greyed when it is no longer current; with thresholds set, in the "
           "colour of its state.")};
    // The state as it was judged when it changed, not the reading of the
    // moment: the new text tells each reading, this changes with the state.
    if (session.hasThresholds() && session.lastReading() && judged_)
        lines << stateChangeText(*judged_, session.unit(), session.decimalSign());
    if (stale_ && !staleWhy_.isEmpty())
        lines << staleWhy_;
    for (const QString& notice : notices_)
        if (!(stale_ && staleWhy_.contains(notice)))
            lines << notice;
    const QString description = lines.join(u'\n');
    // Qt tells every setting as a change.
    if (Text3->accessibleDescription() != description)
        Text3->setAccessibleDescription(description);
}

QString Form1::readingToolTip() const
{
    QStringList lines;
    const std::optional<Reading> last = session.lastReading();
    if (session.hasThresholds() && last)
        lines << stateChangeText(session.stateReason(), session.unit(), session.decimalSign());
    if (stale_ && !staleWhy_.isEmpty())
        lines << staleWhy_;
    if (last && last->uncorrected) {
        if (const std::optional<Currency> raw = fromCelsius(*last->uncorrected, last->unit))
            lines << tr("calibrated (raw %1)").arg(degreesText(*raw, last->unit, session.decimalSign()));
    }
    const std::optional<QDate> due = session.calibration().due;
    if (session.calibration().isSet() && due && *due <= QDate::currentDate())
        lines << tr("calibration due since %1").arg(due->toString(Qt::ISODate));
    // What was told and still holds, unless the greyed reading says it.
    for (const QString& notice : notices_)
        if (!(stale_ && staleWhy_.contains(notice)))
            lines << notice;
    return lines.join(u'\n');
}

void Form1::changeEvent(QEvent* event)
{
    // A new palette (light to dark) gets the colours that suit it.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        && Text3->testAttribute(Qt::WA_SetPalette))
        showJudgement();
    QWidget::changeEvent(event);
}

void Form1::addReadingAction(QAction* action)
{
    readingActions_ << action;
    // Shortcuts of the menu's actions work in the whole window.
    addAction(action);
}

void Form1::showReadingMenu(const QPoint& pos)
{
    QMenu* menu = Text3->createStandardContextMenu();
    menu->setObjectName(QStringLiteral("readingMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (!readingActions_.isEmpty()) {
        menu->addSeparator();
        menu->addActions(readingActions_);
    }
    menu->popup(Text3->mapToGlobal(pos));
}

void Form1::closeEvent(QCloseEvent* event)
{
    Form_Unload();
    if (box_)
        box_->close();
    if (startNote_)
        startNote_->close();
    QWidget::closeEvent(event);
}

void Form1::report(const QString& title, const QString& message)
{
    if (starting_) {
        // At start only the history's file (--history) reports here.
        tell(Subject::History, title, message);
        return;
    }
    lastReport_ = message;
    ++reportCount_;
    emit reported(message);
    if (unloaded_)
        return;
    // One box at a time: a newer failure replaces the text of the shown one.
    if (!box_) {
        box_ = makeMessageBox(this, "errorBox", title, message);
        box_->open(); // no nested event loop: nothing runs inside the report
    } else {
        box_->setWindowTitle(title);
        box_->setText(message);
        fitTitle(box_);
    }
}

void Form1::say(const QString& message)
{
    if (errorStream_)
        printTo(errorStream_, QStringLiteral("zelvitor: %1\n").arg(message));
}

void Form1::tell(Subject subject, const QString& title, const QString& message, bool problem)
{
    lastReport_ = message;
    ++reportCount_;
    emit reported(message);
    say(message);
    if (starting_) {
        startProblems_ << message;
        notices_.insert(subject, message);
        showJudgement();
        return;
    }
    if (unloaded_)
        return;
    if (problem)
        notices_.insert(subject, message);
    else
        notices_.remove(subject);
    showJudgement();
    emit told(title, message, problem);
}

void Form1::forget(Subject subject)
{
    if (notices_.remove(subject))
        showJudgement();
}

void Form1::answer(const std::function<void()>& action)
{
    ++answering_;
    action();
    --answering_;
}

void Form1::beginStart()
{
    starting_ = true;
}

void Form1::endStart()
{
    starting_ = false;
    if (startProblems_.isEmpty() || unloaded_)
        return;
    // Told together, beside the window: nothing waits for it to be closed.
    startNote_ = makeMessageBox(this, "startNote", tr("Problems at start"),
                         tr("Zelvitor started without some of what was asked for; it reads on."));
    startNote_->setInformativeText(startProblems_.join(QStringLiteral("\n\n")));
    startNote_->setIcon(QMessageBox::Information);
    startNote_->setWindowModality(Qt::NonModal);
    startNote_->setAttribute(Qt::WA_ShowWithoutActivating); // "Open" keeps the focus
    fitTitle(startNote_);
    startNote_->show();
}

} // namespace zelvitor
