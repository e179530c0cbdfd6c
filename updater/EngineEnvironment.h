#pragma once

#include "runtime/Clock.h"
#include "runtime/Timeout.h"

#include <windows.h>

#include <cstdint>

namespace ZelUpdater
{

// The parts of the system the engine reads that tests must be able to set:
// the clocks (so that hour-long delays pass at once) and the loaded module
// beside which Downloader.dll is looked for.
struct EngineEnvironment
{
    using FileTimeClock = uint64_t (*)() noexcept;
    using LocalTimeSource = void (*)(SYSTEMTIME* now) noexcept;

    // Monotonic milliseconds: the delayed processor, downloadedTime, the restart warning.
    OrbRT::MonotonicClock monotonicClock;
    // UTC file time: restartDownloadAt.
    FileTimeClock systemFileTime;
    // Local time: the scheduled run.
    LocalTimeSource localTime;
    const wchar_t* updaterModuleName;

    static void SystemLocalTime(SYSTEMTIME* now) noexcept { GetLocalTime(now); }

    static EngineEnvironment Production() noexcept
    {
        return {&OrbRT::GetMonotonicMs, &OrbRT::GetSystemFileTime, &SystemLocalTime, L"ZelUpdater.dll"};
    }
};

}  // namespace ZelUpdater
