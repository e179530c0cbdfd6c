#pragma once

#include "downloader/ComPtr.h"
#include "downloader/LibraryMemory.h"

#include "runtime/LinkedList.h"
#include "runtime/UnicodeString.h"

#include <windows.h>

#include <bits.h>

namespace Downloader
{

// The BITS jobs behind the exported functions. Each operation reports the
// HRESULT of its outcome through status and returns non-zero on success; BITS
// and COM errors pass through unchanged.

// Minimum delay before BITS retries a job after a transient error.
constexpr ULONG kMinimumRetryDelaySeconds = 60;
// The longest proxy list text ("http=http://host:port") that is applied.
constexpr DWORD kMaxProxyListChars = 1024;

using CLibraryTextList = OrbRT::TLinkedList<CLibraryText>;

// The job with this identifier, from the caller's apartment's manager; a null
// identifier is E_UNEXPECTED like every other missing argument. The caller
// holds its turn with BITS (CSharedBitsManager::EnterCall) for as long as it
// keeps the job.
[[nodiscard]] BOOL OpenJob(const GUID* jobId, TComPtr<IBackgroundCopyJob>& job, HRESULT& status) noexcept;

// Creates the job, gives it the proxy of the descriptor (when one is given)
// and its files, and resumes it. jobId receives the identifier as soon as the
// job exists. A failure after that cancels the job, except when
// SetMinimumRetryDelay failed: that job stays, suspended, with the caller.
[[nodiscard]] BOOL StartJob(const wchar_t* displayName, DWORD fileCount, const BG_FILE_INFO* files,
                            const BYTE* descriptor, DWORD descriptorSize, GUID* jobId, HRESULT& status) noexcept;

// A given local name is used unchanged. Without one the file is named after
// the URL in the user's temporary directory, or gets a fresh temporary file
// there; that file is created empty to reserve the name and reported through
// created, so that a failed start can delete it.
[[nodiscard]] BOOL ResolveLocalName(const wchar_t* remoteName, const wchar_t* localName, OrbRT::CUnicodeString& path,
                                    BOOL& created, HRESULT& status) noexcept;

// The last segment of the URL's path up to its first "?", when it contains a
// dot; otherwise empty. Fails for a URL that WinHTTP cannot parse.
[[nodiscard]] BOOL FileNameFromUrl(const wchar_t* url, OrbRT::CUnicodeString& name) noexcept;

// Sets the descriptor's proxy on the job and registers a context that keeps
// the descriptor for the credentials fallback. A job has at most one context:
// a second descriptor still sets the proxy but fails with E_OUTOFMEMORY.
[[nodiscard]] BOOL ApplyProxy(IBackgroundCopyJob* job, const GUID& jobId, const BYTE* descriptor,
                              DWORD descriptorSize, HRESULT& status) noexcept;

// The state; a job that failed on the proxy's authentication challenge is
// given the next credentials, resumed and asked again.
[[nodiscard]] BOOL QueryState(const GUID* jobId, BG_JOB_STATE& state, HRESULT& status) noexcept;
[[nodiscard]] BOOL QueryProgress(const GUID* jobId, BG_JOB_PROGRESS& progress, HRESULT& status) noexcept;
// context and code are written once the error is read; description, when
// wanted, receives the error text in library memory (null when empty).
[[nodiscard]] BOOL QueryError(const GUID* jobId, BG_ERROR_CONTEXT* context, HRESULT* code, DWORD languageId,
                              CLibraryText* description, HRESULT& status) noexcept;

// The local names wanted (the first one, or all in BITS's order) are read
// before completion; when that fails the job is not completed. The context
// is forgotten and the status is that of Complete.
[[nodiscard]] BOOL CompleteJob(const GUID* jobId, CLibraryText* firstName, CLibraryTextList* allNames,
                               HRESULT& status) noexcept;

// Cancels the job and forgets its context in every case.
[[nodiscard]] BOOL CancelJob(const GUID* jobId, HRESULT& status) noexcept;

// Gives a job that exists a proxy, as ApplyProxy.
[[nodiscard]] BOOL UpdateJobProxy(const GUID* jobId, const BYTE* descriptor, DWORD descriptorSize,
                                  HRESULT& status) noexcept;

}  // namespace Downloader
