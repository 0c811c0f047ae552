#include "statewords.h"

#include "readingtext.h"

#include <QCoreApplication>

namespace zelvitor {

namespace {

class StateWords {
    Q_DECLARE_TR_FUNCTIONS(StateWords)
public:
    static QString cause(const StateReason& reason, TemperatureUnit unit, const QString& decimalSign);
};

QString StateWords::cause(const StateReason& reason, TemperatureUnit unit, const QString& decimalSign)
{
    const QString value = reason.value ? degreesText(*reason.value, unit, decimalSign) : QString();
    switch (reason.cause) {
    case StateReason::Cause::Within:
        return tr("%1 is within the thresholds").arg(value);
    case StateReason::Cause::Past: {
        const bool critical = reason.state == ReadingState::Critical;
        if (reason.side > 0)
            return critical ? tr("%1 is above the critical threshold %2").arg(value, reason.range)
                            : tr("%1 is above the warning threshold %2").arg(value, reason.range);
        if (reason.side < 0)
            return critical ? tr("%1 is below the critical threshold %2").arg(value, reason.range)
                            : tr("%1 is below the warning threshold %2").arg(value, reason.range);
        return critical ? tr("%1 is within the critical range %2").arg(value, reason.range)
                        : tr("%1 is within the warning range %2").arg(value, reason.range);
    }
    case StateReason::Cause::NoReading:
        return tr("no reading since the port opened");
    case StateReason::Cause::Stale:
        return tr("no current reading: the last one is older than the freshness limit");
    case StateReason::Cause::NotPolled:
        return tr("the port is not read");
    }
    return {};
}

} // namespace

QString stateLabel(ReadingState state)
{
    return QString::fromLatin1(stateName(state)).toUpper();
}

QString stateCauseText(const StateReason& reason, TemperatureUnit unit, const QString& decimalSign)
{
    return StateWords::cause(reason, unit, decimalSign);
}

QString stateChangeText(const StateReason& reason, TemperatureUnit unit, const QString& decimalSign)
{
    return QCoreApplication::translate("StateWords", "%1 since %2: %3")
        .arg(QString::fromLatin1(stateName(reason.state)), localTimeText(reason.sinceUtcMs),
             stateCauseText(reason, unit, decimalSign));
}

std::optional<QString> calibrationDueText(const Calibration& calibration, QDate today)
{
    if (!calibration.isSet() || !calibration.due || *calibration.due >= today)
        return std::nullopt;
    return QCoreApplication::translate("StateWords",
                                       "the calibration from %1 was due on %2; it still applies: calibrate the "
                                       "sensor again and update it.")
        .arg(calibration.source, calibration.due->toString(Qt::ISODate));
}

} // namespace zelvitor
