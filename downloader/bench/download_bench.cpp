// Measures what Downloader.dll adds to BITS: one large file through DlStart /
// DlGetState polling / DlComplete against a BITS job that this program drives
// itself; many small jobs started at once from several threads the same two
// ways; and the cost of one state query three ways on the same transferred
// job: through the library, the floor of any library that keeps no state
// about callers' jobs (GetJob, GetState and Release on a manager the process
// holds), and on a job the process holds open. Every comparison alternates
// which way goes first from round to round and prints the minimum, median and
// maximum over its rounds. Prints figures; it is not a test.
//
//     download_bench PORT [MEGABYTES] [ROUNDS] [POLL_MS]
//
// PORT is that of downloader/tests/http_server.py on 127.0.0.1. POLL_MS
// (default 10) is the state polling interval of both ways: short enough that
// the polling step is well under 1 % of a large download.
#include "Downloader.h"

#include "runtime/bench/Spread.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Both ways poll the job state at this interval (a command-line option).
DWORD g_pollIntervalMs = 10;
constexpr int kStateQueriesPerRound = 200;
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

// "min/median/max" with the given format for each.
std::string Show(const Spread& spread, const char* format)
{
    char text[128];
    const std::string pattern = std::string(format) + "/" + format + "/" + format;
    snprintf(text, sizeof(text), pattern.c_str(), spread.min, spread.median, spread.max);
    return text;
}

bool AnyFailed(const std::vector<double>& values)
{
    return std::any_of(values.begin(), values.end(), [](double value) { return value < 0; });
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

// Milliseconds per state query, kStateQueriesPerRound at a time.
template <class Query>
double TimeQueries(Query query)
{
    const double start = Now();
    for (int index = 0; index < kStateQueriesPerRound; ++index)
    {
        if (!query())
            return -1;
    }
    return (Now() - start) * 1000 / kStateQueriesPerRound;
}

// One state query of the same transferred job three ways, in rounds that
// alternate the order: through the library; GetJob, GetState and Release on a
// manager the process holds (what a library that keeps no state about its
// callers' jobs pays at least); GetState on a job the process holds.
bool TimeStateQueries(const Api& api, const std::wstring& url, int rounds, std::vector<double>& library,
                      std::vector<double>& floor, std::vector<double>& heldJob)
{
    const std::wstring local = TempPath(L"download_bench_queries.bin");
    DeleteFileW(local.c_str());
    GUID id;
    HRESULT status;
    if (!api.start(L"download bench", url.c_str(), local.c_str(), &id, &status))
        return false;
    BG_JOB_STATE state = BG_JOB_STATE_QUEUED;
    while (api.getState(&id, &state, &status) && !IsEnd(state))
        Sleep(g_pollIntervalMs);

    IBackgroundCopyManager* manager = nullptr;
    IBackgroundCopyJob* job = nullptr;
    bool ok = state == BG_JOB_STATE_TRANSFERRED &&
              SUCCEEDED(CoCreateInstance(__uuidof(BackgroundCopyManager), nullptr, CLSCTX_LOCAL_SERVER,
                                         __uuidof(IBackgroundCopyManager), reinterpret_cast<void**>(&manager))) &&
              SUCCEEDED(manager->GetJob(id, &job));
    const auto throughLibrary = [&] { return api.getState(&id, &state, &status) != FALSE; };
    const auto onHeldManager = [&] {
        IBackgroundCopyJob* opened = nullptr;
        if (FAILED(manager->GetJob(id, &opened)))
            return false;
        const bool read = SUCCEEDED(opened->GetState(&state));
        opened->Release();
        return read;
    };
    const auto onHeldJob = [&] { return SUCCEEDED(job->GetState(&state)); };
    for (int round = 0; ok && round < rounds; ++round)
    {
        if (round % 2 == 0)
        {
            library.push_back(TimeQueries(throughLibrary));
            floor.push_back(TimeQueries(onHeldManager));
            heldJob.push_back(TimeQueries(onHeldJob));
        }
        else
        {
            heldJob.push_back(TimeQueries(onHeldJob));
            floor.push_back(TimeQueries(onHeldManager));
            library.push_back(TimeQueries(throughLibrary));
        }
        ok = library.back() >= 0 && floor.back() >= 0 && heldJob.back() >= 0;
    }
    if (job != nullptr)
        job->Release();
    if (manager != nullptr)
        manager->Release();
    api.cancel(&id, &status);
    DeleteFileW(local.c_str());
    return ok;
}

// Each round's first over second.
std::vector<double> Ratios(const std::vector<double>& first, const std::vector<double>& second)
{
    std::vector<double> ratios;
    for (size_t index = 0; index < first.size() && index < second.size(); ++index)
        ratios.push_back(first[index] / second[index]);
    return ratios;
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

    // The state queries first, while no download competes with them.
    std::vector<double> libraryQueries;
    std::vector<double> floorQueries;
    std::vector<double> heldJobQueries;
    const int queryRounds = 4 * rounds;
    if (!TimeStateQueries(api, server + L"4096/queries.bin", queryRounds, libraryQueries, floorQueries,
                          heldJobQueries))
    {
        fprintf(stderr, "the state queries failed\n");
        return 1;
    }
    printf("state query of a transferred job, ms, min/median/max of %d rounds of %d: library %s, floor (GetJob, "
           "GetState, Release on a held manager) %s, held job %s\n",
           queryRounds, kStateQueriesPerRound, Show(SpreadOf(libraryQueries), "%.3f").c_str(),
           Show(SpreadOf(floorQueries), "%.3f").c_str(), Show(SpreadOf(heldJobQueries), "%.3f").c_str());
    printf("  per round: library/floor %s (goal at most 1.25), library/held job %s, floor/held job %s\n",
           Show(SpreadOf(Ratios(libraryQueries, floorQueries)), "%.2f").c_str(),
           Show(SpreadOf(Ratios(libraryQueries, heldJobQueries)), "%.2f").c_str(),
           Show(SpreadOf(Ratios(floorQueries, heldJobQueries)), "%.2f").c_str());

    const std::wstring bigUrl = server + std::to_wstring(megabytes * 1000000ull) + L"/big.bin";
    const std::wstring bigLocal = TempPath(L"download_bench_big.bin");
    std::vector<double> libraryTimes;
    std::vector<double> bitsTimes;
    for (int round = 0; round < rounds; ++round)
    {
        // Odd rounds let the direct job go first.
        if (round % 2 == 0)
            libraryTimes.push_back(TimeDownload(throughLibrary, bigUrl, bigLocal));
        bitsTimes.push_back(TimeDownload(DownloadThroughBits, bigUrl, bigLocal));
        if (round % 2 != 0)
            libraryTimes.push_back(TimeDownload(throughLibrary, bigUrl, bigLocal));
        printf("round %d: library %.2f s, direct BITS %.2f s\n", round + 1, libraryTimes.back(), bitsTimes.back());
    }
    if (AnyFailed(libraryTimes) || AnyFailed(bitsTimes))
    {
        fprintf(stderr, "a download of %u MB failed\n", megabytes);
        return 1;
    }
    printf("%u MB polled every %lu ms, s, min/median/max of %d: library %s, direct BITS %s; per round "
           "library/direct %s\n",
           megabytes, static_cast<unsigned long>(g_pollIntervalMs), rounds, Show(SpreadOf(libraryTimes), "%.2f").c_str(),
           Show(SpreadOf(bitsTimes), "%.2f").c_str(), Show(SpreadOf(Ratios(libraryTimes, bitsTimes)), "%.3f").c_str());

    const std::wstring smallUrl = server + std::to_wstring(kSmallJobBytes) + L"/";
    std::vector<double> smallLibrary;
    std::vector<double> smallBits;
    for (int round = 0; round < rounds; ++round)
    {
        if (round % 2 == 0)
            smallLibrary.push_back(TimeSmallJobs(throughLibrary, smallUrl, L"library"));
        smallBits.push_back(TimeSmallJobs(DownloadThroughBits, smallUrl, L"bits"));
        if (round % 2 != 0)
            smallLibrary.push_back(TimeSmallJobs(throughLibrary, smallUrl, L"library"));
    }
    if (AnyFailed(smallLibrary) || AnyFailed(smallBits))
    {
        fprintf(stderr, "a small job failed\n");
        return 1;
    }
    printf("%d jobs of %d bytes from %d threads, s, min/median/max of %d: library %s, direct BITS %s; per round "
           "library/direct %s\n",
           kSmallJobs, kSmallJobBytes, kSmallJobThreads, rounds, Show(SpreadOf(smallLibrary), "%.2f").c_str(),
           Show(SpreadOf(smallBits), "%.2f").c_str(), Show(SpreadOf(Ratios(smallLibrary, smallBits)), "%.3f").c_str());

    FreeLibrary(library);
    CoUninitialize();
    return 0;
}
