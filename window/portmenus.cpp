#include "portmenus.h"

#include "form1.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>

namespace zelvitor {

namespace {

// "/dev/ttyUSB0 — FT232R USB UART (FTDI)"; a "&" would be taken for a
// shortcut.
QString entryText(const PortListing& p)
{
    QString text = p.device;
    const QString product = p.product.simplified();
    const QString maker = p.manufacturer.simplified();
    if (!product.isEmpty() || !maker.isEmpty())
        text += QStringLiteral(" \u2014 ");
    text += product;
    if (!maker.isEmpty())
        text += (product.isEmpty() ? QStringLiteral("(%1)") : QStringLiteral(" (%1)")).arg(maker);
    return text.replace(u'&', QStringLiteral("&&"));
}

} // namespace

PortMenu::PortMenu(QLineEdit* box)
    : QObject(box)
    , box_(box)
{
    setObjectName(QStringLiteral("portMenu"));
    box->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(box, &QWidget::customContextMenuRequested, this, &PortMenu::show);
}

PortMenu* PortMenu::attach(QLineEdit* box)
{
    if (auto* existing = box->findChild<PortMenu*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new PortMenu(box);
}

void PortMenu::show(const QPoint& pos)
{
    QMenu* menu = box_->createStandardContextMenu();
    menu->setObjectName(QStringLiteral("portBoxMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    const QList<PortListing> ports = source_ ? source_() : QList<PortListing>();
    if (ports.isEmpty())
        menu->addAction(QCoreApplication::translate("PortMenu", "No serial ports found"))->setEnabled(false);
    for (const PortListing& port : ports) {
        QAction* entry = menu->addAction(entryText(port));
        if (!port.stableName.isEmpty())
            entry->setToolTip(port.stableName);
        connect(entry, &QAction::triggered, box_, [box = box_, device = port.device] { box->setText(device); });
    }
    menu->popup(box_->mapToGlobal(pos));
}

QAction* addReconnectAction(Form1& form)
{
    auto* action = new QAction(QCoreApplication::translate("Form1", "Reconnect automatically"), &form);
    action->setObjectName(QStringLiteral("reconnectAction"));
    action->setCheckable(true);
    action->setChecked(form.session.reconnect());
    QObject::connect(action, &QAction::toggled, &form.session, &ReadingSession::setReconnect);
    form.addReadingAction(action);
    return action;
}

} // namespace zelvitor
