// The history through the real program: in console mode with --log and
// --http, /history has what the log held before the start and the readings
// since, each once, and again after a restart.
#include "logreader.h"
#include "programrun.h"
#include "qt_printers.h"
#include "readingtext.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace zelvitor;
using testsupport::ConsoleRun;

namespace {

const QString kBinary = QStringLiteral(ZELVITOR_BINARY);
const QByteArray kFrame = "200000100000001";

// The readings of a log or of a CSV from /history, in order.
std::vector<LogPoint> readingsIn(const QByteArray& csv)
{
    std::vector<LogPoint> points;
    for (const QByteArray& line : csv.split('\n')) {
        const LogRow row = parseLogRow(line);
        EXPECT_NE(row.kind, LogRow::Bad) << line.constData();
        if (row.kind == LogRow::Reading)
            points.push_back(row.point);
    }
    return points;
}

class HistoryProgram : public testing::Test {
protected:
    // Starts the program on its sensor with the log and HTTP on a free port.
    void start(ConsoleRun& run)
    {
        ASSERT_NO_FATAL_FAILURE(
            run.startReading({QStringLiteral("--log"), log, QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")}));
        static const QRegularExpression url(QStringLiteral("live page at http://127.0.0.1:(\\d+)/"));
        const QRegularExpressionMatch m = url.match(run.errors());
        ASSERT_TRUE(m.hasMatch()) << run.errors().toStdString();
        port = quint16(m.captured(1).toUInt());
    }
    // The body of GET `target` (HTTP/1.0: the answer ends with the connection).
    QByteArray get(const QByteArray& target)
    {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(client.waitForConnected(5000));
        client.write("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray answer;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            answer += client.readAll();
            return client.state() == QAbstractSocket::UnconnectedState;
        }, 10000)) << target.constData();
        answer += client.readAll();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.left(500).constData();
        return answer.mid(answer.indexOf("\r\n\r\n") + 4);
    }
    // Sends `n` frames and waits until the program has printed them.
    void read(ConsoleRun& run, int n)
    {
        const qsizetype before = run.lines().size();
        ASSERT_TRUE(run.sensor.send((kFrame + "\n").repeated(n)));
        ASSERT_TRUE(run.waitForLines(before + n)) << run.errors().toStdString();
    }
    // Waits until /history counts `n` readings; then its CSV and the log
    // hold the same readings.
    void expectTheLogsReadings(qint64 n)
    {
        qint64 count = -1;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            count = QJsonDocument::fromJson(get("/history?from=0")).object()[u"count"].toInteger();
            return count == n;
        }, 10000)) << count << " readings, not " << n;
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const std::vector<LogPoint> logged = readingsIn(f.readAll());
        ASSERT_EQ(qint64(logged.size()), n);
        const std::vector<LogPoint> served = readingsIn(get("/history?from=0&format=csv"));
        EXPECT_TRUE(served == logged) << served.size() << " readings served";
    }

    QTemporaryDir dir;
    QString log = dir.filePath(QStringLiteral("readings.csv"));
    quint16 port = 0;
};

TEST_F(HistoryProgram, ServesTheLogsEarlierRowsAndTheNewOnesAcrossARestart)
{
    // Yesterday's readings, as an earlier run logged them.
    {
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray rows = QByteArray(kCsvHeader) + '\n';
        const qint64 yesterday = QDateTime::currentMSecsSinceEpoch() - 24 * 3600 * 1000;
        for (int i = 0; i < 100; ++i)
            rows += csvRow(yesterday + i * 1000, Currency::fromTenThousandths(190000 + i * 10));
        f.write(rows);
    }
    {
        ConsoleRun run {kBinary};
        ASSERT_NO_FATAL_FAILURE(start(run));
        ASSERT_NO_FATAL_FAILURE(read(run, 3));
        ASSERT_NO_FATAL_FAILURE(expectTheLogsReadings(103));
        // The chart's view: the old curve, a gap of a day, the new readings.
        const QJsonObject o = QJsonDocument::fromJson(get("/history?span=7d")).object();
        const QJsonArray points = o[u"points"].toArray();
        ASSERT_EQ(points.size(), 104);
        EXPECT_TRUE(points[100][1].isNull());
        EXPECT_EQ(points[103][1].toDouble(), 38.2979);
        EXPECT_EQ(o[u"min"][u"celsius"].toDouble(), 19);
    }
    // Again, with what the first run logged.
    ConsoleRun run {kBinary};
    ASSERT_NO_FATAL_FAILURE(start(run));
    ASSERT_NO_FATAL_FAILURE(read(run, 2));
    ASSERT_NO_FATAL_FAILURE(expectTheLogsReadings(105));
}

} // namespace
