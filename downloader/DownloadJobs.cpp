/*
 * Carries out the library's operations on BITS jobs: starting, querying, completing, cancelling
 * and changing the proxy. An operation first takes its turn through EnterCall, then creates the
 * job or opens it by GUID, and reports a BOOL with the matching HRESULT in status. OpenJob and
 * ApplyProxy do not take the turn themselves, so their callers must hold it. A job with a proxy
 * also gets a context in the process's table; QueryState uses it to answer authentication
 * challenges, and it is removed when the job is completed, cancelled or fails to start.
 */
#include "downloader/DownloadJobs.h"

#include "downloader/DownloadCtxMgr.h"
#include "downloader/ProxySettings.h"
#include "downloader/SharedBitsManager.h"

#include "runtime/Format.h"
#include "runtime/SystemFunctions.h"

#include <winhttp.h>

#include <cwchar>
#include <memory>
#include <new>

using OrbRT::CUnicodeString;
using OrbRT::TRefPtr;

namespace Downloader
{
namespace
{

// HRESULT_FROM_WIN32 of the last error; C runtime allocations fail without
// setting one, and a failure must never read as S_OK.
HRESULT LastErrorStatus() noexcept
{
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_OUTOFMEMORY;
}

// One file of a job being started: its resolved local name, and whether the
// library created that file to reserve the name.
struct CResolvedFile
{
    CUnicodeString m_path;
    // Stays FALSE for a name the caller gave, which is what keeps DeleteReservedFiles away from
    // that file.
    BOOL m_created = FALSE;
};

BOOL ResolveAllLocalNames(DWORD fileCount, const BG_FILE_INFO* files, CResolvedFile* resolved,
                          BG_FILE_INFO* added, HRESULT& status) noexcept
{
    for (DWORD index = 0; index < fileCount; ++index)
    {
        if (!ResolveLocalName(files[index].RemoteName, files[index].LocalName, resolved[index].m_path,
                              resolved[index].m_created, status))
            return FALSE;
        // Both pointers are borrowed, the remote name from the caller's array and the local one
        // from resolved, so resolved must stay alive and unchanged until AddFileSet has returned.
        added[index].RemoteName = files[index].RemoteName;
        added[index].LocalName = resolved[index].m_path.GetBuffer();
    }
    return TRUE;
}

// Only files that the library itself created go: a local name that the
// caller gave may be a file of the caller's own.
void DeleteReservedFiles(DWORD fileCount, const CResolvedFile* resolved) noexcept
{
    for (DWORD index = 0; index < fileCount; ++index)
    {
        if (resolved[index].m_created)
            DeleteFileW(resolved[index].m_path.GetString());
    }
}

// Adds the files (with local names resolved into private copies; the
// caller's array is only read) and resumes the job.
BOOL AddFilesAndResume(IBackgroundCopyJob* job, DWORD fileCount, const BG_FILE_INFO* files, HRESULT& status) noexcept
{
    std::unique_ptr<CResolvedFile[]> resolved(new (std::nothrow) CResolvedFile[fileCount]);
    std::unique_ptr<BG_FILE_INFO[]> added(new (std::nothrow) BG_FILE_INFO[fileCount]);
    if (!resolved || !added)
    {
        status = E_OUTOFMEMORY;
        return FALSE;
    }
    if (!ResolveAllLocalNames(fileCount, files, resolved.get(), added.get(), status))
        return FALSE;
    status = job->AddFileSet(fileCount, added.get());
    if (FAILED(status))
    {
        DeleteReservedFiles(fileCount, resolved.get());
        return FALSE;
    }
    // A job that does not resume now is still reported by every state query.
    static_cast<void>(job->Resume());
    return TRUE;
}

// Two results are kept apart: the return value tells whether the error could be read, code is the
// job's own error. The error object stays with the caller, because QueryError still needs it for
// the description.
HRESULT ReadJobError(IBackgroundCopyJob* job, TComPtr<IBackgroundCopyError>& error, BG_ERROR_CONTEXT& context,
                     HRESULT& code) noexcept
{
    HRESULT result = job->GetError(error.Receive());
    if (FAILED(result))
        return result;
    // A success code without an object would otherwise lead to a call through null.
    if (!error)
        return E_UNEXPECTED;
    GetSharedBitsManager().Keep(error.Get());
    return error->GetError(&context, &code);
}

// Offers the next proxy credentials when the job failed on the proxy's
// authentication challenge and the job has a context.
BOOL AnswerProxyChallenge(IBackgroundCopyJob* job, const GUID& jobId) noexcept
{
    TComPtr<IBackgroundCopyError> error;
    BG_ERROR_CONTEXT context = BG_ERROR_CONTEXT_NONE;
    HRESULT code = S_OK;
    // Only a 407 answer for the remote file counts as a challenge. For another error, a job
    // without a context or a context that has used up its schemes the result is FALSE, and
    // QueryState then reports the error state as it is.
    if (FAILED(ReadJobError(job, error, context, code)) || context != BG_ERROR_CONTEXT_REMOTE_FILE ||
        code != static_cast<HRESULT>(BG_E_HTTP_ERROR_407))
        return FALSE;
    // The counted reference keeps the context alive outside the table's lock.
    const TRefPtr<CDownloadCtx> found = GetDownloadCtxMgr().FindContext(jobId);
    return found && found->ApplyNextCredentials(job);
}

BOOL CopyLocalName(IBackgroundCopyFile* file, CLibraryText& name, HRESULT& status) noexcept
{
    LPWSTR localName = nullptr;
    status = file->GetLocalName(&localName);
    if (FAILED(status))
        return FALSE;
    // The name was allocated by BITS and has to be freed whether or not the copy succeeded, so the
    // result is stored first and looked at afterwards.
    const BOOL copied = name.Assign(localName);
    CoTaskMemFree(localName);
    if (!copied)
    {
        status = E_OUTOFMEMORY;
        return FALSE;
    }
    return TRUE;
}

BOOL EnumFiles(IBackgroundCopyJob* job, TComPtr<IEnumBackgroundCopyFiles>& files, HRESULT& status) noexcept
{
    status = job->EnumFiles(files.Receive());
    if (FAILED(status))
        return FALSE;
    GetSharedBitsManager().Keep(files.Get());
    return TRUE;
}

// The enumeration's next file, or a null file at its end (which Next reports
// with the success code S_FALSE).
BOOL NextFile(IEnumBackgroundCopyFiles* files, TComPtr<IBackgroundCopyFile>& file, HRESULT& status) noexcept
{
    ULONG fetched = 0;
    status = files->Next(1, file.Receive(), &fetched);
    if (FAILED(status))
        return FALSE;
    if (status != S_OK || fetched != 1)
        file.Reset();
    GetSharedBitsManager().Keep(file.Get());
    return TRUE;
}

// A job without files is an error here, since there is no name to return, whereas AllLocalNames
// succeeds for it and adds nothing.
BOOL FirstLocalName(IBackgroundCopyJob* job, CLibraryText& name, HRESULT& status) noexcept
{
    TComPtr<IEnumBackgroundCopyFiles> files;
    TComPtr<IBackgroundCopyFile> file;
    if (!EnumFiles(job, files, status) || !NextFile(files.Get(), file, status))
        return FALSE;
    if (!file)
    {
        status = BG_E_EMPTY;
        return FALSE;
    }
    return CopyLocalName(file.Get(), name, status);
}

BOOL AllLocalNames(IBackgroundCopyJob* job, CLibraryTextList& names, HRESULT& status) noexcept
{
    TComPtr<IEnumBackgroundCopyFiles> files;
    if (!EnumFiles(job, files, status))
        return FALSE;
    for (;;)
    {
        // A fresh pointer for each round releases the previous file before the next one is
        // fetched.
        TComPtr<IBackgroundCopyFile> file;
        if (!NextFile(files.Get(), file, status))
            return FALSE;
        if (!file)
        {
            // NextFile leaves S_FALSE here at the end of the enumeration; the caller is to see
            // plain S_OK.
            status = S_OK;
            return TRUE;
        }
        CLibraryTextList::Node* node = CLibraryTextList::NewNode();
        if (node == nullptr)
        {
            status = E_OUTOFMEMORY;
            return FALSE;
        }
        // The name is copied straight into the node. Until PushBack has taken the node it belongs
        // to this function, so either failure deletes it; names added in earlier rounds stay in
        // the list.
        if (!CopyLocalName(file.Get(), node->m_payload, status) || !names.PushBack(node))
        {
            CLibraryTextList::DeleteNode(node);
            return FALSE;
        }
    }
}

// Takes the exported call's turn with BITS; see CSharedBitsManager for why
// one call at a time.
BOOL EnterCall(OrbRT::CAutoLock& call, HRESULT& status) noexcept
{
    if (GetSharedBitsManager().EnterCall(call))
        return TRUE;
    status = E_UNEXPECTED;
    return FALSE;
}

}  // namespace

BOOL OpenJob(const GUID* jobId, TComPtr<IBackgroundCopyJob>& job, HRESULT& status) noexcept
{
    if (jobId == nullptr)
    {
        status = E_UNEXPECTED;
        return FALSE;
    }
    CSharedBitsManager& shared = GetSharedBitsManager();
    // Receive is called inside the callback, so any run of it starts with an empty slot and leaks
    // no job.
    status = shared.Run([&](IBackgroundCopyManager* manager) { return manager->GetJob(*jobId, job.Receive()); });
    if (FAILED(status))
        return FALSE;
    shared.Keep(job.Get());
    return TRUE;
}

// BITS creates a job suspended, so the retry delay, the proxy and the files are all in place
// before AddFilesAndResume lets the transfer begin. Without a descriptor the proxy step is skipped
// and no context is registered.
BOOL StartJob(const wchar_t* displayName, DWORD fileCount, const BG_FILE_INFO* files, const BYTE* descriptor,
              DWORD descriptorSize, GUID* jobId, HRESULT& status) noexcept
{
    status = E_UNEXPECTED;
    if (displayName == nullptr || files == nullptr || jobId == nullptr || fileCount == 0)
        return FALSE;

    // Declared before the job pointer and so destroyed after it: the job is released while the
    // call still has its turn. The other operations keep the same order.
    OrbRT::CAutoLock call;
    if (!EnterCall(call, status))
        return FALSE;
    TComPtr<IBackgroundCopyJob> job;
    status = GetSharedBitsManager().Run([&](IBackgroundCopyManager* manager) {
        // The new GUID goes straight into the caller's variable, so after a later failure it may
        // still hold the id of the cancelled job.
        return manager->CreateJob(displayName, BG_JOB_TYPE_DOWNLOAD, jobId, job.Receive());
    });
    if (FAILED(status))
        return FALSE;
    GetSharedBitsManager().Keep(job.Get());
    status = job->SetMinimumRetryDelay(kMinimumRetryDelaySeconds);
    if (FAILED(status))
        return FALSE;

    BOOL started = TRUE;
    if (descriptor != nullptr)
    {
        started = ApplyProxy(job.Get(), *jobId, descriptor, descriptorSize, status);
        if (started)
            status = S_OK;
    }
    if (started && AddFilesAndResume(job.Get(), fileCount, files, status))
        return TRUE;

    // The context may be registered already when adding the files fails; if it is not, the removal
    // just finds nothing. Both cleanup results are ignored, so status keeps the reason for the
    // failure.
    GetDownloadCtxMgr().RemoveContext(*jobId);
    static_cast<void>(job->Cancel());
    return FALSE;
}

// Tries three sources in turn: the caller's local name, a unique file in the temporary directory
// named after the URL, and a generic temporary file. The last two create the file to reserve its
// name and set created, which later permits deleting it.
BOOL ResolveLocalName(const wchar_t* remoteName, const wchar_t* localName, CUnicodeString& path, BOOL& created,
                      HRESULT& status) noexcept
{
    created = FALSE;
    if (remoteName == nullptr || remoteName[0] == L'\0')
    {
        status = E_INVALIDARG;
        return FALSE;
    }
    if (localName != nullptr && localName[0] != L'\0')
    {
        // The copy fails without a system error of its own; none left over from
        // an earlier call may stand in for it.
        SetLastError(ERROR_SUCCESS);
        if (!path.Assign(localName))
        {
            status = LastErrorStatus();
            return FALSE;
        }
        return TRUE;
    }

    CUnicodeString name;
    // Only a URL that cannot be split, or a failed copy, ends the call here. A URL without a
    // usable file name succeeds with an empty name and goes on to the generic temporary file.
    if (!FileNameFromUrl(remoteName, name))
    {
        status = BG_E_HTTP_ERROR_400;
        return FALSE;
    }
    // ResolveLibraryPath refuses names with ".." or "??", so the candidate
    // stays inside the temporary directory.
    CUnicodeString candidate;
    // A failure of any of these steps is not reported: the generic temporary name below takes
    // over.
    if (!name.IsEmpty() &&
        OrbRT::ResolveLibraryPath(OrbRT::kSearchTempDirectory, name.GetString(), &candidate, nullptr) &&
        OrbRT::CreateUniqueFile(candidate.GetString(), &path))
    {
        created = TRUE;
        return TRUE;
    }
    if (!OrbRT::GetTempFileName(&path, L"", nullptr, 0))
    {
        status = LastErrorStatus();
        return FALSE;
    }
    created = TRUE;
    return TRUE;
}

// Takes the text after the last slash of the URL's path and cuts it at a question mark. The path
// /files/setup.exe?v=2 gives setup.exe. TRUE with an empty name means that the URL was read but
// offers no file name.
BOOL FileNameFromUrl(const wchar_t* url, CUnicodeString& name) noexcept
{
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof(parts);
    // A non-zero length without a buffer asks for a pointer into the URL.
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    if (url == nullptr || !WinHttpCrackUrl(url, 0, 0, &parts))
        return FALSE;

    CUnicodeString urlPath;
    if (parts.lpszUrlPath != nullptr && parts.dwUrlPathLength != 0 &&
        (!urlPath.Assign(parts.lpszUrlPath) || !urlPath.Reserve(parts.dwUrlPathLength)))
        return FALSE;

    const wchar_t* const text = urlPath.GetString();
    const wchar_t* const slash = wcsrchr(text, L'/');
    CUnicodeString segment;
    if (!segment.Assign(slash != nullptr ? slash + 1 : text))
        return FALSE;
    wchar_t* const buffer = segment.GetBuffer();
    // There may be no buffer when the segment is empty, as for a path that ends in a slash; then
    // there is nothing to cut.
    if (buffer != nullptr)
    {
        if (wchar_t* const query = wcschr(buffer, L'?'))
            *query = L'\0';
    }
    // A last segment without a dot is not taken as a file name: /files/latest gives an empty name.
    if (wcschr(segment.GetString(), L'.') == nullptr)
        segment.Clear();
    // The result is handed over only at the end, so name is unchanged after every failure above.
    name.Swap(segment);
    return TRUE;
}

BOOL ApplyProxy(IBackgroundCopyJob* job, const GUID& jobId, const BYTE* descriptor, DWORD descriptorSize,
                HRESULT& status) noexcept
{
    status = E_UNEXPECTED;
    if (job == nullptr || descriptor == nullptr)
        return FALSE;

    ProxySettings proxy;
    // The descriptor is parsed before the job is touched, so one that cannot be read leaves the
    // job's proxy settings as they were.
    if (!proxy.FromDescriptor(descriptor, descriptorSize))
    {
        status = E_INVALIDARG;
        return FALSE;
    }
    // The list names a proxy for http URLs only; https goes direct.
    CUnicodeString proxyList;
    if (!OrbRT::Format<kMaxProxyListChars>(proxyList, L"http=http://%ls:%u", proxy.GetHost().GetString(),
                                           static_cast<unsigned>(proxy.GetPort())))
    {
        status = E_OUTOFMEMORY;
        return FALSE;
    }
    status = job->SetProxySettings(BG_JOB_PROXY_USAGE_OVERRIDE, proxyList.GetBuffer(), L"");
    if (FAILED(status))
        return FALSE;

    // The proxy stays set on the job even when no context can be registered.
    TRefPtr<CDownloadCtx> context(new (std::nothrow) CDownloadCtx);
    // AddContext takes a reference of its own. The local one ends with this function, so a context
    // that was not registered is destroyed here.
    if (!context || !context->SetDescriptor(descriptor, descriptorSize) ||
        !GetDownloadCtxMgr().AddContext(jobId, context.Get()))
    {
        status = E_OUTOFMEMORY;
        return FALSE;
    }
    return TRUE;
}

// More than a read: a job that failed on a proxy challenge gets the next credentials and is
// resumed before its state is reported. On a first challenge, for example, the Negotiate scheme is
// set, the job resumed, and the second round returns the state it has then. The caller's state is
// written only on success.
BOOL QueryState(const GUID* jobId, BG_JOB_STATE& state, HRESULT& status) noexcept
{
    OrbRT::CAutoLock call;
    if (!EnterCall(call, status))
        return FALSE;
    // Each successful answer uses up one of the context's five schemes, so
    // this repeats at most five times.
    for (;;)
    {
        TComPtr<IBackgroundCopyJob> job;
        if (!OpenJob(jobId, job, status))
            return FALSE;
        BG_JOB_STATE current = BG_JOB_STATE_ERROR;
        status = job->GetState(&current);
        if (FAILED(status))
            return FALSE;
        if (current != BG_JOB_STATE_ERROR || !AnswerProxyChallenge(job.Get(), *jobId))
        {
            state = current;
            return TRUE;
        }
        // The repeated query reports whatever the resumption led to.
        static_cast<void>(job->Resume());
    }
}

BOOL QueryProgress(const GUID* jobId, BG_JOB_PROGRESS& progress, HRESULT& status) noexcept
{
    OrbRT::CAutoLock call;
    TComPtr<IBackgroundCopyJob> job;
    if (!EnterCall(call, status) || !OpenJob(jobId, job, status))
        return FALSE;
    // Filled locally first, so the caller's structure is untouched when the query fails.
    BG_JOB_PROGRESS current = {};
    status = job->GetProgress(&current);
    if (FAILED(status))
        return FALSE;
    progress = current;
    return TRUE;
}

// The context, code and description are each optional. The first two are written before the
// description is fetched, so they are valid even when the call then fails for want of a text.
BOOL QueryError(const GUID* jobId, BG_ERROR_CONTEXT* context, HRESULT* code, DWORD languageId,
                CLibraryText* description, HRESULT& status) noexcept
{
    OrbRT::CAutoLock call;
    TComPtr<IBackgroundCopyJob> job;
    if (!EnterCall(call, status) || !OpenJob(jobId, job, status))
        return FALSE;
    TComPtr<IBackgroundCopyError> error;
    BG_ERROR_CONTEXT errorContext = BG_ERROR_CONTEXT_NONE;
    HRESULT errorCode = S_OK;
    status = ReadJobError(job.Get(), error, errorContext, errorCode);
    if (FAILED(status))
        return FALSE;
    if (context != nullptr)
        *context = errorContext;
    if (code != nullptr)
        *code = errorCode;
    if (description == nullptr)
        return TRUE;

    LPWSTR text = nullptr;
    status = error->GetErrorDescription(languageId, &text);
    if (FAILED(status))
        return FALSE;
    const BOOL copied = description->Assign(text);
    // Taken before CoTaskMemFree, which may change the last error. The value means something only
    // if the copy failed.
    const HRESULT copyStatus = LastErrorStatus();
    CoTaskMemFree(text);
    if (!copied)
    {
        status = copyStatus;
        return FALSE;
    }
    return TRUE;
}

// The names are read first: if that fails, the job is neither completed nor stripped of its
// context, and the call can be repeated.
BOOL CompleteJob(const GUID* jobId, CLibraryText* firstName, CLibraryTextList* allNames, HRESULT& status) noexcept
{
    OrbRT::CAutoLock call;
    TComPtr<IBackgroundCopyJob> job;
    if (!EnterCall(call, status) || !OpenJob(jobId, job, status))
        return FALSE;
    if (firstName != nullptr && !FirstLocalName(job.Get(), *firstName, status))
        return FALSE;
    if (allNames != nullptr && !AllLocalNames(job.Get(), *allNames, status))
        return FALSE;
    GetDownloadCtxMgr().RemoveContext(*jobId);
    status = job->Complete();
    // Success codes other than S_OK, such as the one BITS returns for a partly transferred job,
    // count as success and stay visible in status.
    return SUCCEEDED(status);
}

BOOL CancelJob(const GUID* jobId, HRESULT& status) noexcept
{
    OrbRT::CAutoLock call;
    TComPtr<IBackgroundCopyJob> job;
    if (EnterCall(call, status) && OpenJob(jobId, job, status))
        status = job->Cancel();
    // Runs even when the job could not be opened, so a job that BITS no longer knows leaves no
    // context behind. The removal does not touch status, which still holds the result of the last
    // step above.
    if (jobId != nullptr)
        GetDownloadCtxMgr().RemoveContext(*jobId);
    return SUCCEEDED(status);
}

BOOL UpdateJobProxy(const GUID* jobId, const BYTE* descriptor, DWORD descriptorSize, HRESULT& status) noexcept
{
    OrbRT::CAutoLock call;
    TComPtr<IBackgroundCopyJob> job;
    if (!EnterCall(call, status) || !OpenJob(jobId, job, status))
        return FALSE;
    // On success status holds whatever success code SetProxySettings gave. A missing descriptor is
    // refused in ApplyProxy, after the job has been opened.
    return ApplyProxy(job.Get(), *jobId, descriptor, descriptorSize, status);
}

}  // namespace Downloader
