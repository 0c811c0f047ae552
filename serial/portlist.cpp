#include "portlist.h"

#include "portlock.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>
#include <QStringList>

#include <algorithm>

namespace zelvitor {

namespace {

// Device path to the first link that leads to it from the folder.
void addStableNames(const QString& folder, QHash<QString, QString>& names)
{
    const QDir dir(folder);
    const QFileInfoList links =
        dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links) {
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty() && !names.contains(target))
            names.insert(target, link.absoluteFilePath());
    }
}

QString field(const QString& text)
{
    QString clean;
    clean.reserve(text.size());
    for (QChar c : text)
        clean += (c.category() == QChar::Other_Control || c == QChar::LineSeparator
                  || c == QChar::ParagraphSeparator)
            ? QChar(u' ')
            : c;
    clean = clean.simplified();
    return clean.isEmpty() ? QStringLiteral("-") : clean;
}

} // namespace

QList<PortListing> availablePorts()
{
    QHash<QString, QString> stable;
    addStableNames(QStringLiteral("/dev/serial/by-id"), stable);
    addStableNames(QStringLiteral("/dev/serial/by-path"), stable);

    QList<PortListing> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortListing p;
        p.device = info.systemLocation();
        p.stableName = stable.value(resolvedDevicePath(p.device));
        if (info.hasVendorIdentifier())
            p.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            p.productId = info.productIdentifier();
        p.manufacturer = info.manufacturer();
        p.product = info.description();
        p.serialNumber = info.serialNumber();
        ports << p;
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortListing& a, const PortListing& b) { return a.device < b.device; });
    return ports;
}

QString portTable(const QList<PortListing>& ports)
{
    const auto hex = [](quint16 id) { return QStringLiteral("%1").arg(id, 4, 16, QChar(u'0')); };
    // Fixed English words: scripts may look for them.
    QString table = QStringLiteral("device\tstable name\tusb id\tmanufacturer\tproduct\tserial number\n");
    for (const PortListing& p : ports) {
        QString usbId;
        if (p.vendorId || p.productId)
            usbId = (p.vendorId ? hex(*p.vendorId) : QStringLiteral("?")) + u':'
                + (p.productId ? hex(*p.productId) : QStringLiteral("?"));
        const QStringList fields {field(p.device),  field(p.stableName), field(usbId),
                                  field(p.manufacturer), field(p.product), field(p.serialNumber)};
        table += fields.join(u'\t') + u'\n';
    }
    return table;
}

} // namespace zelvitor
