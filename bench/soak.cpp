// Soak run of the program in console mode on the simulated sensor: frames for
// minutes, line-ended ones every 10 ms and bare ones each followed by a pause
// longer than the quiet gap, with faults mixed in: frames split into pieces a
// few milliseconds apart, garbage bursts, floods longer than the take bound
// without a pause, blanks around frames and lone line ends. Every frame must
// be shown exactly once and in order, nothing else may be shown, and the
// program's resident memory must not grow once it has warmed up.
//   soak [seconds, default 180] [random seed, default from the clock]
// Exits 1 when a frame was lost or shown twice, a line was shown that no
// frame explains, memory grew, or the program ended early.
#include "decoder.h"
#include "process.h"
#include "simsensor.h"

#include <QCoreApplication>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace zelvitor;
using testsupport::residentKiB;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr int kGapMs = 50;
// Long enough past the gap that a busy machine still sees the line quiet.
constexpr int kQuietPauseMs = kGapMs + 40;
constexpr int kLineEndedEveryMs = 10;
// Temperatures step by 0.05 °C through a cycle this long; each shows with two
// decimals, so every frame in a cycle has its own display text.
constexpr int kCycle = 4000;
// How far ahead a shown line is looked for among the frames sent: well under
// half a cycle, so that a match is never a frame from another cycle.
constexpr int kMatchWindow = 1000;

QByteArray frameOf(int i)
{
    return SimulatedSensor::frameFor(-60.0 + 0.05 * (i % kCycle), i % 1000);
}

QString displayOf(int i)
{
    return decodeFrame(QString::fromLatin1(frameOf(i)), u".").value_or(QString());
}

struct Sent {
    int frames = 0;
    int lineEnded = 0;
    int bare = 0;
    int split = 0;
    int blankWrapped = 0;
    int garbageBursts = 0;
    int floods = 0;
    int longestFlood = 0;
    int loneLineEnds = 0;
    bool failed = false;
};

// Plays the sensor's side: frames and faults in the mix described above.
class Sender {
public:
    Sender(SimulatedSensor& sensor, unsigned seed) : sensor_(sensor), rng_(seed) {}

    Sent run(Clock::time_point until)
    {
        Clock::time_point next = Clock::now();
        while (Clock::now() < until && !sent_.failed) {
            const int dice = pick(0, 99);
            if (dice < 86)
                next = lineEndedFrame(next);
            else if (dice < 90)
                next = bareFrame();
            else if (dice < 94)
                next = splitFrame();
            else if (dice < 97)
                next = garbage();
            else if (dice < 98)
                next = flood();
            else
                next = loneLineEnds(next);
        }
        return sent_;
    }

    std::atomic<int> framesSent {0};

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    void send(const QByteArray& bytes)
    {
        if (!sensor_.send(bytes, 5000))
            sent_.failed = true;
    }
    void sendFrame(const QByteArray& bytes)
    {
        send(bytes);
        countFrame();
    }
    void countFrame()
    {
        ++sent_.frames;
        framesSent.store(sent_.frames);
    }
    // What follows a frame or a fault sent without a line end: either a line
    // end or a quiet pause, which both end its take.
    Clock::time_point endTake()
    {
        if (pick(0, 1) == 0) {
            send(lineEnd());
            return Clock::now();
        }
        return quietPause();
    }
    Clock::time_point quietPause()
    {
        std::this_thread::sleep_for(milliseconds(kQuietPauseMs + pick(0, 30)));
        return Clock::now();
    }

    QByteArray lineEnd()
    {
        static const QByteArray kEnds[] = {"\r\n", "\n", "\r"};
        return kEnds[pick(0, 2)];
    }
    QByteArray blanks() { return QByteArray(" \t  ").left(pick(1, 4)); }
    QByteArray maybeBlankWrapped(QByteArray frame)
    {
        if (pick(0, 9) > 0)
            return frame;
        ++sent_.blankWrapped;
        return blanks() + frame + blanks();
    }

    Clock::time_point lineEndedFrame(Clock::time_point due)
    {
        std::this_thread::sleep_until(due);
        sendFrame(maybeBlankWrapped(frameOf(sent_.frames)) + lineEnd());
        ++sent_.lineEnded;
        // A late start does not make the next ones come in a burst.
        return std::max(due + milliseconds(kLineEndedEveryMs), Clock::now());
    }

    Clock::time_point bareFrame()
    {
        sendFrame(maybeBlankWrapped(frameOf(sent_.frames)));
        ++sent_.bare;
        return quietPause();
    }

    // As a USB adapter hands a frame over: in pieces a few ms apart.
    Clock::time_point splitFrame()
    {
        const QByteArray frame = frameOf(sent_.frames);
        std::vector<int> cuts {0, int(frame.size())};
        for (int n = pick(1, 3); n > 0; --n)
            cuts.push_back(pick(1, int(frame.size()) - 1));
        std::sort(cuts.begin(), cuts.end());
        for (size_t k = 0; k + 1 < cuts.size(); ++k) {
            if (k > 0)
                std::this_thread::sleep_for(milliseconds(pick(1, 8)));
            send(frame.mid(cuts[k], cuts[k + 1] - cuts[k]));
        }
        countFrame();
        ++sent_.split;
        return endTake();
    }

    // Line noise: chunks of any bytes but blanks and line ends, never 15
    // long, so that no chunk can pass for a frame. It ends with a line end
    // or a quiet pause, as garbage must to stay out of the next frame's take.
    Clock::time_point garbage()
    {
        QByteArray burst;
        for (int chunks = pick(1, 4); chunks > 0; --chunks) {
            int length = pick(1, 60);
            if (length == kFrameLength)
                ++length;
            for (int k = 0; k < length; ++k) {
                char c;
                do
                    c = char(pick(0, 255));
                while (c == '\r' || c == '\n' || c == ' ' || c == '\t');
                burst += c;
            }
            if (chunks > 1)
                burst += lineEnd();
        }
        send(burst);
        ++sent_.garbageBursts;
        return endTake();
    }

    // More than the take bound without a pause: dropped whole.
    Clock::time_point flood()
    {
        const int length = pick(4097, 20000);
        QByteArray digits;
        for (int k = 0; k < length; ++k)
            digits += char('0' + pick(0, 9));
        for (int at = 0; at < length; at += 1024)
            send(digits.mid(at, 1024));
        ++sent_.floods;
        sent_.longestFlood = std::max(sent_.longestFlood, length);
        return endTake();
    }

    Clock::time_point loneLineEnds(Clock::time_point due)
    {
        std::this_thread::sleep_until(due);
        QByteArray ends;
        for (int n = pick(1, 3); n > 0; --n)
            ends += pick(0, 3) == 0 ? blanks() + lineEnd() : lineEnd();
        send(ends);
        ++sent_.loneLineEnds;
        return std::max(due + milliseconds(kLineEndedEveryMs), Clock::now());
    }

    SimulatedSensor& sensor_;
    std::mt19937 rng_;
    Sent sent_;
};

// Matches the shown lines to the frames sent, in order.
class Matcher {
public:
    void shown(const QString& line)
    {
        for (int j = next_; j < next_ + kMatchWindow; ++j) {
            if (display(j) == line) {
                lost_ += j - next_;
                next_ = j + 1;
                ++matched_;
                return;
            }
        }
        if (next_ > 0 && display(next_ - 1) == line)
            ++duplicated_;
        else
            ++unexpected_;
    }
    int matched() const { return matched_; }
    // Frames sent after the last one shown.
    int pending(int sent) const { return std::max(0, sent - next_); }
    int lostOf(int sent) const { return lost_ + pending(sent); }
    int duplicated() const { return duplicated_; }
    int unexpected() const { return unexpected_; }

private:
    const QString& display(int i)
    {
        auto it = cache_.find(i % kCycle);
        if (it == cache_.end())
            it = cache_.insert(i % kCycle, displayOf(i));
        return *it;
    }

    QHash<int, QString> cache_;
    int next_ = 0;
    int matched_ = 0;
    int lost_ = 0;
    int duplicated_ = 0;
    int unexpected_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 180;
    const unsigned seed = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10))
                                   : unsigned(Clock::now().time_since_epoch().count());

    QSet<QString> displays;
    for (int i = 0; i < kCycle; ++i)
        displays.insert(displayOf(i));
    if (displays.size() != kCycle || displays.contains(QString())) {
        std::fprintf(stderr, "soak: the frames of a cycle do not all show differently\n");
        return 2;
    }

    std::printf("soak: %d s, seed %u, quiet gap %d ms, program %s\n", seconds, seed, kGapMs, ZELVITOR_BINARY);
    std::fflush(stdout);

    SimulatedSensor sensor;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C")); // decimal sign "."
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ZELVITOR_BINARY),
                  {QStringLiteral("--console"), QStringLiteral("--gap"), QString::number(kGapMs),
                   QStringLiteral("--port"), sensor.devicePath()});
    QByteArray errors;
    if (!testsupport::waitUntilReading(program, errors, 10000)) {
        std::fprintf(stderr, "soak: the program did not start reading:\n%s", errors.constData());
        return 2;
    }
    std::this_thread::sleep_for(milliseconds(200));

    const qint64 pid = program.processId();
    const long startKiB = residentKiB(pid);
    const int warmUpSeconds = std::min(10, seconds / 2);
    long warmKiB = -1;
    long highestKiB = startKiB;

    Sender sender(sensor, seed);
    const Clock::time_point began = Clock::now();
    const Clock::time_point until = began + std::chrono::seconds(seconds);
    Sent sent;
    std::thread sending([&] { sent = sender.run(until); });

    Matcher matcher;
    QByteArray out;
    const auto readLines = [&] {
        out += program.readAllStandardOutput();
        qsizetype end;
        while ((end = out.indexOf('\n')) >= 0) {
            matcher.shown(QString::fromUtf8(out.left(end)));
            out.remove(0, end + 1);
        }
        errors += program.readAllStandardError();
    };

    Clock::time_point nextSample = began + std::chrono::seconds(1);
    int lastReport = 0;
    bool ended = false;
    while (Clock::now() < until + milliseconds(500) && !ended) {
        program.waitForReadyRead(20);
        readLines();
        ended = program.state() == QProcess::NotRunning;
        if (Clock::now() >= nextSample) {
            const long kib = residentKiB(pid);
            highestKiB = std::max(highestKiB, kib);
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count();
            if (warmKiB < 0 && elapsed >= warmUpSeconds)
                warmKiB = kib;
            if (elapsed / 30 > lastReport) {
                lastReport = int(elapsed / 30);
                std::printf("  %3lld s: %d frames sent, %d shown, VmRSS %ld kB\n", static_cast<long long>(elapsed),
                            sender.framesSent.load(), matcher.matched(), kib);
                std::fflush(stdout);
            }
            nextSample += std::chrono::seconds(1);
        }
    }
    sending.join();

    // The last take may still be waiting for its quiet gap.
    const Clock::time_point settle = Clock::now() + std::chrono::seconds(2);
    while (matcher.pending(sent.frames) > 0 && Clock::now() < settle && program.state() != QProcess::NotRunning) {
        program.waitForReadyRead(20);
        readLines();
    }
    readLines();
    const long endKiB = residentKiB(pid);
    const double duration = std::chrono::duration<double>(Clock::now() - began).count();

    // Ended gently, it removes its port lock.
    program.terminate();
    const bool exited = program.waitForFinished(5000);
    readLines();
    const bool cleanExit = !ended && exited && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;

    const int lost = matcher.lostOf(sent.frames);
    // Resident memory may wobble with the allocator; growth is more than that.
    const long allowedKiB = std::max(1024L, warmKiB / 50);
    const bool grew = warmKiB < 0 || endKiB < 0 || endKiB > warmKiB + allowedKiB;

    std::printf("duration         %.1f s\n", duration);
    std::printf("frames sent      %d (line-ended %d, bare %d, split into pieces %d; blanks around %d)\n", sent.frames,
                sent.lineEnded, sent.bare, sent.split, sent.blankWrapped);
    std::printf("faults sent      garbage bursts %d, floods %d (longest %d chars), lone line ends %d\n",
                sent.garbageBursts, sent.floods, sent.longestFlood, sent.loneLineEnds);
    std::printf("frames shown     %d\n", matcher.matched());
    std::printf("frames lost      %d\n", lost);
    std::printf("shown twice      %d\n", matcher.duplicated());
    std::printf("unexpected lines %d\n", matcher.unexpected());
    std::printf("VmRSS            start %ld kB, after %d s %ld kB, highest %ld kB, end %ld kB (allowed growth %ld kB)\n",
                startKiB, warmUpSeconds, warmKiB, highestKiB, endKiB, allowedKiB);
    const QByteArray stderrRest = errors.mid(errors.indexOf('\n') + 1).trimmed();
    if (!stderrRest.isEmpty())
        std::printf("program stderr   %s\n", stderrRest.constData());

    bool ok = true;
    const auto failure = [&](const char* why) {
        std::printf("FAILED: %s\n", why);
        ok = false;
    };
    if (sent.failed)
        failure("the sensor could not send");
    if (lost > 0)
        failure("frames were lost");
    if (matcher.duplicated() > 0)
        failure("frames were shown twice");
    if (matcher.unexpected() > 0)
        failure("lines were shown that no frame explains");
    if (grew)
        failure("resident memory grew after the warm-up");
    if (!cleanExit)
        failure("the program did not run to the end and exit cleanly");
    if (ok)
        std::printf("ok\n");
    return ok ? 0 : 1;
}
