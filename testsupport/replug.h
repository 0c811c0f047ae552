// A device that can be unplugged and plugged in again under the same name,
// for the tests and benchmarks of reconnecting: a simulated sensor on a
// fresh pseudo-terminal behind a symbolic link in a folder of its own, as
// /dev/serial/by-id/… leads to whatever /dev/ttyUSB<n> the device got.
#pragma once

#include "simsensor.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace zelvitor::testsupport {

class ReplugDevice {
public:
    ReplugDevice();
    ~ReplugDevice();

    // The stable name to open; it leads nowhere until plug().
    QString link() const { return link_; }

    // A new pseudo-terminal behind the link (the previous one unplugged
    // first). With a mode, the device node gets it (0600: root's alone).
    SimulatedSensor& plug(unsigned mode = 0);
    // The link is removed and the device side closes: whoever has the port
    // open sees a hang-up.
    void unplug();
    SimulatedSensor* sensor() { return sensor_.get(); }

private:
    QTemporaryDir dir_;
    QString link_;
    std::unique_ptr<SimulatedSensor> sensor_;
};

} // namespace zelvitor::testsupport
