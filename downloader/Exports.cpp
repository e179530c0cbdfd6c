// The exported functions: argument checks and the library memory of what they
// return; the jobs themselves are in DownloadJobs.
#include "Downloader.h"

#include "downloader/DownloadJobs.h"
#include "downloader/LibraryMemory.h"

#include "runtime/UnicodeString.h"

#include <new>

using Downloader::CLibraryText;
using Downloader::CLibraryTextList;
using OrbRT::CUnicodeString;

namespace
{

// Starts a one-file job from private copies of the URL and local name (a null
// text counts as empty).
BOOL StartSingleFileJob(LPCWSTR displayName, LPCWSTR url, LPCWSTR localName, const BYTE* descriptor,
                        DWORD descriptorSize, GUID* jobId, HRESULT& status) noexcept
{
    // Set first because a failed copy below returns at once; after that StartJob reports its own
    // outcome here.
    status = E_OUTOFMEMORY;
    CUnicodeString urlCopy;
    CUnicodeString localNameCopy;
    if (!urlCopy.Assign(url != nullptr ? url : L"") || !localNameCopy.Assign(localName != nullptr ? localName : L""))
        return FALSE;
    BG_FILE_INFO file;
    // BG_FILE_INFO takes non-const pointers, hence the casts. The struct only borrows the two
    // buffers, so both copies have to stay alive and unchanged until StartJob returns.
    file.RemoteName = const_cast<LPWSTR>(urlCopy.GetString());
    file.LocalName = const_cast<LPWSTR>(localNameCopy.GetString());
    return Downloader::StartJob(displayName, 1, &file, descriptor, descriptorSize, jobId, status);
}

}  // namespace

extern "C" BOOL WINAPI DlStart(LPCWSTR display_name, LPCWSTR url, LPCWSTR local_name, GUID* job_id, HRESULT* status)
{
    if (status == nullptr)
        return FALSE;
    return StartSingleFileJob(display_name, url, local_name, nullptr, 0, job_id, *status);
}

extern "C" BOOL WINAPI DlStartEx(LPCWSTR display_name, LPCWSTR url, LPCWSTR local_name,
                                 const BYTE* proxy_descriptor, DWORD descriptor_size, GUID* job_id, HRESULT* status)
{
    // Unlike DlStartBundle, which passes a null descriptor on as "no proxy", this entry point
    // insists on one and returns before anything is written to *status.
    if (proxy_descriptor == nullptr || status == nullptr)
        return FALSE;
    return StartSingleFileJob(display_name, url, local_name, proxy_descriptor, descriptor_size, job_id, *status);
}

extern "C" BOOL WINAPI DlStartBundle(LPCWSTR display_name, DWORD file_count, const BG_FILE_INFO* files,
                                     const BYTE* proxy_descriptor, DWORD descriptor_size, GUID* job_id,
                                     HRESULT* status)
{
    if (status == nullptr)
        return FALSE;
    // The caller's file array goes through as it is, without the private copies that the one-file
    // exports make, so it must stay valid for the whole call.
    return Downloader::StartJob(display_name, file_count, files, proxy_descriptor, descriptor_size, job_id, *status);
}

extern "C" BOOL WINAPI DlGetState(const GUID* job_id, BG_JOB_STATE* state, HRESULT* status)
{
    if (state == nullptr || status == nullptr)
        return FALSE;
    return Downloader::QueryState(job_id, *state, *status);
}

extern "C" BOOL WINAPI DlGetProgress(const GUID* job_id, BG_JOB_PROGRESS* progress, HRESULT* status)
{
    if (progress == nullptr || status == nullptr)
        return FALSE;
    return Downloader::QueryProgress(job_id, *progress, *status);
}

extern "C" BOOL WINAPI DlGetError(const GUID* job_id, BG_ERROR_CONTEXT* context, HRESULT* error_code,
                                  DWORD language_id, LPWSTR* description, HRESULT* status)
{
    if (status == nullptr)
        return FALSE;
    CLibraryText text;
    // The text is requested only when the caller has somewhere to put it. On failure *description
    // keeps its old value.
    if (!Downloader::QueryError(job_id, context, error_code, language_id, description != nullptr ? &text : nullptr,
                                *status))
        return FALSE;
    // Ownership passes to the caller, who gives the text back through DlFreeMemory; an empty text
    // arrives as null.
    if (description != nullptr)
        *description = text.Detach();
    return TRUE;
}

extern "C" BOOL WINAPI DlComplete(const GUID* job_id, LPWSTR* local_name, HRESULT* status)
{
    if (status == nullptr)
        return FALSE;
    CLibraryText name;
    if (!Downloader::CompleteJob(job_id, local_name != nullptr ? &name : nullptr, nullptr, *status))
        return FALSE;
    // Written only once the job is completed; on the failure path above, the destructor of name
    // frees whatever was read.
    if (local_name != nullptr)
        *local_name = name.Detach();
    return TRUE;
}

extern "C" BOOL WINAPI DlCompleteBundle(const GUID* job_id, DWORD* count, LPWSTR** local_names, HRESULT* status)
{
    if (status == nullptr)
        return FALSE;
    *status = E_UNEXPECTED;
    // Without a place for the names the job is still completed, and the count is zeroed
    // beforehand, so it reads 0 even if completion fails.
    if (local_names == nullptr)
    {
        if (count != nullptr)
            *count = 0;
        return Downloader::CompleteJob(job_id, nullptr, nullptr, *status);
    }
    // Refused before the job is touched, with E_UNEXPECTED from above, so the caller can call
    // again with a valid count.
    if (count == nullptr)
        return FALSE;

    CLibraryTextList names;
    if (!Downloader::CompleteJob(job_id, nullptr, &names, *status))
        return FALSE;
    // Completion can succeed with a code other than S_OK, such as BG_S_PARTIAL_COMPLETE, so the
    // exact value is saved for the successful return.
    const HRESULT completed = *status;
    // The job is completed already: without names or memory for the array
    // the caller learns of it only through E_OUTOFMEMORY.
    const DWORD nameCount = names.GetCount();
    // One block holds just the pointers: 3 names take 24 bytes in a 64-bit process. Each text
    // remains a block of its own, so the caller frees every text and then the array.
    auto* array = nameCount != 0
                      ? static_cast<LPWSTR*>(Downloader::AllocateLibraryMemory(sizeof(LPWSTR) * nameCount))
                      : nullptr;
    if (array == nullptr)
    {
        *status = E_OUTOFMEMORY;
        return FALSE;
    }
    DWORD index = 0;
    // Detach empties each node, so the list's destructor no longer frees the texts now in the
    // array. The order is that of the list, and index ends at nameCount.
    for (CLibraryTextList::Node* node = names.GetFirst(); node != nullptr; node = names.GetNext(node))
        array[index++] = node->m_payload.Detach();
    *local_names = array;
    *count = nameCount;
    *status = completed;
    return TRUE;
}

extern "C" BOOL WINAPI DlCancel(const GUID* job_id, HRESULT* status)
{
    // A local result lets status be optional here, unlike in the other exports that report one.
    HRESULT result = S_OK;
    const BOOL cancelled = Downloader::CancelJob(job_id, result);
    if (status != nullptr)
        *status = result;
    // The HRESULT is stored unconverted, so a caller without status can still read it with
    // GetLastError; S_OK is stored as 0.
    SetLastError(static_cast<DWORD>(result));
    return cancelled;
}

extern "C" BOOL WINAPI DlUpdateJobProxy(const GUID* job_id, const BYTE* proxy_descriptor, DWORD descriptor_size,
                                        HRESULT* status)
{
    if (status == nullptr)
        return FALSE;
    *status = E_UNEXPECTED;
    return Downloader::UpdateJobProxy(job_id, proxy_descriptor, descriptor_size, *status);
}

extern "C" void WINAPI DlFreeMemory(void* memory)
{
    // Serves texts and name arrays alike, since both come from AllocateLibraryMemory; null is
    // ignored.
    Downloader::FreeLibraryMemory(memory);
}
