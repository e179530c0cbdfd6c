#pragma once

#include <windows.h>

#include <cstdint>

#include "runtime/SelfDeletingObject.h"
#include "runtime/Zombie.h"

namespace OrbRT
{

// Base of every message posted through a message queue. Once posted, a message
// belongs to the queue until its last delivery completes; the queue then buries
// it (or parks it in its zombie list when it is not dead yet).
class CAbstractQueueableMessage : public CSelfDeletingObject, public IZombie
{
public:
    explicit CAbstractQueueableMessage(uint32_t code) noexcept;

    // A message can always be destroyed.
    BOOL Bury(BOOL poll) noexcept override;
    BOOL IsDead() noexcept override;

    uint32_t GetCodeValue() const noexcept { return m_code; }

    // Both return the new number of deliveries that are posted and not yet completed.
    LONG AddPendingDelivery() noexcept;
    LONG CompletePendingDelivery() noexcept;

private:
    volatile LONG m_pendingDeliveries = 0;
    uint32_t m_code;
};

}  // namespace OrbRT
