/*
 * Reads a BITS job's display name or its file list by job id. Both public methods open the job
 * through OpenJob, and the texts that BITS allocates pass through TakeText, which copies and frees
 * them. Failures travel back as an HRESULT in status, with FALSE as the return value.
 */
#include "updater/BitsJobLookup.h"

#include "downloader/ComPtr.h"

#include <bits.h>

namespace ZelUpdater
{
namespace
{

using Downloader::TComPtr;

// The manager is released on return; the job pointer holds a reference of its own.
HRESULT OpenJob(const GUID& jobId, TComPtr<IBackgroundCopyJob>& job) noexcept
{
    TComPtr<IBackgroundCopyManager> manager;
    const HRESULT created = CoCreateInstance(__uuidof(BackgroundCopyManager), nullptr, CLSCTX_LOCAL_SERVER,
                                             __uuidof(IBackgroundCopyManager), manager.ReceiveVoid());
    if (FAILED(created))
        return created;
    return manager->GetJob(jobId, job.Receive());
}

// Copies a text that BITS returned and gives it back.
HRESULT TakeText(HRESULT result, LPWSTR text, OrbRT::CUnicodeString& copy) noexcept
{
    // A null text from a successful call is copied as an empty one.
    if (SUCCEEDED(result) && !copy.Assign(text != nullptr ? text : L""))
        result = E_OUTOFMEMORY;
    // Runs on failure too, which is why callers start with a null pointer: freeing null does
    // nothing.
    CoTaskMemFree(text);
    return result;
}

HRESULT ReadJobFile(IBackgroundCopyFile* file, JobFile& read) noexcept
{
    LPWSTR remoteName = nullptr;
    HRESULT result = file->GetRemoteName(&remoteName);
    result = TakeText(result, remoteName, read.remoteName);
    if (FAILED(result))
        return result;
    LPWSTR localName = nullptr;
    result = file->GetLocalName(&localName);
    return TakeText(result, localName, read.localName);
}

HRESULT ReadAllFiles(IBackgroundCopyJob* job, JobFileList& files) noexcept
{
    TComPtr<IEnumBackgroundCopyFiles> enumeration;
    HRESULT result = job->EnumFiles(enumeration.Receive());
    if (FAILED(result))
        return result;
    for (;;)
    {
        // Declared inside the loop so that each file is released before the next one is fetched.
        TComPtr<IBackgroundCopyFile> file;
        ULONG fetched = 0;
        result = enumeration->Next(1, file.Receive(), &fetched);
        if (FAILED(result))
            return result;
        // The end of the list is the success code S_FALSE.
        if (result != S_OK || fetched != 1)
            return S_OK;
        JobFileList::Node* node = JobFileList::NewNode();
        if (node == nullptr)
            return E_OUTOFMEMORY;
        result = ReadJobFile(file.Get(), node->m_payload);
        // Until PushBack succeeds the node belongs to this loop and must be deleted here. A
        // refused node has a successful result, hence the separate E_UNEXPECTED.
        if (FAILED(result) || !files.PushBack(node))
        {
            JobFileList::DeleteNode(node);
            return FAILED(result) ? result : E_UNEXPECTED;
        }
    }
}

}  // namespace

BOOL CBitsJobLookup::ReadDisplayName(const GUID& jobId, OrbRT::CUnicodeString* name, HRESULT* status) noexcept
{
    // With a null argument, status is left unwritten.
    if (name == nullptr || status == nullptr)
        return FALSE;
    TComPtr<IBackgroundCopyJob> job;
    *status = OpenJob(jobId, job);
    if (SUCCEEDED(*status))
    {
        LPWSTR displayName = nullptr;
        *status = job->GetDisplayName(&displayName);
        *status = TakeText(*status, displayName, *name);
    }
    return SUCCEEDED(*status);
}

BOOL CBitsJobLookup::ReadFiles(const GUID& jobId, JobFileList* files, HRESULT* status) noexcept
{
    if (files == nullptr || status == nullptr)
        return FALSE;
    TComPtr<IBackgroundCopyJob> job;
    *status = OpenJob(jobId, job);
    // Filled first and swapped in only when complete, so a failure halfway leaves the caller's
    // list as it was.
    JobFileList read;
    if (SUCCEEDED(*status))
        *status = ReadAllFiles(job.Get(), read);
    if (FAILED(*status))
        return FALSE;
    files->Swap(read);
    return TRUE;
}

CBitsJobLookup& CBitsJobLookup::Instance() noexcept
{
    static CBitsJobLookup lookup;
    return lookup;
}

}  // namespace ZelUpdater
