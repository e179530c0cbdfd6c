#pragma once

#include "downloader/include/Downloader.h"

#include "runtime/DllWrapperEx.h"

#include <windows.h>

namespace ZelUpdater
{

// The run-time binding of Downloader.dll, loaded from the directory of the
// updater's own module. Every call site tests its entry before calling: an
// entry is null while nothing is bound.
class CDownloaderLoader : public OrbRT::CDllWrapperEx
{
public:
    // updaterModuleName names the loaded module beside which the library lies.
    [[nodiscard]] BOOL Bind(const wchar_t* updaterModuleName) noexcept;
    [[nodiscard]] BOOL Unbind() noexcept { return Unload(); }

    PFN_DlStart m_start = nullptr;
    PFN_DlStartEx m_startEx = nullptr;
    PFN_DlStartBundle m_startBundle = nullptr;
    PFN_DlComplete m_complete = nullptr;
    PFN_DlCompleteBundle m_completeBundle = nullptr;
    PFN_DlCancel m_cancel = nullptr;
    PFN_DlUpdateJobProxy m_updateJobProxy = nullptr;
    PFN_DlGetState m_getState = nullptr;
    PFN_DlGetProgress m_getProgress = nullptr;
    PFN_DlGetError m_getError = nullptr;
    PFN_DlFreeMemory m_freeMemory = nullptr;

protected:
    BOOL BindFunctions(HMODULE module) noexcept override;
    void UnbindFunctions() noexcept override;
};

// The names under which job states and error contexts appear in the trace;
// unknown values give "Unknown(n)".
const wchar_t* JobStateName(DWORD state, wchar_t (&scratch)[32]) noexcept;
const wchar_t* ErrorContextName(DWORD context, wchar_t (&scratch)[32]) noexcept;

}  // namespace ZelUpdater
