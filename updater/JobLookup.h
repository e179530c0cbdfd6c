#pragma once

#include "runtime/LinkedList.h"
#include "runtime/UnicodeString.h"

#include <windows.h>

namespace ZelUpdater
{

// One file of a download job: the URL it comes from and where it lands.
struct JobFile
{
    OrbRT::CUnicodeString remoteName;
    OrbRT::CUnicodeString localName;
};

using JobFileList = OrbRT::TLinkedList<JobFile>;

// What the engine reads of a download job from BITS itself, beyond what the
// download library reports: the job's display name, which tells the engine's
// own jobs from other programs' jobs of the same user, and the URL of each
// local file, which tells the installer from the certificate files whatever
// order BITS lists them in. Both are read before the job is completed.
class IJobLookup
{
public:
    // The status is the HRESULT of the failing step, or S_OK.
    [[nodiscard]] virtual BOOL ReadDisplayName(const GUID& jobId, OrbRT::CUnicodeString* name,
                                               HRESULT* status) noexcept = 0;
    // The job's files in the order BITS lists them.
    [[nodiscard]] virtual BOOL ReadFiles(const GUID& jobId, JobFileList* files, HRESULT* status) noexcept = 0;

protected:
    ~IJobLookup() = default;
};

}  // namespace ZelUpdater
