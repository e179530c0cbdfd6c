#include "runtime/MessageEmitter.h"

namespace OrbRT
{

CMessageEmitter::CMessageEmitter(IMessageQueue* queue, uint64_t targetId) noexcept
    : m_queue(queue), m_targetId(targetId)
{
}

IMessageQueue* CMessageEmitter::GetQueue() noexcept
{
    return m_queue;
}

uint64_t CMessageEmitter::GetTargetId() noexcept
{
    return m_targetId;
}

BOOL CMessageEmitter::Post(CAbstractQueueableMessage* message, BOOL append) noexcept
{
    // Keeps the message alive even when the dispatch thread is done with it
    // before PostMessage returns.
    TRefPtr<CAbstractQueueableMessage> hold(message);
    if (m_queue == nullptr || m_targetId == 0)
        return FALSE;
    return m_queue->PostMessage(m_targetId, message, append);
}

}  // namespace OrbRT
