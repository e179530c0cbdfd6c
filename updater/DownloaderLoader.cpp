/*
 * Fills a table of function pointers from the downloader library and names its job states and
 * error contexts for display. Bind finds the updater's module and loads the library from beside
 * it; BindFunctions and UnbindFunctions set and reset the pointers. The name functions are
 * independent of any binding.
 */
#include "updater/DownloaderLoader.h"

#include "runtime/SystemFunctions.h"

#include <cwchar>

namespace ZelUpdater
{
namespace
{

using GenericFunction = void (*)();

// Writes entry even when the lookup fails, so a missing function leaves a null pointer and not an
// old one.
template <class T>
BOOL LookUp(HMODULE module, const char* name, T& entry) noexcept
{
    entry = reinterpret_cast<T>(reinterpret_cast<GenericFunction>(GetProcAddress(module, name)));
    return entry != nullptr;
}

// The position is the state's numeric value, so the order must not change: 4 gives "Error", and 9
// is past the end.
constexpr const wchar_t* kJobStateNames[] = {L"Queued",          L"Connecting",  L"Transferring",
                                             L"Suspended",       L"Error",       L"Transient Error",
                                             L"Transferred",     L"Acknowledged", L"Canceled"};
constexpr const wchar_t* kErrorContextNames[] = {L"None",
                                                 L"Unknown",
                                                 L"GeneralQueueManager",
                                                 L"QueueManagerNotification",
                                                 L"LocalFile",
                                                 L"RemoteFile",
                                                 L"GeneralTransport",
                                                 L"RemoteApplication"};

// The result may point into scratch, so it must not outlive the caller's buffer. Values print as
// signed: 0xFFFFFFFF becomes "Unknown(-1)", and even the longest number fits into 32 characters.
template <size_t Count>
const wchar_t* NameOf(const wchar_t* const (&names)[Count], DWORD value, wchar_t (&scratch)[32]) noexcept
{
    if (value < Count)
        return names[value];
    swprintf(scratch, 32, L"Unknown(%d)", static_cast<int>(value));
    return scratch;
}

}  // namespace

BOOL CDownloaderLoader::Bind(const wchar_t* updaterModuleName) noexcept
{
    // Takes no reference and loads nothing: the module must already be in the process.
    HMODULE updater = GetModuleHandleW(updaterModuleName);
    if (updater == nullptr)
        return FALSE;
    return Load(DOWNLOADER_DLL_NAME, OrbRT::kSearchModuleDirectory, updater);
}

BOOL CDownloaderLoader::BindFunctions(HMODULE module) noexcept
{
    // Every entry is looked up, so that a missing one leaves no doubt which.
    BOOL all = LookUp(module, "DlStart", m_start);
    // The operator &= does not short-circuit as && would, so the remaining lookups still run after
    // a miss.
    all &= LookUp(module, "DlStartEx", m_startEx);
    all &= LookUp(module, "DlStartBundle", m_startBundle);
    all &= LookUp(module, "DlComplete", m_complete);
    all &= LookUp(module, "DlCompleteBundle", m_completeBundle);
    all &= LookUp(module, "DlCancel", m_cancel);
    all &= LookUp(module, "DlUpdateJobProxy", m_updateJobProxy);
    all &= LookUp(module, "DlGetState", m_getState);
    all &= LookUp(module, "DlGetProgress", m_getProgress);
    all &= LookUp(module, "DlGetError", m_getError);
    all &= LookUp(module, "DlFreeMemory", m_freeMemory);
    // Set after the last lookup, so that no later call replaces the error code.
    if (!all)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return all;
}

// A pointer added to BindFunctions must be reset here too, or it would still pass the callers'
// null test after unbinding.
void CDownloaderLoader::UnbindFunctions() noexcept
{
    m_start = nullptr;
    m_startEx = nullptr;
    m_startBundle = nullptr;
    m_complete = nullptr;
    m_completeBundle = nullptr;
    m_cancel = nullptr;
    m_updateJobProxy = nullptr;
    m_getState = nullptr;
    m_getProgress = nullptr;
    m_getError = nullptr;
    m_freeMemory = nullptr;
}

const wchar_t* JobStateName(DWORD state, wchar_t (&scratch)[32]) noexcept
{
    return NameOf(kJobStateNames, state, scratch);
}

const wchar_t* ErrorContextName(DWORD context, wchar_t (&scratch)[32]) noexcept
{
    return NameOf(kErrorContextNames, context, scratch);
}

}  // namespace ZelUpdater
