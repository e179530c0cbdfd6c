#pragma once

#include "updater/BitsJobLookup.h"

#include "runtime/Clock.h"
#include "runtime/Timeout.h"

#include <windows.h>

#include <cstdint>

namespace ZelUpdater
{

// The parts of the system the engine reads that tests must be able to set:
// the clocks (so that hour-long delays pass at once), the loaded module
// beside which Downloader.dll is looked for, and what BITS tells of a job
// beyond the download library (a test library's jobs are unknown to BITS).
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
    IJobLookup* jobLookup;

    static void SystemLocalTime(SYSTEMTIME* now) noexcept { GetLocalTime(now); }

    static EngineEnvironment Production() noexcept
    {
        return {&OrbRT::GetMonotonicMs, &OrbRT::GetSystemFileTime, &SystemLocalTime, L"ZelUpdater.dll",
                &CBitsJobLookup::Instance()};
    }
};

}  // namespace ZelUpdater
