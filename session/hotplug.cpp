#include "hotplug.h"

#ifdef ZELVITOR_HAVE_UDEV
#include <QSocketNotifier>

#include <libudev.h>
#endif

namespace zelvitor {

#ifdef ZELVITOR_HAVE_UDEV
// The udev context and a monitor on its "udev" source (events after udev
// has applied its rules, so after the device's permissions are set),
// filtered to the tty subsystem.
struct TtyHotplug::Monitor {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    QSocketNotifier* notifier = nullptr;

    ~Monitor()
    {
        delete notifier;
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }
};

TtyHotplug::TtyHotplug(QObject* parent)
    : QObject(parent)
{
    auto m = std::make_unique<Monitor>();
    m->context = udev_new();
    if (!m->context)
        return;
    m->monitor = udev_monitor_new_from_netlink(m->context, "udev");
    if (!m->monitor || udev_monitor_filter_add_match_subsystem_devtype(m->monitor, "tty", nullptr) < 0
        || udev_monitor_enable_receiving(m->monitor) < 0)
        return;
    const int fd = udev_monitor_get_fd(m->monitor);
    if (fd < 0)
        return;
    m->notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    connect(m->notifier, &QSocketNotifier::activated, this, &TtyHotplug::receive);
    monitor_ = std::move(m);
}

TtyHotplug::~TtyHotplug() = default;

void TtyHotplug::receive()
{
    // The monitor's socket is non-blocking: take every event that is there.
    while (udev_device* device = udev_monitor_receive_device(monitor_->monitor)) {
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        const bool added = action && node && qstrcmp(action, "add") == 0;
        const QString path = added ? QString::fromLocal8Bit(node) : QString();
        udev_device_unref(device);
        if (added)
            emit this->added(path);
    }
}
#else
struct TtyHotplug::Monitor {};

TtyHotplug::TtyHotplug(QObject* parent)
    : QObject(parent)
{
}

TtyHotplug::~TtyHotplug() = default;

void TtyHotplug::receive() {}
#endif

} // namespace zelvitor
