#include "runtime/CriticalSection.h"

namespace OrbRT
{
namespace
{

constexpr DWORD kSpinCount = 4000;

enum class ESectionCall
{
    Initialize,
    Enter,
    Leave,
};

// The one place where the section's system calls run; under MSVC a structured
// exception raised inside them (low memory, a corrupted section) becomes a
// failure. mingw has no __try, so there the calls run unguarded.
BOOL CallGuarded(ESectionCall call, CRITICAL_SECTION* section) noexcept
{
#ifdef _MSC_VER
    __try
    {
#endif
        switch (call)
        {
        case ESectionCall::Initialize:
            return InitializeCriticalSectionAndSpinCount(section, kSpinCount);
        case ESectionCall::Enter:
            EnterCriticalSection(section);
            return TRUE;
        case ESectionCall::Leave:
            LeaveCriticalSection(section);
            return TRUE;
        }
        return FALSE;
#ifdef _MSC_VER
    }
    __except (EXCEPTION_EXECUTE_HANDLER)
    {
        return FALSE;
    }
#endif
}

}  // namespace

CCriticalSection::CCriticalSection(const char* /*name*/) noexcept
    : m_marker{'C', 'r', 't', 'S', 'B', 'o', 'd', 'y'}
{
    // Initialize marks the section broken itself when it fails; the owner
    // learns of it from the first Enter.
    static_cast<void>(Initialize());
}

CCriticalSection::~CCriticalSection()
{
    const DWORD lastError = GetLastError();
    if (InterlockedCompareExchange(&m_initialized, 0, 1) == 1)
    {
        InterlockedExchange(&m_broken, 1);
        DeleteCriticalSection(&m_section);
    }
    SetLastError(lastError);
}

BOOL CCriticalSection::Initialize() noexcept
{
    if (InterlockedCompareExchange(&m_initialized, 1, 0) == 1)
        return TRUE;
    InterlockedExchange(&m_broken, 0);
    if (!CallGuarded(ESectionCall::Initialize, &m_section))
    {
        // Not initialised: the destructor must not delete it, and a later
        // Initialize may try again.
        InterlockedExchange(&m_broken, 1);
        InterlockedExchange(&m_initialized, 0);
        return FALSE;
    }
    return TRUE;
}

BOOL CCriticalSection::Enter() noexcept
{
    if (InterlockedCompareExchange(&m_broken, 0, 0) != 0)
        return FALSE;
    if (!CallGuarded(ESectionCall::Enter, &m_section))
    {
        InterlockedExchange(&m_broken, 1);
        return FALSE;
    }
    return TRUE;
}

BOOL CCriticalSection::Leave() noexcept
{
    if (!CallGuarded(ESectionCall::Leave, &m_section))
    {
        InterlockedExchange(&m_broken, 1);
        return FALSE;
    }
    return TRUE;
}

}  // namespace OrbRT
