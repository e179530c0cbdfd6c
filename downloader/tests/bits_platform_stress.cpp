// The platform's BITS under the same load as dl_polling_stress, without the
// download library: what it shows belongs to the platform. Two loads:
//
//     bits_platform_stress managers THREADS POLLS
//         each thread polls a job of its own, creating and releasing a BITS
//         manager for every poll, with no pause (Wine's COM crashes)
//     bits_platform_stress jobs PORT THREADS JOBS_PER_THREAD POLL_MS [COMPLETE_DELAY_MS]
//         each thread downloads small files from downloader/tests/http_server.py
//         through a manager of its own, polls state and progress every POLL_MS
//         and completes each job once it has transferred, optionally after a
//         pause (Wine's BITS service stops answering)
//
// Exit code 0 when every call succeeded, 1 when one failed, 3 when no call
// returned for 60 s (each thread's last step is printed); a crash ends the
// process with the exception's code.
#include <windows.h>

#include <bits.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr ULONGLONG kHangLimitMs = 60000;

std::atomic<ULONGLONG> g_lastReturn{0};
std::atomic<int> g_failures{0};

struct Step
{
    std::atomic<const char*> name{"starting"};
};

void Returned(HRESULT result, const char* what)
{
    g_lastReturn = GetTickCount64();
    if (FAILED(result))
    {
        ++g_failures;
        fprintf(stderr, "%s failed, 0x%08lx\n", what, static_cast<unsigned long>(result));
    }
}

HRESULT CreateManager(IBackgroundCopyManager** manager)
{
    return CoCreateInstance(__uuidof(BackgroundCopyManager), nullptr, CLSCTX_LOCAL_SERVER,
                            __uuidof(IBackgroundCopyManager), reinterpret_cast<void**>(manager));
}

// One job, polled by GetJob and GetState through a manager made for each poll.
void PollWithNewManagers(int polls, Step& step)
{
    IBackgroundCopyManager* manager = nullptr;
    IBackgroundCopyJob* job = nullptr;
    GUID id;
    step.name = "CreateJob";
    HRESULT result = CreateManager(&manager);
    if (SUCCEEDED(result))
        result = manager->CreateJob(L"platform stress", BG_JOB_TYPE_DOWNLOAD, &id, &job);
    Returned(result, "creating the job");
    if (FAILED(result))
        return;
    job->Release();
    manager->Release();
    for (int poll = 0; poll < polls; ++poll)
    {
        step.name = "CoCreateInstance, GetJob, GetState, Release";
        result = CreateManager(&manager);
        if (SUCCEEDED(result))
        {
            result = manager->GetJob(id, &job);
            if (SUCCEEDED(result))
            {
                BG_JOB_STATE state;
                result = job->GetState(&state);
                job->Release();
            }
            manager->Release();
        }
        Returned(result, "a poll");
    }
    step.name = "Cancel";
    if (SUCCEEDED(CreateManager(&manager)))
    {
        if (SUCCEEDED(manager->GetJob(id, &job)))
        {
            job->Cancel();
            job->Release();
        }
        manager->Release();
    }
    step.name = "ended";
}

// Small downloads through one manager, polled and completed as the library's
// callers do.
void DownloadJobs(unsigned port, int thread, int jobs, DWORD pollMs, DWORD completeDelayMs, Step& step)
{
    IBackgroundCopyManager* manager = nullptr;
    step.name = "CoCreateInstance";
    HRESULT result = CreateManager(&manager);
    Returned(result, "CoCreateInstance");
    if (FAILED(result))
        return;
    wchar_t directory[MAX_PATH + 1];
    const std::wstring temp(directory, GetTempPathW(MAX_PATH + 1, directory));
    for (int index = 0; index < jobs; ++index)
    {
        const std::wstring name = L"platform_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                  std::to_wstring(thread) + L"_" + std::to_wstring(index) + L".bin";
        const std::wstring url =
            L"http://127.0.0.1:" + std::to_wstring(port) + L"/file/" + std::to_wstring(2000 + index) + L"/" + name;
        const std::wstring local = temp + name;
        GUID id;
        IBackgroundCopyJob* job = nullptr;
        step.name = "CreateJob, AddFile, Resume";
        result = manager->CreateJob(L"platform stress", BG_JOB_TYPE_DOWNLOAD, &id, &job);
        if (SUCCEEDED(result))
        {
            result = job->AddFile(url.c_str(), local.c_str());
            if (SUCCEEDED(result))
                result = job->Resume();
            job->Release();
        }
        Returned(result, "starting a job");
        BG_JOB_STATE state = BG_JOB_STATE_QUEUED;
        while (SUCCEEDED(result))
        {
            step.name = "GetJob, GetState, GetProgress";
            result = manager->GetJob(id, &job);
            if (SUCCEEDED(result))
            {
                BG_JOB_PROGRESS progress;
                result = job->GetState(&state);
                if (SUCCEEDED(result))
                    result = job->GetProgress(&progress);
                job->Release();
            }
            Returned(result, "a poll");
            if (state == BG_JOB_STATE_TRANSFERRED || state == BG_JOB_STATE_ERROR)
                break;
            step.name = "sleeping";
            Sleep(pollMs);
        }
        if (SUCCEEDED(result))
        {
            Sleep(completeDelayMs);
            step.name = "GetJob, Complete";
            result = state == BG_JOB_STATE_TRANSFERRED ? manager->GetJob(id, &job) : E_FAIL;
            if (SUCCEEDED(result))
            {
                result = job->Complete();
                job->Release();
            }
            Returned(result, "completing a job");
        }
        DeleteFileW(local.c_str());
    }
    manager->Release();
    step.name = "ended";
}

}  // namespace

int main(int argc, char** argv)
{
    const bool managers = argc == 4 && strcmp(argv[1], "managers") == 0;
    const bool jobs = (argc == 6 || argc == 7) && strcmp(argv[1], "jobs") == 0;
    if (!managers && !jobs)
    {
        fprintf(stderr, "usage: bits_platform_stress managers THREADS POLLS\n"
                        "       bits_platform_stress jobs PORT THREADS JOBS_PER_THREAD POLL_MS [COMPLETE_DELAY_MS]\n");
        return 2;
    }
    const int threadCount = atoi(argv[managers ? 2 : 3]);
    std::vector<Step> steps(static_cast<size_t>(threadCount > 0 ? threadCount : 0));
    std::atomic<int> running{threadCount};
    std::vector<std::thread> threads;
    g_lastReturn = GetTickCount64();
    for (int thread = 0; thread < threadCount; ++thread)
    {
        threads.emplace_back([&, thread] {
            if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
            {
                if (managers)
                    PollWithNewManagers(atoi(argv[3]), steps[static_cast<size_t>(thread)]);
                else
                    DownloadJobs(static_cast<unsigned>(strtoul(argv[2], nullptr, 10)), thread, atoi(argv[4]),
                                 static_cast<DWORD>(strtoul(argv[5], nullptr, 10)),
                                 argc == 7 ? static_cast<DWORD>(strtoul(argv[6], nullptr, 10)) : 0,
                                 steps[static_cast<size_t>(thread)]);
                CoUninitialize();
            }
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
            fprintf(stderr, "  thread %d: in %s\n", thread, steps[static_cast<size_t>(thread)].name.load());
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    for (std::thread& thread : threads)
        thread.join();
    printf("%d threads: %d failed calls\n", threadCount, g_failures.load());
    return g_failures == 0 ? 0 : 1;
}
