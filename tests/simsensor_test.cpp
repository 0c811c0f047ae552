// The simulated sensor: what it writes reaches the port side as whole
// frames, also when the line is full and the reader slow.
#include "simsensor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace zelvitor;

namespace {

// The port side of the sensor's pseudo-terminal, read by hand a few bytes
// at a time.
class PortSide {
public:
    explicit PortSide(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~PortSide()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    // Reads at most `most` bytes of what has arrived; empty when none has.
    QByteArray read(int most)
    {
        QByteArray bytes(most, '\0');
        const ssize_t n = ::read(fd_, bytes.data(), size_t(most));
        bytes.resize(n > 0 ? n : 0);
        return bytes;
    }

private:
    int fd_;
};

TEST(SimulatedSensorStream, AFullLineNeverCutsAFrame)
{
    SimulatedSensor sensor;
    PortSide port(sensor.devicePath());
    ASSERT_TRUE(port.isOpen()) << std::strerror(errno);

    // Fill the line to the brim with empty lines, as a reader that stopped
    // reading would leave it.
    const QByteArray blanks(4096, '\n');
    while (sensor.send(blanks, 0)) { }

    // The reader now frees a little room at a time, never a frame's worth
    // in step with the frames; each frame has to wait for room part-way.
    sensor.startStream(21.5, 1, "\r\n");
    QByteArray got;
    QElapsedTimer slow;
    slow.start();
    while (slow.elapsed() < 1500) {
        got += port.read(7);
        QTest::qWait(2);
    }
    sensor.stopStream();
    // Then everything is read.
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 300) {
        const QByteArray more = port.read(4096);
        if (!more.isEmpty())
            quiet.restart();
        got += more;
        QTest::qWait(5);
    }

    int frames = 0;
    for (QByteArray line : got.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        ++frames;
        EXPECT_EQ(line.size(), 15) << "frame " << frames << ": \"" << line.toStdString() << '"';
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
            << "frame " << frames << ": \"" << line.toStdString() << '"';
    }
    EXPECT_GT(frames, 10) << "too few frames came to show anything";
    EXPECT_EQ(frames, sensor.framesSent()) << "every frame begun is finished";
}

} // namespace
