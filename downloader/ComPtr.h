#pragma once

#include <unknwn.h>

namespace Downloader
{

// Holds one reference to a COM object while non-null; every BITS object the
// library touches, but the shared manager, is released before the exported
// call returns.
template <class T>
class TComPtr
{
public:
    TComPtr() noexcept = default;
    ~TComPtr() { Reset(); }
    TComPtr(const TComPtr&) = delete;
    TComPtr& operator=(const TComPtr&) = delete;

    // Releases the held object and hands out the slot for an out-argument.
    T** Receive() noexcept
    {
        Reset();
        return &m_object;
    }
    void** ReceiveVoid() noexcept { return reinterpret_cast<void**>(Receive()); }

    void Reset() noexcept
    {
        T* old = m_object;
        m_object = nullptr;
        if (old != nullptr)
            old->Release();
    }

    // Hands the reference over to the caller.
    T* Detach() noexcept
    {
        T* object = m_object;
        m_object = nullptr;
        return object;
    }

    T* Get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

}  // namespace Downloader
