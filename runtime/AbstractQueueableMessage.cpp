/*
 * Supplies the default burial answers, under which a message is dead at once, and an atomic count
 * of its open deliveries.
 */
#include "runtime/AbstractQueueableMessage.h"

namespace OrbRT
{

CAbstractQueueableMessage::CAbstractQueueableMessage(uint32_t code) noexcept : m_code(code)
{
}

BOOL CAbstractQueueableMessage::Bury(BOOL /*poll*/) noexcept
{
    return TRUE;
}

BOOL CAbstractQueueableMessage::IsDead() noexcept
{
    return TRUE;
}

LONG CAbstractQueueableMessage::AddPendingDelivery() noexcept
{
    return InterlockedIncrement(&m_pendingDeliveries);
}

LONG CAbstractQueueableMessage::CompletePendingDelivery() noexcept
{
    // The caller that receives 0 has completed the last delivery.
    return InterlockedDecrement(&m_pendingDeliveries);
}

}  // namespace OrbRT
