#pragma once

#include <windows.h>

#include <cstdint>

#include "runtime/MessageQueue.h"
#include "runtime/SelfDeletingObject.h"

namespace OrbRT
{

class IMessageEmitter
{
public:
    virtual IMessageQueue* GetQueue() noexcept = 0;
    virtual uint64_t GetTargetId() noexcept = 0;
    [[nodiscard]] virtual BOOL Post(CAbstractQueueableMessage* message, BOOL append) noexcept = 0;

protected:
    ~IMessageEmitter() = default;
};

// Posts to one fixed handler id of one queue. The queue outlives its emitters,
// so it is not counted.
class CMessageEmitter : public CSelfDeletingObject, public IMessageEmitter
{
public:
    CMessageEmitter(IMessageQueue* queue, uint64_t targetId) noexcept;

    IMessageQueue* GetQueue() noexcept override;
    uint64_t GetTargetId() noexcept override;
    [[nodiscard]] BOOL Post(CAbstractQueueableMessage* message, BOOL append) noexcept override;

private:
    IMessageQueue* m_queue;
    uint64_t m_targetId;
};

}  // namespace OrbRT
