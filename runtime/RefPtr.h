#pragma once

#include <utility>

namespace OrbRT
{

// Holds one reference to a CSelfDeletingObject-derived object while non-null.
// A freshly created object is handed to a TRefPtr straight away: its first
// AddRef is the one that the final Release balances.
template <class T>
class TRefPtr
{
public:
    TRefPtr() noexcept = default;
    explicit TRefPtr(T* object) noexcept { Assign(object); }
    TRefPtr(const TRefPtr& other) noexcept { Assign(other.m_object); }
    TRefPtr(TRefPtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    ~TRefPtr() { Reset(); }

    TRefPtr& operator=(const TRefPtr& other) noexcept
    {
        Assign(other.m_object);
        return *this;
    }
    TRefPtr& operator=(TRefPtr&& other) noexcept
    {
        TRefPtr moved(std::move(other));
        Swap(moved);
        return *this;
    }

    void Assign(T* object) noexcept
    {
        if (object == m_object)
            return;
        // Reference the new object before letting the old go: the old one may
        // be what keeps the new one alive.
        if (object != nullptr)
            object->AddRef();
        T* old = m_object;
        m_object = object;
        if (old != nullptr)
            old->Release();
    }

    void Reset() noexcept
    {
        T* old = m_object;
        m_object = nullptr;
        if (old != nullptr)
            old->Release();
    }

    void Swap(TRefPtr& other) noexcept { std::swap(m_object, other.m_object); }

    T* Get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    bool IsNull() const noexcept { return m_object == nullptr; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

}  // namespace OrbRT
