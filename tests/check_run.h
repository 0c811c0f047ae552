// One run of the program as a monitoring check (--check) on a simulated
// sensor: what it printed, its status, how long it took. Needs
// ZELVITOR_BINARY defined.
#pragma once

#include "decoder.h"
#include "readingtext.h"
#include "simsensor.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <cmath>

namespace zelvitor::testsupport {

struct CheckResult {
    int status = -1; // -1: did not end in time, -2: crashed
    QString out;
    QString err;
    qint64 elapsedMs = 0;
};

// Runs `zelvitor --check ARGS`; the port is the sensor's unless ARGS give one.
// The test's event loop runs meanwhile, so that the sensor sends.
inline CheckResult runCheck(const SimulatedSensor& sensor, const QStringList& args, int waitMs = 15000)
{
    QStringList all {QStringLiteral("--check")};
    if (!args.contains(QStringLiteral("--port")))
        all << QStringLiteral("--port") << sensor.devicePath();
    all += args;
    QProcess program;
    QElapsedTimer clock;
    clock.start();
    program.start(QStringLiteral(ZELVITOR_BINARY), all);
    CheckResult result;
    if (!program.waitForStarted(5000))
        return result;
    (void)QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, waitMs);
    result.elapsedMs = clock.elapsed();
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished(5000);
    } else {
        result.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -2;
    }
    result.out = QString::fromUtf8(program.readAllStandardOutput());
    result.err = QString::fromUtf8(program.readAllStandardError());
    return result;
}

// The exact reading the sensor's frame for `celsius` carries, plus `offset`,
// as machine data writes it: "21.4923".
inline QString exactCelsius(double celsius, double offset = 0)
{
    if (std::isnan(celsius))
        return {};
    const std::optional<Currency> decoded = decodeReading(QString::fromLatin1(SimulatedSensor::frameFor(celsius)));
    if (!decoded)
        return {};
    return QString::fromLatin1(plainNumber(Currency::fromTenThousandths(
        decoded->tenThousandths() + std::llround(offset * Currency::kScale))));
}

} // namespace zelvitor::testsupport
