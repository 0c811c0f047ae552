#include "reading.h"

#include "decoder.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonArray>

#include <cstdlib>

namespace zelvitor {

QString plainNumber(Currency value)
{
    const std::int64_t units = value.tenThousandths();
    // The magnitude as unsigned, so that the most negative count has one too.
    const std::uint64_t magnitude = units < 0 ? 0 - std::uint64_t(units) : std::uint64_t(units);
    const std::uint64_t scale = std::uint64_t(Currency::kScale);
    return QStringLiteral("%1%2.%3")
        .arg(units < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / scale)
        .arg(magnitude % scale, 4, 10, QChar(u'0'));
}

QString isoTimeWithOffset(qint64 utcMs, int offsetSeconds)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::OffsetFromUTC, offsetSeconds);
    const int minutes = std::abs(offsetSeconds) / 60;
    return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
        + QStringLiteral("%1%2:%3")
              .arg(QChar(offsetSeconds < 0 ? u'-' : u'+'))
              .arg(minutes / 60, 2, 10, QChar(u'0'))
              .arg(minutes % 60, 2, 10, QChar(u'0'));
}

QString localIsoTime(qint64 utcMs)
{
    return isoTimeWithOffset(utcMs, QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc());
}

QByteArray readingJson(const Reading& reading)
{
    // Built by hand so that the number keeps its exact four decimals and the
    // fields their order; Qt escapes each string.
    const auto quoted = [](const QString& text) {
        const QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);
    };
    return "{\"temperature\": " + plainNumber(reading.value).toLatin1() + ", \"display\": " + quoted(reading.display)
        + ", \"time\": " + quoted(localIsoTime(reading.timeUtcMs)) + ", \"frame\": " + quoted(reading.take) + '}';
}

bool isStrictFrame(QStringView take)
{
    if (take.size() != kFrameLength)
        return false;
    for (QChar c : take)
        if (c < u'0' || c > u'9')
            return false;
    for (qsizetype group = 0; group < 4; ++group)
        if (take.mid(group * 3, 3).toInt() > 255)
            return false;
    return true;
}

} // namespace zelvitor
