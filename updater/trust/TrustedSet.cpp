/*
 * Membership is decided on owned byte copies, so a caller may free its encoding after Add; a
 * duplicate is simply stored again.
 */
#include "updater/trust/TrustedSet.h"

#include <cstring>

namespace ZelUpdater
{

BOOL CTrustedSet::Add(const BYTE* encoding, DWORD size) noexcept
{
    if (encoding == nullptr || size == 0)
        return FALSE;
    auto* node = OrbRT::TLinkedList<OrbRT::CBuffer>::NewNode();
    if (node == nullptr)
        return FALSE;
    if (!node->m_payload.Allocate(size))
    {
        // The node has not joined the list yet, so it must be freed here.
        OrbRT::TLinkedList<OrbRT::CBuffer>::DeleteNode(node);
        return FALSE;
    }
    memcpy(node->m_payload.GetData(), encoding, size);
    return m_certificates.PushBack(node);
}

bool CTrustedSet::Contains(const BYTE* encoding, DWORD size) const noexcept
{
    if (encoding == nullptr)
        return false;
    for (auto* node = m_certificates.GetFirst(); node != nullptr; node = m_certificates.GetNext(node))
    {
        // Equal sizes are required first, which keeps memcmp within both buffers.
        if (node->m_payload.GetSize() == size && memcmp(node->m_payload.GetData(), encoding, size) == 0)
            return true;
    }
    return false;
}

}  // namespace ZelUpdater
