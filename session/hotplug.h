#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace zelvitor {

// Announces terminal devices that the system adds (a USB serial adapter
// plugged in), as soon as udev has set them up. On Linux with libudev only:
// elsewhere, and where no udev runs (containers), it stays silent and the
// caller's steady retry has to do.
class TtyHotplug : public QObject {
    Q_OBJECT
public:
    explicit TtyHotplug(QObject* parent = nullptr);
    ~TtyHotplug() override;

signals:
    // A terminal device was added, e.g. "/dev/ttyUSB0".
    void added(const QString& deviceNode);

private:
    void receive();

    struct Monitor;
    std::unique_ptr<Monitor> monitor_;
};

} // namespace zelvitor
