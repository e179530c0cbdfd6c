/*
 * Downloader.dll: background downloads through BITS behind a plain C interface.
 *
 * A caller links Downloader.lib (or binds the exports by name with GetProcAddress,
 * using the PFN_... types below), initialises COM on every calling thread, starts
 * a job, polls it and then ends it with exactly one of DlComplete,
 * DlCompleteBundle or DlCancel. The job lives in BITS and is named by the GUID
 * that the start functions return; the caller keeps that GUID.
 *
 * Every function but DlFreeMemory returns TRUE on success and FALSE on failure,
 * and reports the outcome through its last argument, the status: S_OK or a BITS
 * success code, or an error HRESULT. When a function fails its argument checks
 * before it touches the status, nothing is written through any pointer.
 *
 * Texts and arrays of texts that the library returns belong to its own heap and
 * are released with DlFreeMemory (each text of an array first, then the array).
 */
#ifndef DOWNLOADER_DOWNLOADER_H
#define DOWNLOADER_DOWNLOADER_H

#include <windows.h>
#include <bits.h>
#include <bitsmsg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's file name, loaded from the caller's own directory. */
#define DOWNLOADER_DLL_NAME L"Downloader.dll"

/*
 * Status values that the library makes itself; every other error HRESULT is
 * passed through from COM or BITS unchanged (BG_E_NOT_FOUND for a job
 * identifier that BITS does not know, for one).
 *
 *   E_UNEXPECTED          a missing display name, file list, file count or identifier
 *                         pointer; DlCompleteBundle without a count pointer;
 *                         DlUpdateJobProxy without a descriptor
 *   E_INVALIDARG          a file without URL; a proxy descriptor that does not parse
 *   E_OUTOFMEMORY         copies and allocations; a proxy that could not be registered
 *                         for credentials (among them: the job has a proxy already);
 *                         DlCompleteBundle of a job without files
 *   BG_E_HTTP_ERROR_400   the URL of a file without local name cannot be parsed
 *   0x8007xxxx            HRESULT_FROM_WIN32 of the last error: local names, temporary
 *                         files, copying an error description
 */
/*
 * The proxy descriptor is the tagged byte form of the proxy record (host, port,
 * optional user and masked password, enabled flag) that the updater writes; it
 * names a proxy for http URLs only. On a 407 challenge DlGetState offers the
 * descriptor's credentials to the proxy once per scheme, in this order:
 * Negotiate, Digest, Basic, NTLM, Passport.
 */

/* Starts a job with one file and no proxy. local_name may be null or empty:
   the library then picks a file in the user's temporary directory. */
BOOL WINAPI DlStart(LPCWSTR display_name, LPCWSTR url, LPCWSTR local_name, GUID* job_id, HRESULT* status);

/* As DlStart, with a proxy descriptor (required). */
BOOL WINAPI DlStartEx(LPCWSTR display_name, LPCWSTR url, LPCWSTR local_name, const BYTE* proxy_descriptor,
                      DWORD descriptor_size, GUID* job_id, HRESULT* status);

/* Starts a job with several files; the file list is only read. A null
   descriptor starts the job without a proxy. */
BOOL WINAPI DlStartBundle(LPCWSTR display_name, DWORD file_count, const BG_FILE_INFO* files,
                          const BYTE* proxy_descriptor, DWORD descriptor_size, GUID* job_id, HRESULT* status);

/* Reads the job state; answers the proxy's authentication challenges. */
BOOL WINAPI DlGetState(const GUID* job_id, BG_JOB_STATE* state, HRESULT* status);

BOOL WINAPI DlGetProgress(const GUID* job_id, BG_JOB_PROGRESS* progress, HRESULT* status);

/* Reads the job's error. description may be null; the text it receives (null
   when empty) is released with DlFreeMemory. */
BOOL WINAPI DlGetError(const GUID* job_id, BG_ERROR_CONTEXT* context, HRESULT* error_code, DWORD language_id,
                       LPWSTR* description, HRESULT* status);

/* Completes the job; local_name (may be null) receives the local path of its
   first file (null when empty). */
BOOL WINAPI DlComplete(const GUID* job_id, LPWSTR* local_name, HRESULT* status);

/* Completes the job; local_names (may be null) receives an array of count
   local paths. With a null local_names the job is completed and count is 0. */
BOOL WINAPI DlCompleteBundle(const GUID* job_id, DWORD* count, LPWSTR** local_names, HRESULT* status);

/* Cancels the job; status may be null. The status is also the thread's last
   error afterwards. */
BOOL WINAPI DlCancel(const GUID* job_id, HRESULT* status);

/* Gives a running job a proxy. A job has at most one: a second one is set in
   BITS but reported as E_OUTOFMEMORY, and the first one's credentials stay. */
BOOL WINAPI DlUpdateJobProxy(const GUID* job_id, const BYTE* proxy_descriptor, DWORD descriptor_size,
                             HRESULT* status);

/* Releases a text or array that the library returned; null is ignored. */
void WINAPI DlFreeMemory(void* memory);

/* Function pointer types for binding the exports by name. */
typedef BOOL(WINAPI* PFN_DlStart)(LPCWSTR, LPCWSTR, LPCWSTR, GUID*, HRESULT*);
typedef BOOL(WINAPI* PFN_DlStartEx)(LPCWSTR, LPCWSTR, LPCWSTR, const BYTE*, DWORD, GUID*, HRESULT*);
typedef BOOL(WINAPI* PFN_DlStartBundle)(LPCWSTR, DWORD, const BG_FILE_INFO*, const BYTE*, DWORD, GUID*, HRESULT*);
typedef BOOL(WINAPI* PFN_DlGetState)(const GUID*, BG_JOB_STATE*, HRESULT*);
typedef BOOL(WINAPI* PFN_DlGetProgress)(const GUID*, BG_JOB_PROGRESS*, HRESULT*);
typedef BOOL(WINAPI* PFN_DlGetError)(const GUID*, BG_ERROR_CONTEXT*, HRESULT*, DWORD, LPWSTR*, HRESULT*);
typedef BOOL(WINAPI* PFN_DlComplete)(const GUID*, LPWSTR*, HRESULT*);
typedef BOOL(WINAPI* PFN_DlCompleteBundle)(const GUID*, DWORD*, LPWSTR**, HRESULT*);
typedef BOOL(WINAPI* PFN_DlCancel)(const GUID*, HRESULT*);
typedef BOOL(WINAPI* PFN_DlUpdateJobProxy)(const GUID*, const BYTE*, DWORD, HRESULT*);
typedef void(WINAPI* PFN_DlFreeMemory)(void*);

#ifdef __cplusplus
}
#endif

#endif /* DOWNLOADER_DOWNLOADER_H */
