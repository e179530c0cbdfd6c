/*
 * Counts references with interlocked operations, so that a single Release sees the count fall from
 * 0 to -1 and destroys the object.
 */
#include "runtime/SelfDeletingObject.h"

namespace OrbRT
{

LONG CSelfDeletingObject::AddRef() noexcept
{
    return InterlockedIncrement(&m_refCount);
}

LONG CSelfDeletingObject::Release() noexcept
{
    const LONG count = InterlockedDecrement(&m_refCount);
    if (count < 0)
    {
        const DWORD lastError = GetLastError();
        delete this;
        SetLastError(lastError);
    }
    return count;
}

}  // namespace OrbRT
