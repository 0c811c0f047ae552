#include "mqttqueue.h"

#include <mosquitto.h>

#include <algorithm>
#include <utility>

namespace zelvitor {

qint64 ReconnectBackoff::failed(qint64 nowMs)
{
    if (connectedSince_ >= 0 && nowMs - connectedSince_ >= kSteadyMs)
        failures_ = 0;
    connectedSince_ = -1;
    // Doubling from 1 s passes 60 s at the seventh failure; the shift stays small.
    const qint64 delay = std::min(kFirstDelayMs << std::min(failures_, 16), kLongestDelayMs);
    if (failures_ < 16)
        ++failures_;
    return delay;
}

void ReconnectBackoff::connected(qint64 nowMs)
{
    connectedSince_ = nowMs;
}

Outbox::Outbox(qsizetype bound)
    : bound_(std::max<qsizetype>(bound, 1))
{
}

bool Outbox::push(QByteArray payload)
{
    bool dropped = false;
    if (size() >= bound_) {
        waiting_.pop_front();
        ++dropped_;
        dropped = true;
    }
    waiting_.push_back(std::move(payload));
    return dropped;
}

qint64 Outbox::takeDropped()
{
    return std::exchange(dropped_, 0);
}

Handover publishHandover(int rc)
{
    switch (rc) {
    case MOSQ_ERR_SUCCESS:
        return Handover::Taken;
    case MOSQ_ERR_NOMEM:
        // Mostly refused before the message is queued; a retry risks a
        // duplicate only when memory ran out after that.
        return Handover::TryAgain;
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_NOT_SUPPORTED:
    case MOSQ_ERR_QOS_NOT_SUPPORTED:
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_OVERSIZE_PACKET:
    case MOSQ_ERR_DUPLICATE_PROPERTY:
        return Handover::Refused;
    default:
        // No connection, connection lost, a failed write: all come after the
        // message was queued for the next connect.
        return Handover::TakenNoLink;
    }
}

} // namespace zelvitor
