/*
 * Loads the download library, finds two of its exports by name and asks them for the state and
 * progress of one job. The output line begins with the job id and grows as the query advances, so
 * a failure still leaves a line that names the job. A malformed id ends the query before the
 * library is loaded and adds no code.
 */
#include "DownloadJob.h"

#include "SavedState.h"

#include "downloader/include/Downloader.h"

#include "updater/trust/ScopedHandle.h"

#include "runtime/Guid.h"

#include <cstdio>

namespace ZelHost
{
namespace
{

// The names must stay in the order of BG_JOB_STATE, which counts from 0. The cast to size_t turns
// a negative value into a huge index, so one comparison catches both ends.
const char* StateName(BG_JOB_STATE state)
{
    static const char* const kNames[] = {"QUEUED",      "CONNECTING", "TRANSFERRING",
                                         "SUSPENDED",   "ERROR",      "TRANSIENT_ERROR",
                                         "TRANSFERRED", "ACKNOWLEDGED", "CANCELLED"};
    const auto index = static_cast<size_t>(state);
    return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : "UNKNOWN";
}

std::string Count(UINT64 value)
{
    return value == BG_SIZE_UNKNOWN ? "unknown" : std::to_string(value);
}

std::string Hex(HRESULT code)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

// Goes through a plain function pointer type because compilers may warn about a direct cast
// between unlike signatures. A missing export stays null.
template <class T>
T Entry(const ZelUpdater::CModuleHandle& library, const char* name)
{
    using GenericFunction = void (*)();
    return reinterpret_cast<T>(reinterpret_cast<GenericFunction>(GetProcAddress(library.Get(), name)));
}

}  // namespace

bool DescribeDownloadJob(const std::wstring& downloaderPath, const std::wstring& jobId, std::string& line)
{
    line = "id=" + Word(jobId);
    GUID job = {};
    if (!OrbRT::StringToGuid(jobId.c_str(), &job))
        return false;
    // The entry pointers work only while the library is loaded, so this handle has to outlive both
    // calls below.
    ZelUpdater::CModuleHandle library;
    library.Reset(LoadLibraryW(downloaderPath.c_str()));
    const auto getState = library.IsSet() ? Entry<PFN_DlGetState>(library, "DlGetState") : nullptr;
    const auto getProgress = library.IsSet() ? Entry<PFN_DlGetProgress>(library, "DlGetProgress") : nullptr;
    if (getState == nullptr || getProgress == nullptr)
    {
        line += " code=" + Hex(HRESULT_FROM_WIN32(GetLastError()));
        return false;
    }
    BG_JOB_STATE state = BG_JOB_STATE_QUEUED;
    BG_JOB_PROGRESS progress = {};
    // Starts as a failure so that the line shows an error even if a failing call leaves the code
    // untouched.
    HRESULT code = E_FAIL;
    if (!getState(&job, &state, &code) || !getProgress(&job, &progress, &code))
    {
        line += " code=" + Hex(code);
        return false;
    }
    line += std::string(" state=") + StateName(state) + " bytes=" + Count(progress.BytesTransferred) + "/" +
            Count(progress.BytesTotal) + " files=" + std::to_string(progress.FilesTransferred) + "/" +
            std::to_string(progress.FilesTotal);
    return true;
}

}  // namespace ZelHost
