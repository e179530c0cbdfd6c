#pragma once

#include <windows.h>

namespace OrbRT
{

// Base of the runtime's reference-counted objects. The count holds the
// references beyond the first: a new object starts at -1 (no holder yet), the
// first AddRef makes it 0, and the Release that takes it below 0 deletes the
// object. Members of other objects derive from it too; their count stays unused.
class CSelfDeletingObject
{
public:
    CSelfDeletingObject() noexcept = default;
    virtual ~CSelfDeletingObject() = default;
    CSelfDeletingObject(const CSelfDeletingObject&) = delete;
    CSelfDeletingObject& operator=(const CSelfDeletingObject&) = delete;

    // Both return the new count; Release keeps the thread's last error when it
    // destroys the object.
    LONG AddRef() noexcept;
    LONG Release() noexcept;

private:
    volatile LONG m_refCount = -1;
};

}  // namespace OrbRT
