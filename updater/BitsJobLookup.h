#pragma once

#include "updater/JobLookup.h"

namespace ZelUpdater
{

// Reads jobs through the system's BITS, as the download library does: a fresh
// manager object for every call, on a thread that has COM initialised (the
// engine's queue thread). Holds no state, so one instance serves every engine.
class CBitsJobLookup final : public IJobLookup
{
public:
    [[nodiscard]] BOOL ReadDisplayName(const GUID& jobId, OrbRT::CUnicodeString* name,
                                       HRESULT* status) noexcept override;
    [[nodiscard]] BOOL ReadFiles(const GUID& jobId, JobFileList* files, HRESULT* status) noexcept override;

    static CBitsJobLookup& Instance() noexcept;
};

}  // namespace ZelUpdater
