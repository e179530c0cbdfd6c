#pragma once

#include <windows.h>

#include <cstdint>
#include <cwchar>

namespace ZelUpdater
{

// How far the offered update has got.
enum EUpdateState : uint32_t
{
    None = 0,
    Available = 1,
    Downloading = 2,
    Downloaded = 3,
    DownloadFailed = 4,
    InvalidFile = 5,
};

// What the engine may do with an offered update (registry value "Mode").
enum EUpdateMode : uint32_t
{
    AutoInstall = 0,
    ConfirmInstall = 1,
    ConfirmDownload = 2,
    Disabled = 3,
};

// BITS job states and error contexts as the download library reports them.
constexpr uint32_t kJobStateConnecting = 1;
constexpr uint32_t kJobStateTransferring = 2;
constexpr uint32_t kJobStateError = 4;
constexpr uint32_t kJobStateTransientError = 5;
constexpr uint32_t kJobStateTransferred = 6;
constexpr uint32_t kErrorContextUnknown = 1;

constexpr DWORD kJobErrorTextUnits = 1024;

// Copies as much of source as fits into target with its terminator.
inline void CopyTruncated(wchar_t* target, size_t capacity, const wchar_t* source) noexcept
{
    const size_t length = source != nullptr ? wcsnlen(source, capacity - 1) : 0;
    if (length != 0)
        wmemcpy(target, source, length);
    target[length] = L'\0';
}

// The last report of the download job.
struct JobInfo
{
    BOOL valid = FALSE;
    uint32_t jobState = 0;
    uint64_t bytesTotal = 0;
    uint64_t bytesTransferred = 0;
    uint32_t filesTotal = 0;
    uint32_t filesTransferred = 0;
    uint32_t errorContext = 0;
    HRESULT errorCode = E_FAIL;
    wchar_t errorText[kJobErrorTextUnits] = {};

    void Clear() noexcept { *this = JobInfo(); }
};

}  // namespace ZelUpdater
