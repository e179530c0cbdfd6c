// Measures what Downloader.dll adds to a BITS download: one large file through
// DlStart / DlGetState polling / DlComplete against a BITS job that this
// program drives itself, and many small jobs started at once from several
// threads the same two ways. Prints figures; it is not a test.
//
//     download_bench PORT [MEGABYTES] [ROUNDS] [POLL_MS]
//
// PORT is that of downloader/tests/http_server.py on 127.0.0.1.
#include "Downloader.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Both ways poll the job state at this interval (a command-line option), as
// the updater's engine does once a second.
DWORD g_pollIntervalMs = 1000;
constexpr int kStateQueries = 100;
constexpr ULONGLONG kJobTimeoutMs = 300000;
constexpr int kSmallJobs = 50;
constexpr int kSmallJobThreads = 8;
constexpr int kSmallJobBytes = 4096;

struct Api
{
    PFN_DlStart start;
    PFN_DlGetState getState;
    PFN_DlComplete complete;
    PFN_DlCancel cancel;
    PFN_DlFreeMemory freeMemory;
};

double Now()
{
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::wstring TempPath(const std::wstring& name)
{
    wchar_t directory[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, directory);
    return directory + name;
}

template <class Function>
bool Bind(HMODULE library, Function& function, const char* name)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return function != nullptr;
}

bool IsEnd(BG_JOB_STATE state)
{
    return state == BG_JOB_STATE_TRANSFERRED || state == BG_JOB_STATE_ERROR || state == BG_JOB_STATE_CANCELLED;
}

// One file from start to completion through the library.
bool DownloadThroughLibrary(const Api& api, const std::wstring& url, const std::wstring& local)
{
    GUID id;
    HRESULT status;
    if (!api.start(L"download bench", url.c_str(), local.c_str(), &id, &status))
        return false;
    BG_JOB_STATE state = BG_JOB_STATE_QUEUED;
    const ULONGLONG deadline = GetTickCount64() + kJobTimeoutMs;
    while (api.getState(&id, &state, &status) && !IsEnd(state) && GetTickCount64() < deadline)
        Sleep(g_pollIntervalMs);
    if (state != BG_JOB_STATE_TRANSFERRED)
    {
        api.cancel(&id, &status);
        return false;
    }
    return api.complete(&id, nullptr, &status) != FALSE;
}

// The same through a BITS job of this program's own, with the calls the
// library makes.
bool DownloadThroughBits(const std::wstring& url, const std::wstring& local)
{
    IBackgroundCopyManager* manager = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(BackgroundCopyManager), nullptr, CLSCTX_LOCAL_SERVER,
                                __uuidof(IBackgroundCopyManager), reinterpret_cast<void**>(&manager))))
        return false;
    GUID id;
    IBackgroundCopyJob* job = nullptr;
    bool ok = SUCCEEDED(manager->CreateJob(L"download bench", BG_JOB_TYPE_DOWNLOAD, &id, &job));
    manager->Release();
    if (!ok)
        return false;
    ok = SUCCEEDED(job->SetMinimumRetryDelay(60)) && SUCCEEDED(job->AddFile(url.c_str(), local.c_str())) &&
         SUCCEEDED(job->Resume());
    BG_JOB_STATE state = BG_JOB_STATE_QUEUED;
    const ULONGLONG deadline = GetTickCount64() + kJobTimeoutMs;
    while (ok && SUCCEEDED(job->GetState(&state)) && !IsEnd(state) && GetTickCount64() < deadline)
        Sleep(g_pollIntervalMs);
    ok = ok && state == BG_JOB_STATE_TRANSFERRED && SUCCEEDED(job->Complete());
    if (!ok)
        job->Cancel();
    job->Release();
    return ok;
}

// Seconds for one download, or a negative number when it failed.
template <class Download>
double TimeDownload(Download download, const std::wstring& url, const std::wstring& local)
{
    DeleteFileW(local.c_str());
    const double start = Now();
    const bool ok = download(url, local);
    const double seconds = Now() - start;
    DeleteFileW(local.c_str());
    return ok ? seconds : -1;
}

// Seconds until kSmallJobs jobs, started by kSmallJobThreads threads at once,
// have all completed; negative when one failed.
template <class Download>
double TimeSmallJobs(Download download, const std::wstring& baseUrl, const wchar_t* tag)
{
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    const double start = Now();
    for (int thread = 0; thread < kSmallJobThreads; ++thread)
    {
        threads.emplace_back([&] {
            if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
            {
                ++failures;
                return;
            }
            for (int index = next++; index < kSmallJobs; index = next++)
            {
                const std::wstring name = std::wstring(tag) + std::to_wstring(index) + L".bin";
                const std::wstring local = TempPath(L"download_bench_" + name);
                DeleteFileW(local.c_str());
                if (!download(baseUrl + name, local))
                    ++failures;
                DeleteFileW(local.c_str());
            }
            CoUninitialize();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const double seconds = Now() - start;
    return failures == 0 ? seconds : -1;
}

// Milliseconds per state query of a job that has failed: through the library,
// and directly on a job that was opened once.
bool TimeStateQueries(const Api& api, const std::wstring& missingUrl, double& libraryMs, double& heldJobMs)
{
    const std::wstring local = TempPath(L"download_bench_missing.bin");
    GUID id;
    HRESULT status;
    if (!api.start(L"download bench", missingUrl.c_str(), local.c_str(), &id, &status))
        return false;
    BG_JOB_STATE state = BG_JOB_STATE_QUEUED;
    double start = Now();
    for (int query = 0; query < kStateQueries; ++query)
        api.getState(&id, &state, &status);
    libraryMs = (Now() - start) * 1000 / kStateQueries;

    IBackgroundCopyManager* manager = nullptr;
    IBackgroundCopyJob* job = nullptr;
    bool ok = SUCCEEDED(CoCreateInstance(__uuidof(BackgroundCopyManager), nullptr, CLSCTX_LOCAL_SERVER,
                                         __uuidof(IBackgroundCopyManager), reinterpret_cast<void**>(&manager))) &&
              SUCCEEDED(manager->GetJob(id, &job));
    start = Now();
    for (int query = 0; ok && query < kStateQueries; ++query)
        ok = SUCCEEDED(job->GetState(&state));
    heldJobMs = (Now() - start) * 1000 / kStateQueries;
    if (job != nullptr)
        job->Release();
    if (manager != nullptr)
        manager->Release();
    api.cancel(&id, &status);
    DeleteFileW(local.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: download_bench PORT [MEGABYTES] [ROUNDS] [POLL_MS]\n");
        return 2;
    }
    const unsigned port = static_cast<unsigned>(strtoul(argv[1], nullptr, 10));
    const unsigned megabytes = argc > 2 ? static_cast<unsigned>(strtoul(argv[2], nullptr, 10)) : 200;
    const int rounds = argc > 3 ? atoi(argv[3]) : 5;
    if (argc > 4)
        g_pollIntervalMs = static_cast<DWORD>(strtoul(argv[4], nullptr, 10));
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;

    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    directory.resize(directory.find_last_of(L"\\/") + 1);
    HMODULE library = LoadLibraryW((directory + DOWNLOADER_DLL_NAME).c_str());
    Api api = {};
    if (library == nullptr || !Bind(library, api.start, "DlStart") || !Bind(library, api.getState, "DlGetState") ||
        !Bind(library, api.complete, "DlComplete") || !Bind(library, api.cancel, "DlCancel") ||
        !Bind(library, api.freeMemory, "DlFreeMemory"))
    {
        fprintf(stderr, "cannot load %ls beside the benchmark\n", DOWNLOADER_DLL_NAME);
        return 1;
    }

    const std::wstring server = L"http://127.0.0.1:" + std::to_wstring(port) + L"/file/";
    const auto throughLibrary = [&](const std::wstring& url, const std::wstring& local) {
        return DownloadThroughLibrary(api, url, local);
    };
    // The first BITS call of a process starts the service: not part of any figure.
    if (TimeDownload(DownloadThroughBits, server + L"1/warmup.bin", TempPath(L"download_bench_warmup.bin")) < 0)
    {
        fprintf(stderr, "no download from 127.0.0.1:%u\n", port);
        return 1;
    }

    const std::wstring bigUrl = server + std::to_wstring(megabytes * 1000000ull) + L"/big.bin";
    const std::wstring bigLocal = TempPath(L"download_bench_big.bin");
    std::vector<double> libraryTimes;
    std::vector<double> bitsTimes;
    for (int round = 0; round < rounds; ++round)
    {
        libraryTimes.push_back(TimeDownload(throughLibrary, bigUrl, bigLocal));
        bitsTimes.push_back(TimeDownload(DownloadThroughBits, bigUrl, bigLocal));
        printf("round %d: library %.2f s, direct BITS %.2f s\n", round + 1, libraryTimes.back(), bitsTimes.back());
    }
    if (*std::min_element(libraryTimes.begin(), libraryTimes.end()) < 0 ||
        *std::min_element(bitsTimes.begin(), bitsTimes.end()) < 0)
    {
        fprintf(stderr, "a download of %u MB failed\n", megabytes);
        return 1;
    }
    const double libraryMedian = Median(libraryTimes);
    const double bitsMedian = Median(bitsTimes);
    printf("%u MB, median of %d: library %.2f s (%.1f MB/s), direct BITS %.2f s (%.1f MB/s), ratio %.3f\n",
           megabytes, rounds, libraryMedian, megabytes / libraryMedian, bitsMedian, megabytes / bitsMedian,
           libraryMedian / bitsMedian);

    const std::wstring smallUrl = server + std::to_wstring(kSmallJobBytes) + L"/";
    std::vector<double> smallLibrary;
    std::vector<double> smallBits;
    for (int round = 0; round < rounds; ++round)
    {
        smallLibrary.push_back(TimeSmallJobs(throughLibrary, smallUrl, L"library"));
        smallBits.push_back(TimeSmallJobs(DownloadThroughBits, smallUrl, L"bits"));
    }
    if (*std::min_element(smallLibrary.begin(), smallLibrary.end()) < 0 ||
        *std::min_element(smallBits.begin(), smallBits.end()) < 0)
    {
        fprintf(stderr, "a small job failed\n");
        return 1;
    }
    const double smallLibraryRate = kSmallJobs / Median(smallLibrary);
    const double smallBitsRate = kSmallJobs / Median(smallBits);
    printf("%d jobs of %d bytes from %d threads, median of %d: library %.1f jobs/s, direct BITS %.1f jobs/s, "
           "ratio %.3f\n",
           kSmallJobs, kSmallJobBytes, kSmallJobThreads, rounds, smallLibraryRate, smallBitsRate,
           smallLibraryRate / smallBitsRate);

    double libraryMs = 0;
    double heldJobMs = 0;
    if (!TimeStateQueries(api, L"http://127.0.0.1:" + std::to_wstring(port) + L"/missing", libraryMs, heldJobMs))
    {
        fprintf(stderr, "the state queries failed\n");
        return 1;
    }
    printf("state query, mean of %d: library %.2f ms (opens the job anew), direct BITS on a held job %.2f ms\n",
           kStateQueries, libraryMs, heldJobMs);

    FreeLibrary(library);
    CoUninitialize();
    return 0;
}
