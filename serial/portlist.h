#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace zelvitor {

// One serial port of this computer, as far as the system tells.
struct PortListing {
    QString device;     // "/dev/ttyUSB0"
    QString stableName; // "/dev/serial/by-id/usb-FTDI_…"; empty when there is none
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
    QString manufacturer;
    QString product;
    QString serialNumber;
};

// The serial ports found now, by device path. The stable name is the link
// under /dev/serial/by-id (or, lacking one, /dev/serial/by-path) that leads
// to the device: it stays the same when the device comes back under another
// number.
QList<PortListing> availablePorts();

// The ports as a table: a header line, then one line per port; the fields
// separated by tabs, "-" for what is not known, and the tabs, line ends
// and other control characters a device may put in its names made blanks.
// Columns: device, stable name, USB id (vendor:product in hex, "0403:6001"),
// manufacturer, product, serial number.
QString portTable(const QList<PortListing>& ports);

} // namespace zelvitor
