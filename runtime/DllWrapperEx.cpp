/*
 * Loads a library between two short locked steps: the first claims the load through m_loading, the
 * second binds the functions and publishes m_module. Unload clears the bindings and the module
 * under the lock before it frees the library.
 */
#include "runtime/DllWrapperEx.h"

#include "runtime/AutoLock.h"
#include "runtime/SystemFunctions.h"
#include "runtime/UnicodeString.h"

namespace OrbRT
{

CDllWrapperEx::CDllWrapperEx() noexcept : m_cs("CDllWrapperEx::m_cs")
{
}

BOOL CDllWrapperEx::Load(const wchar_t* name, DWORD rule, HMODULE module) noexcept
{
    if (name == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        CAutoLock lock;
        // m_loading turns away a second Load while the first is between its locked steps, where
        // m_module is still null.
        if (!lock.Acquire(&m_cs) || m_module != nullptr || m_loading)
            return FALSE;
        m_loading = TRUE;
    }

    CUnicodeString path;
    HMODULE loaded = nullptr;
    if (ResolveLibraryPath(rule, name, &path, module))
        loaded = LoadLibraryW(path.GetString());
    // Saved at once, since the locking below may change the thread's last error.
    const DWORD loadError = GetLastError();

    BOOL bound = FALSE;
    {
        CAutoLock lock;
        const BOOL locked = lock.Acquire(&m_cs);
        m_loading = FALSE;
        if (locked && loaded != nullptr)
        {
            bound = BindFunctions(loaded);
            if (bound)
                m_module = loaded;
            else
                UnbindFunctions();
        }
    }
    if (bound)
        return TRUE;
    if (loaded != nullptr)
    {
        // Kept across FreeLibrary, which may overwrite the error left by the failed bind.
        const DWORD bindError = GetLastError();
        FreeLibrary(loaded);
        SetLastError(bindError);
    }
    else
    {
        SetLastError(loadError);
    }
    return FALSE;
}

BOOL CDllWrapperEx::Unload() noexcept
{
    HMODULE module = nullptr;
    {
        CAutoLock lock;
        if (!lock.Acquire(&m_cs) || m_module == nullptr)
            return FALSE;
        UnbindFunctions();
        module = m_module;
        m_module = nullptr;
    }
    return FreeLibrary(module);
}

}  // namespace OrbRT
