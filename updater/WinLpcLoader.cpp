/*
 * Resolves the functions of a local-procedure-call library into a table, all or nothing.
 */
#include "updater/WinLpcLoader.h"

namespace ZelUpdater
{
namespace
{

// The position here is the index in m_entries. The @ suffix is the stdcall decoration, the
// argument size in bytes.
constexpr const char* kEntryNames[CWinLpcLoader::kEntryCount] = {
    "_WinNtLpcAlloc@4",
    "_WinNtLpcCloseInstance@12",
    "_WinNtLpcCreateNewInstance@12",
    "_WinNtLpcCreateServerPort@4",
    "_WinNtLpcFreeDll@0",
    "_WinNtLpcGetNextPacketID@4",
    "_WinNtLpcIsRunningAsService@0",
    "_WinNtLpcPostMessage2Client@24",
    "_WinNtLpcPostMessage2Server@16",
    "_WinNtLpcRegisterNewClient@8",
    "_WinNtLpcRegisterUpdate@4",
};

}  // namespace

BOOL CWinLpcLoader::BindFunctions(HMODULE module) noexcept
{
    for (int i = 0; i < kEntryCount; ++i)
    {
        m_entries[i] = GetProcAddress(module, kEntryNames[i]);
        // Entries found before the missing one stay set until UnbindFunctions clears them.
        if (m_entries[i] == nullptr)
            return FALSE;
    }
    return TRUE;
}

void CWinLpcLoader::UnbindFunctions() noexcept
{
    for (FARPROC& entry : m_entries)
        entry = nullptr;
}

}  // namespace ZelUpdater
