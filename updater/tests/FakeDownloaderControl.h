#pragma once

#include <windows.h>

#include <cstdint>

// The script of the test Downloader.dll and what it saw, shared between the
// library and the tests that drive the engine through it. The tests reach
// the library's own copy through its extra export FakeDlControl.
namespace FakeDownloader
{

constexpr DWORD kMaxPaths = 4;
constexpr DWORD kMaxText = 512;
constexpr DWORD kMaxNamedJobs = 2;

// A job other than the scripted one that BITS knows, by its display name.
struct NamedJob
{
    GUID id;
    wchar_t displayName[kMaxText];
};

struct Script
{
    BOOL startResult = TRUE;
    HRESULT startCode = S_OK;
    GUID jobId = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    BOOL stateResult = TRUE;
    HRESULT stateCode = S_OK;
    DWORD jobState = 2;
    BOOL progressResult = TRUE;
    // What BITS reports while the total is unknown.
    uint64_t bytesTotal = ~0ull;
    uint64_t bytesTransferred = 0;
    BOOL errorResult = TRUE;
    DWORD errorContext = 5;
    HRESULT errorCode = static_cast<HRESULT>(0x80190194);
    wchar_t errorText[kMaxText] = L"Not found";
    BOOL completeResult = TRUE;
    HRESULT completeCode = S_OK;
    DWORD pathCount = 0;
    wchar_t paths[kMaxPaths][MAX_PATH] = {};
    // The URL that BITS reports for each of paths; empty: the URL that the
    // start gave at the same position.
    wchar_t pathUrls[kMaxPaths][kMaxText] = {};
    BOOL cancelResult = TRUE;
    NamedJob namedJobs[kMaxNamedJobs] = {};
};

struct Calls
{
    LONG start = 0;
    LONG getState = 0;
    LONG getProgress = 0;
    LONG getError = 0;
    LONG completeBundle = 0;
    LONG cancel = 0;
    LONG updateJobProxy = 0;
    LONG freeMemory = 0;
    wchar_t jobName[kMaxText] = {};
    DWORD fileCount = 0;
    wchar_t urls[kMaxPaths][kMaxText] = {};
    BOOL localNamesNull = TRUE;
    DWORD proxyLength = 0;
    BOOL proxyGiven = FALSE;
    GUID lastCancelled = {};
    GUID lastQueried = {};
    // Calls that named a job other than the scripted one.
    LONG otherJobCalls = 0;
};

struct Control
{
    Script script;
    Calls calls;
};

// Exported by the test library: its one control block, locked by the caller
// with the returned critical section while reading or writing it.
using ControlFunction = Control* (*)(CRITICAL_SECTION** lock);

}  // namespace FakeDownloader
