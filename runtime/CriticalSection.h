#pragma once

#include <windows.h>

namespace OrbRT
{

// A recursive Windows critical section that never throws. A section that
// failed to initialise, or in which the system raised an exception, is marked
// broken, and every later Enter fails on every thread.
class CCriticalSection
{
public:
    // The name only documents the section at its declaration ("TQueue::m_cs").
    explicit CCriticalSection(const char* name) noexcept;
    ~CCriticalSection();
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    // Runs once; later calls succeed without doing anything.
    [[nodiscard]] BOOL Initialize() noexcept;
    [[nodiscard]] BOOL Enter() noexcept;
    [[nodiscard]] BOOL Leave() noexcept;

private:
    // Lets a memory dump find sections: "CrtSBody".
    char m_marker[8];
    CRITICAL_SECTION m_section;
    volatile LONG m_initialized = 0;
    volatile LONG m_broken = 1;
};

}  // namespace OrbRT
