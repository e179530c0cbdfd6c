// Several threads start small downloads through Downloader.dll and poll each
// one's state and progress at a short interval until it has transferred, then
// complete it and check the file, as many updaters in one process would. One
// run ends with a line of counts and its exit code:
//     0 every job completed with the right content
//     1 a call failed, a job failed or timed out, or a file was wrong
//     3 a call did not return (the threads' last steps are printed)
// A crash ends the process with the exception's code. Run it many times in a
// row to find races (see the README's Downloader section).
//
//     dl_polling_stress PORT [THREADS] [JOBS_PER_THREAD] [POLL_MS] [mta|sta|mixed]
//
// PORT is that of downloader/tests/http_server.py on 127.0.0.1.
#include "Downloader.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Applies to one job and is looked at only between polls, so it needs calls that return. A call
// that never does is left to the hang check in main.
constexpr DWORD kJobTimeoutMs = 120000;
// No call of any thread returned for this long: a hang, not a slow machine.
constexpr DWORD kHangLimitMs = 60000;
// Must match the server's own period, or every file counts as wrong.
constexpr unsigned kPatternPeriod = 251;
constexpr size_t kSmallestFile = 2000;

// Filled in main before the threads start and only read afterwards, so they share it without a
// lock. The pointers lead into the library, which must stay loaded until the last thread has
// ended.
struct Api
{
    PFN_DlStart start;
    PFN_DlGetState getState;
    PFN_DlGetProgress getProgress;
    PFN_DlComplete complete;
    PFN_DlCancel cancel;
    PFN_DlFreeMemory freeMemory;
};

// What one polling thread is doing, for the hang report.
struct ThreadRecord
{
    // Atomic because main reads it while the thread may be stuck in a call. Only the pointer is
    // stored, so it must be given string literals.
    std::atomic<const char*> step{"starting"};
    std::atomic<int> jobsDone{0};
    std::atomic<int> failures{0};
    // Needs no atomic: main sets it before the thread starts, and nothing writes it later.
    DWORD apartment = COINIT_MULTITHREADED;
};

// One time shared by all threads, so a single stuck thread is reported only once the others have
// stopped making calls too.
std::atomic<ULONGLONG> g_lastReturn{0};

void Returned()
{
    g_lastReturn = GetTickCount64();
}

// Leaves function null when the library has no such export, which ends the chain of calls in main.
template <class Function>
bool Bind(HMODULE library, Function& function, const char* name)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return function != nullptr;
}

// The server's content for a name: byte i is (i + seed) % 251.
bool HasContent(const std::wstring& path, const std::string& name, size_t size)
{
    // The seed is the sum of the name's bytes: "ab" gives 97 + 98 = 195, so byte 60 must be 255 %
    // 251 = 4.
    unsigned seed = 0;
    for (unsigned char c : name)
        seed += c;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // One byte more than expected, so that a file that is too long reads as size + 1 and fails the
    // comparison below, just as a short one does.
    std::vector<unsigned char> bytes(size + 1);
    DWORD read = 0;
    const BOOL ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    if (!ok || read != size)
        return false;
    for (size_t index = 0; index < size; ++index)
    {
        if (bytes[index] != (index + seed) % kPatternPeriod)
            return false;
    }
    return true;
}

// One job from start to completion; false with a message when anything failed.
bool RunJob(const Api& api, const std::wstring& server, int thread, int job, DWORD pollMs, ThreadRecord& record)
{
    // Sizes vary with the thread and the job: thread 2, job 3 asks for 2000 + 194 + 39 = 2233
    // bytes.
    const size_t size = kSmallestFile + static_cast<size_t>(thread) * 97 + static_cast<size_t>(job) * 13;
    // The process id, thread and job keep parallel runs and threads from sharing a local file. The
    // name also sets the expected content, so a file swapped with another job's is likely to be
    // noticed.
    const std::string name =
        "stress_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(thread) + "_" + std::to_string(job) + ".bin";
    const std::wstring wideName(name.begin(), name.end());
    const std::wstring url = server + std::to_wstring(size) + L"/" + wideName;
    wchar_t directory[MAX_PATH + 1];
    // GetTempPathW returns the length and fills the buffer before the string is built from both.
    // The path ends in a backslash, so the name can follow directly.
    const std::wstring local = std::wstring(directory, GetTempPathW(MAX_PATH + 1, directory)) + wideName;
    DeleteFileW(local.c_str());

    GUID id = {};
    HRESULT status = E_FAIL;
    // The step is set before each call into the library and Returned() follows it. The hang report
    // depends on this pairing, so a new call needs both.
    record.step = "DlStart";
    const BOOL started = api.start(L"polling stress", url.c_str(), local.c_str(), &id, &status);
    Returned();
    if (!started)
    {
        fprintf(stderr, "thread %d job %d: DlStart failed, 0x%08lx\n", thread, job, static_cast<unsigned long>(status));
        return false;
    }
    const ULONGLONG deadline = GetTickCount64() + kJobTimeoutMs;
    BG_JOB_STATE state = BG_JOB_STATE_QUEUED;
    for (;;)
    {
        record.step = "DlGetState";
        const BOOL read = api.getState(&id, &state, &status);
        Returned();
        if (!read)
        {
            fprintf(stderr, "thread %d job %d: DlGetState failed, 0x%08lx\n", thread, job,
                    static_cast<unsigned long>(status));
            break;
        }
        BG_JOB_PROGRESS progress = {};
        record.step = "DlGetProgress";
        const BOOL progressRead = api.getProgress(&id, &progress, &status);
        Returned();
        if (!progressRead)
        {
            fprintf(stderr, "thread %d job %d: DlGetProgress failed, 0x%08lx\n", thread, job,
                    static_cast<unsigned long>(status));
            break;
        }
        // Any other state, BG_JOB_STATE_TRANSIENT_ERROR among them, is polled again until the
        // deadline. The check comes after the progress call, so progress is read in the final
        // state too.
        if (state == BG_JOB_STATE_TRANSFERRED || state == BG_JOB_STATE_ERROR || state == BG_JOB_STATE_CANCELLED)
            break;
        if (GetTickCount64() >= deadline)
        {
            fprintf(stderr, "thread %d job %d: still in state %d after %lu s\n", thread, job, static_cast<int>(state),
                    static_cast<unsigned long>(kJobTimeoutMs / 1000));
            break;
        }
        record.step = "sleeping";
        Sleep(pollMs);
    }
    // Failed calls and the timeout leave the loop with the last state seen. A job that has not
    // transferred is cancelled here so that it does not stay behind after the run.
    if (state != BG_JOB_STATE_TRANSFERRED)
    {
        fprintf(stderr, "thread %d job %d: ended in state %d\n", thread, job, static_cast<int>(state));
        record.step = "DlCancel";
        api.cancel(&id, nullptr);
        Returned();
        DeleteFileW(local.c_str());
        return false;
    }
    LPWSTR completedName = nullptr;
    record.step = "DlComplete";
    const BOOL completed = api.complete(&id, &completedName, &status);
    Returned();
    // Compared before freeMemory gives the string back, as the pointer must not be used after
    // that.
    const bool sameName = completedName != nullptr && local == completedName;
    api.freeMemory(completedName);
    // The file is read only when the call succeeded and the name matched, so the message below can
    // blame the content without its having been looked at.
    const bool ok = completed && sameName && HasContent(local, name, size);
    if (!ok)
        fprintf(stderr, "thread %d job %d: DlComplete %s (0x%08lx), name %s, content wrong or missing\n", thread, job,
                completed ? "succeeded" : "failed", static_cast<unsigned long>(status), sameName ? "right" : "wrong");
    DeleteFileW(local.c_str());
    return ok;
}

// With "mixed", odd thread numbers get a single-threaded apartment and even ones the multithreaded
// one. An unknown word counts as "mta".
DWORD ApartmentOf(const char* option, int thread)
{
    if (strcmp(option, "sta") == 0)
        return COINIT_APARTMENTTHREADED;
    if (strcmp(option, "mixed") == 0 && thread % 2 != 0)
        return COINIT_APARTMENTTHREADED;
    return COINIT_MULTITHREADED;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: dl_polling_stress PORT [THREADS] [JOBS_PER_THREAD] [POLL_MS] [mta|sta|mixed]\n");
        return 2;
    }
    const unsigned port = static_cast<unsigned>(strtoul(argv[1], nullptr, 10));
    const int threadCount = argc > 2 ? atoi(argv[2]) : 8;
    const int jobsPerThread = argc > 3 ? atoi(argv[3]) : 20;
    const DWORD pollMs = argc > 4 ? static_cast<DWORD>(strtoul(argv[4], nullptr, 10)) : 50;
    const char* const apartments = argc > 5 ? argv[5] : "mta";
    // Also catches arguments that are not numbers, for which atoi gives 0. Exit code 2 stands for
    // wrong usage.
    if (threadCount <= 0 || jobsPerThread <= 0)
        return 2;

    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    // Keeps the trailing separator, so the library's name can be appended and is loaded from the
    // program's own directory.
    directory.resize(directory.find_last_of(L"\\/") + 1);
    HMODULE library = LoadLibraryW((directory + DOWNLOADER_DLL_NAME).c_str());
    Api api = {};
    if (library == nullptr || !Bind(library, api.start, "DlStart") || !Bind(library, api.getState, "DlGetState") ||
        !Bind(library, api.getProgress, "DlGetProgress") || !Bind(library, api.complete, "DlComplete") ||
        !Bind(library, api.cancel, "DlCancel") || !Bind(library, api.freeMemory, "DlFreeMemory"))
    {
        fprintf(stderr, "cannot load %ls beside the program\n", DOWNLOADER_DLL_NAME);
        return 1;
    }
    const std::wstring server = L"http://127.0.0.1:" + std::to_wstring(port) + L"/file/";

    // Given its full size at once: the threads hold references to the elements, and atomics cannot
    // be moved to a larger block.
    std::vector<ThreadRecord> records(static_cast<size_t>(threadCount));
    std::atomic<int> running{threadCount};
    std::vector<std::thread> threads;
    const ULONGLONG start = GetTickCount64();
    // Starts the hang clock. With the initial 0, the first check would measure the time since
    // Windows started and could report a hang at once.
    Returned();
    for (int thread = 0; thread < threadCount; ++thread)
    {
        ThreadRecord& record = records[static_cast<size_t>(thread)];
        record.apartment = ApartmentOf(apartments, thread);
        // The thread number is captured by value because the loop goes on changing its variable
        // while the threads run.
        threads.emplace_back([&, thread] {
            if (FAILED(CoInitializeEx(nullptr, record.apartment)))
            {
                // No job can run without COM, so all of them count as failed and the exit code
                // shows it.
                record.failures = jobsPerThread;
            }
            else
            {
                for (int job = 0; job < jobsPerThread; ++job)
                {
                    if (RunJob(api, server, thread, job, pollMs, record))
                        ++record.jobsDone;
                    else
                        ++record.failures;
                }
                record.step = "CoUninitialize";
                CoUninitialize();
            }
            record.step = "ended";
            // Must come last, since main stops watching for hangs when this reaches zero and then
            // waits in join.
            --running;
        });
    }
    while (running > 0)
    {
        Sleep(100);
        if (GetTickCount64() - g_lastReturn.load() < kHangLimitMs)
            continue;
        fprintf(stderr, "hang: no call returned for %lu s\n", static_cast<unsigned long>(kHangLimitMs / 1000));
        for (int thread = 0; thread < threadCount; ++thread)
        {
            const ThreadRecord& record = records[static_cast<size_t>(thread)];
            fprintf(stderr, "  thread %d (%s): %d jobs done, in %s\n", thread,
                    record.apartment == COINIT_MULTITHREADED ? "MTA" : "STA", record.jobsDone.load(),
                    record.step.load());
        }
        fflush(stderr);
        // Ends the process without joining, since a stuck thread would never let join return.
        // Nothing is flushed on this way out, hence the fflush before it.
        TerminateProcess(GetCurrentProcess(), 3);
    }
    for (std::thread& thread : threads)
        thread.join();

    int done = 0;
    int failed = 0;
    for (const ThreadRecord& record : records)
    {
        done += record.jobsDone;
        failed += record.failures;
    }
    printf("%d threads (%s) polling every %lu ms: %d of %d jobs completed, %d failed, %.1f s\n", threadCount,
           apartments, static_cast<unsigned long>(pollMs), done, threadCount * jobsPerThread, failed,
           static_cast<double>(GetTickCount64() - start) / 1000);
    // Only after the joins, when no thread can still be running code of the library.
    FreeLibrary(library);
    return failed == 0 ? 0 : 1;
}
