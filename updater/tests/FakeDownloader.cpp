// A Downloader.dll for tests: its eleven functions answer from a script
// that the test sets, and count what they were asked.
#include "FakeDownloaderControl.h"

#include "downloader/include/Downloader.h"

#include <cwchar>
#include <new>

namespace
{

// One block for each loaded library. The scripted functions read it anew at every call, so a
// script that a test edits between two calls of the engine takes effect at the next one. Both
// sides hold g_lock while they use it.
FakeDownloader::Control g_control;
CRITICAL_SECTION g_lock;

// Holds g_lock for the scope it lives in, so the early returns below release it too. A critical
// section is recursive: taking it again on the same thread does not block.
struct LockGuard
{
    LockGuard() { EnterCriticalSection(&g_lock); }
    ~LockGuard() { LeaveCriticalSection(&g_lock); }
};

// Allocates on the process heap, the one that DlFreeMemory releases to. The length leaves out the
// terminator, hence the added one: L"Not found" has 9 units and takes 10, which is 20 bytes.
wchar_t* CopyText(const wchar_t* text)
{
    const size_t length = wcslen(text);
    auto* copy = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, (length + 1) * sizeof(wchar_t)));
    if (copy != nullptr)
        wmemcpy(copy, text, length + 1);
    return copy;
}

// Counts a call that names another job than the scripted one; the lock is held.
void NoteJob(const GUID* jobId)
{
    if (memcmp(jobId, &g_control.script.jobId, sizeof(GUID)) != 0)
        ++g_control.calls.otherJobCalls;
}

}  // namespace

extern "C" {

FakeDownloader::Control* FakeDlControl(CRITICAL_SECTION** lock)
{
    *lock = &g_lock;
    return &g_control;
}

BOOL WINAPI DlStart(LPCWSTR, LPCWSTR, LPCWSTR, GUID*, HRESULT* status)
{
    *status = E_NOTIMPL;
    return FALSE;
}

BOOL WINAPI DlStartEx(LPCWSTR, LPCWSTR, LPCWSTR, const BYTE*, DWORD, GUID*, HRESULT* status)
{
    *status = E_NOTIMPL;
    return FALSE;
}

BOOL WINAPI DlStartBundle(LPCWSTR name, DWORD count, const BG_FILE_INFO* files, const BYTE* proxy, DWORD proxyLength,
                          GUID* jobId, HRESULT* status)
{
    LockGuard guard;
    FakeDownloader::Calls& calls = g_control.calls;
    ++calls.start;
    // Copies at most 511 units, so the last one keeps the zero it was initialized with. wcsncpy
    // fills the rest with zeros, so a shorter name leaves nothing of a longer one before it.
    wcsncpy(calls.jobName, name, FakeDownloader::kMaxText - 1);
    calls.fileCount = count;
    calls.localNamesNull = TRUE;
    // fileCount keeps the full count, while URLs beyond the fourth are not recorded.
    for (DWORD i = 0; i < count && i < FakeDownloader::kMaxPaths; ++i)
    {
        wcsncpy(calls.urls[i], files[i].RemoteName, FakeDownloader::kMaxText - 1);
        if (files[i].LocalName != nullptr)
            calls.localNamesNull = FALSE;
    }
    calls.proxyGiven = proxy != nullptr;
    calls.proxyLength = proxyLength;
    *status = g_control.script.startCode;
    // A failed start leaves the caller's id untouched.
    if (g_control.script.startResult)
        *jobId = g_control.script.jobId;
    return g_control.script.startResult;
}

BOOL WINAPI DlGetState(const GUID* jobId, BG_JOB_STATE* state, HRESULT* status)
{
    LockGuard guard;
    ++g_control.calls.getState;
    g_control.calls.lastQueried = *jobId;
    NoteJob(jobId);
    *status = g_control.script.stateCode;
    *state = static_cast<BG_JOB_STATE>(g_control.script.jobState);
    return g_control.script.stateResult;
}

BOOL WINAPI DlGetProgress(const GUID* jobId, BG_JOB_PROGRESS* progress, HRESULT* status)
{
    LockGuard guard;
    ++g_control.calls.getProgress;
    NoteJob(jobId);
    *status = S_OK;
    progress->BytesTotal = g_control.script.bytesTotal;
    progress->BytesTransferred = g_control.script.bytesTransferred;
    progress->FilesTotal = 1;
    progress->FilesTransferred = 0;
    return g_control.script.progressResult;
}

BOOL WINAPI DlGetError(const GUID* jobId, BG_ERROR_CONTEXT* context, HRESULT* errorCode, DWORD, LPWSTR* text,
                       HRESULT* status)
{
    LockGuard guard;
    ++g_control.calls.getError;
    NoteJob(jobId);
    *status = g_control.script.errorResult ? S_OK : E_FAIL;
    // A scripted failure hands out no text, so the caller has nothing to give back.
    if (!g_control.script.errorResult)
        return FALSE;
    *context = static_cast<BG_ERROR_CONTEXT>(g_control.script.errorContext);
    *errorCode = g_control.script.errorCode;
    *text = CopyText(g_control.script.errorText);
    return TRUE;
}

BOOL WINAPI DlComplete(const GUID*, LPWSTR*, HRESULT* status)
{
    *status = E_NOTIMPL;
    return FALSE;
}

// Hands over one heap block for each path and one for the array, each to be given back through
// DlFreeMemory: two paths make three calls. A scripted failure writes nothing but the status, and
// no paths mean success with a null array.
BOOL WINAPI DlCompleteBundle(const GUID* jobId, DWORD* count, LPWSTR** names, HRESULT* status)
{
    LockGuard guard;
    ++g_control.calls.completeBundle;
    NoteJob(jobId);
    *status = g_control.script.completeCode;
    if (!g_control.script.completeResult)
        return FALSE;
    *count = g_control.script.pathCount;
    *names = nullptr;
    if (g_control.script.pathCount == 0)
        return TRUE;
    auto* array = static_cast<LPWSTR*>(HeapAlloc(GetProcessHeap(), 0, g_control.script.pathCount * sizeof(LPWSTR)));
    for (DWORD i = 0; i < g_control.script.pathCount; ++i)
        array[i] = CopyText(g_control.script.paths[i]);
    *names = array;
    return TRUE;
}

BOOL WINAPI DlCancel(const GUID* jobId, HRESULT* status)
{
    LockGuard guard;
    ++g_control.calls.cancel;
    g_control.calls.lastCancelled = *jobId;
    NoteJob(jobId);
    if (status != nullptr)
        *status = g_control.script.cancelResult ? S_OK : E_FAIL;
    return g_control.script.cancelResult;
}

BOOL WINAPI DlUpdateJobProxy(const GUID* jobId, const BYTE*, DWORD, HRESULT* status)
{
    LockGuard guard;
    ++g_control.calls.updateJobProxy;
    NoteJob(jobId);
    *status = S_OK;
    return TRUE;
}

void WINAPI DlFreeMemory(void* memory)
{
    LockGuard guard;
    // Counted even for null: this is the number of calls, not of blocks released.
    ++g_control.calls.freeMemory;
    if (memory != nullptr)
        HeapFree(GetProcessHeap(), 0, memory);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    // The loader runs this before LoadLibrary returns, so the lock exists before an export can be
    // called.
    if (reason == DLL_PROCESS_ATTACH)
        InitializeCriticalSection(&g_lock);
    return TRUE;
}

}  // extern "C"
