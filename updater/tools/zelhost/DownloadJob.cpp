#include "DownloadJob.h"

#include "SavedState.h"

#include "downloader/include/Downloader.h"

#include "runtime/Guid.h"

#include <cstdio>

namespace ZelHost
{
namespace
{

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

class CLibrary
{
public:
    explicit CLibrary(const std::wstring& path) : m_module(LoadLibraryW(path.c_str())) {}
    ~CLibrary()
    {
        if (m_module != nullptr)
            FreeLibrary(m_module);
    }
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;

    template <class T>
    T Entry(const char* name) const
    {
        using GenericFunction = void (*)();
        return m_module == nullptr
                   ? nullptr
                   : reinterpret_cast<T>(reinterpret_cast<GenericFunction>(GetProcAddress(m_module, name)));
    }

private:
    HMODULE m_module;
};

}  // namespace

bool DescribeDownloadJob(const std::wstring& downloaderPath, const std::wstring& jobId, std::string& line)
{
    line = "id=" + Word(jobId);
    GUID job = {};
    if (!OrbRT::StringToGuid(jobId.c_str(), &job))
        return false;
    const CLibrary library(downloaderPath);
    const auto getState = library.Entry<PFN_DlGetState>("DlGetState");
    const auto getProgress = library.Entry<PFN_DlGetProgress>("DlGetProgress");
    if (getState == nullptr || getProgress == nullptr)
    {
        line += " code=" + Hex(HRESULT_FROM_WIN32(GetLastError()));
        return false;
    }
    BG_JOB_STATE state = BG_JOB_STATE_QUEUED;
    BG_JOB_PROGRESS progress = {};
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
