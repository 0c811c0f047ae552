#include "replug.h"

#include <QFile>

#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace zelvitor::testsupport {

ReplugDevice::ReplugDevice()
{
    if (!dir_.isValid())
        throw std::runtime_error("cannot make a temporary folder for the device link");
    // Readable for an ordinary user too, as /dev/serial is.
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    link_ = dir_.filePath(QStringLiteral("sensor"));
}

ReplugDevice::~ReplugDevice() = default;

SimulatedSensor& ReplugDevice::plug(unsigned mode)
{
    unplug();
    sensor_ = std::make_unique<SimulatedSensor>();
    const QByteArray device = QFile::encodeName(sensor_->devicePath());
    if (mode != 0)
        ::chmod(device.constData(), mode_t(mode));
    // Made aside and renamed over the old one: the name never leads halfway.
    const QByteArray fresh = QFile::encodeName(link_ + QStringLiteral(".new"));
    ::unlink(fresh.constData());
    if (::symlink(device.constData(), fresh.constData()) != 0
        || ::rename(fresh.constData(), QFile::encodeName(link_).constData()) != 0)
        throw std::runtime_error("cannot link the simulated sensor");
    return *sensor_;
}

void ReplugDevice::unplug()
{
    // The link goes with the device, as udev removes /dev/serial/by-id
    // links: a dangling one could soon lead to another program's fresh
    // pseudo-terminal under the same number.
    ::unlink(QFile::encodeName(link_).constData());
    if (sensor_)
        sensor_->hangUp();
    sensor_.reset();
}

} // namespace zelvitor::testsupport
