#pragma once

#include "runtime/CriticalSection.h"

#include <windows.h>

namespace OrbRT
{

// Base of every run-time binding of another library: resolves the library's
// path by one of the search rules of ResolveLibraryPath, loads it, lets the
// derived class look up its functions and unloads it again. Load and Unload may
// be called from different threads; LoadLibraryW and FreeLibrary run without
// the lock held. Owners unload before destruction.
class CDllWrapperEx
{
public:
    CDllWrapperEx() noexcept;
    virtual ~CDllWrapperEx() = default;
    CDllWrapperEx(const CDllWrapperEx&) = delete;
    CDllWrapperEx& operator=(const CDllWrapperEx&) = delete;

    // After any failure no library is loaded and no function bound; when the
    // library itself could not be loaded the last error is that of LoadLibraryW.
    [[nodiscard]] BOOL Load(const wchar_t* name, DWORD rule, HMODULE module) noexcept;
    // Fails when nothing is loaded; otherwise the result of FreeLibrary.
    [[nodiscard]] BOOL Unload() noexcept;

protected:
    // Looks up every function of the derived class; succeeds only when all were found.
    virtual BOOL BindFunctions(HMODULE module) noexcept = 0;
    // Forgets every looked-up function.
    virtual void UnbindFunctions() noexcept = 0;

private:
    CCriticalSection m_cs;
    BOOL m_loading = FALSE;
    HMODULE m_module = nullptr;
};

}  // namespace OrbRT
