#pragma once

#include "runtime/DllWrapperEx.h"

#include <windows.h>

namespace ZelUpdater
{

// The binding of an outside local-procedure-call library through which a
// user interface could be reached. No file of that library ships with this
// system and nothing loads it; the table fixes which functions a working
// channel would need, all of them required.
class CWinLpcLoader : public OrbRT::CDllWrapperEx
{
public:
    static constexpr int kEntryCount = 11;

protected:
    BOOL BindFunctions(HMODULE module) noexcept override;
    void UnbindFunctions() noexcept override;

    FARPROC m_entries[kEntryCount] = {};
};

}  // namespace ZelUpdater
