#include "portlist.h"

#include "portlock.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#ifdef Q_OS_WIN
#include <QSettings>
#else
#include <QSerialPortInfo>
#endif

#include <algorithm>

namespace zelvitor {

namespace {

#ifndef Q_OS_WIN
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
#endif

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

#ifdef Q_OS_WIN
QList<PortListing> availablePorts()
{
    // Each serial port's driver enters its COM name here while the port is there.
    const QSettings map(QStringLiteral("HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM"),
                        QSettings::NativeFormat);
    QList<PortListing> ports;
    for (const QString& key : map.childKeys()) {
        PortListing p;
        p.device = map.value(key).toString();
        if (!p.device.isEmpty())
            ports << p;
    }
    // COM2 before COM10.
    const auto number = [](const QString& device) { return QStringView(device).mid(3).toInt(); };
    std::sort(ports.begin(), ports.end(), [&](const PortListing& a, const PortListing& b) {
        return number(a.device) != number(b.device) ? number(a.device) < number(b.device) : a.device < b.device;
    });
    return ports;
}
#else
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
#endif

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
