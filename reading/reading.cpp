#include "reading.h"

#include "decoder.h"
#include "readingtext.h"

namespace zelvitor {

struct Reading::Texts {
    // The facts the forms were made of.
    bool made = false;
    qint64 timeUtcMs = 0;
    Currency value;
    std::optional<Currency> uncorrected;
    TemperatureUnit unit = TemperatureUnit::Celsius;
    QString display;
    QString take;
    ReadingState state = ReadingState::Ok;

    bool sameFacts(const Reading& r) const
    {
        return timeUtcMs == r.timeUtcMs && value == r.value && uncorrected == r.uncorrected && unit == r.unit
            && state == r.state && display == r.display && take == r.take;
    }

    QByteArray number;
    QByteArray rawNumber;
    QByteArray shownNumber;
    QByteArray isoTime;
    QByteArray json;
    QByteArray csvRow;
};

Reading::Reading()
    : texts_(std::make_shared<Texts>())
{
}

Reading::Texts& Reading::texts() const
{
    if (!texts_ || (texts_->made && !texts_->sameFacts(*this)))
        texts_ = std::make_shared<Texts>();
    if (!texts_->made) {
        texts_->made = true;
        texts_->timeUtcMs = timeUtcMs;
        texts_->value = value;
        texts_->uncorrected = uncorrected;
        texts_->unit = unit;
        texts_->display = display;
        texts_->take = take;
        texts_->state = state;
    }
    return *texts_;
}

const QByteArray& Reading::number() const
{
    Texts& t = texts();
    if (t.number.isNull())
        t.number = plainNumber(value);
    return t.number;
}

Currency Reading::shown() const
{
    return fromCelsius(value, unit).value_or(value);
}

const QByteArray& Reading::rawNumber() const
{
    Texts& t = texts();
    if (t.rawNumber.isNull())
        t.rawNumber = plainNumber(raw());
    return t.rawNumber;
}

const QByteArray& Reading::shownNumber() const
{
    Texts& t = texts();
    if (t.shownNumber.isNull())
        t.shownNumber = plainNumber(shown());
    return t.shownNumber;
}

const QByteArray& Reading::isoTime() const
{
    Texts& t = texts();
    if (t.isoTime.isNull())
        t.isoTime = localIsoTime(timeUtcMs);
    return t.isoTime;
}

const QByteArray& Reading::json() const
{
    Texts& t = texts();
    if (t.json.isNull())
        t.json = readingJson(*this);
    return t.json;
}

const QByteArray& Reading::csvRow() const
{
    Texts& t = texts();
    if (t.csvRow.isNull())
        t.csvRow = zelvitor::csvRow(*this);
    return t.csvRow;
}

std::optional<Reading> readingFromTake(const QString& take, qint64 timeUtcMs, const ReadingRules& rules)
{
    if (rules.strict && !isStrictFrame(take))
        return std::nullopt;
    const std::optional<Currency> raw = decodeReading(take);
    if (!raw)
        return std::nullopt;
    const std::optional<Currency> value = rules.calibration.apply(*raw);
    if (!value)
        return std::nullopt;
    const std::optional<Currency> shown = fromCelsius(*value, rules.unit);
    if (!shown)
        return std::nullopt;
    Reading r;
    r.timeUtcMs = timeUtcMs;
    r.value = *value;
    if (rules.calibration.isSet())
        r.uncorrected = *raw;
    r.unit = rules.unit;
    r.display = degreesText(*shown, rules.unit, rules.decimalSign);
    r.take = take;
    return r;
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
