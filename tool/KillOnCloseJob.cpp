/*
 * Creates one job object for the process and puts child processes into it by their id. assign()
 * gets the job from toolJob(), which sets the kill limit before the job can hold any process.
 */
#include "KillOnCloseJob.h"

#include <windows.h>

#include <memory>

namespace
{

struct HandleCloser
{
    void operator()(HANDLE handle) const
    {
        // CloseHandle may change the last error, so the failure that the caller asks about is put
        // back afterwards.
        const DWORD error = GetLastError();
        CloseHandle(handle);
        SetLastError(error);
    }
};
using ScopedHandle = std::unique_ptr<void, HandleCloser>;

// Made on first use and kept until the process ends (see the header).
HANDLE toolJob()
{
    // The initialiser runs once, even with several threads. A null result is kept too, and
    // assign() then returns false.
    static const HANDLE job = []() -> HANDLE
    {
        ScopedHandle created(CreateJobObjectW(nullptr, nullptr));
        if (!created)
            return nullptr;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(created.get(), JobObjectExtendedLimitInformation, &limits,
                                     sizeof(limits)))
            return nullptr;
        return created.release();
    }();
    return job;
}

}  // namespace

namespace KillOnCloseJob
{

bool assign(unsigned long processId)
{
    const HANDLE job = toolJob();
    if (!job)
        return false;
    // These are the two rights that AssignProcessToJobObject needs. Closing this handle afterwards
    // does not take the process out of the job.
    const ScopedHandle process(OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, processId));
    return process && AssignProcessToJobObject(job, process.get()) != FALSE;
}

}  // namespace KillOnCloseJob
