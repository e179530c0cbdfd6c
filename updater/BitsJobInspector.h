#pragma once

#include "updater/JobInspector.h"

namespace ZelUpdater
{

// Reads jobs through the system's BITS, as the download library does: a fresh
// manager object for every call, on a thread that has COM initialised (the
// engine's queue thread). Holds no state, so one instance serves every engine.
class CBitsJobInspector final : public IJobInspector
{
public:
    [[nodiscard]] BOOL ReadDisplayName(const GUID& jobId, OrbRT::CUnicodeString* name,
                                       HRESULT* status) noexcept override;
    [[nodiscard]] BOOL ReadFiles(const GUID& jobId, JobFileList* files, HRESULT* status) noexcept override;

    static CBitsJobInspector& Instance() noexcept;
};

}  // namespace ZelUpdater
