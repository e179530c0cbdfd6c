// Downloader.dll against the platform's BITS and a local HTTP server of
// generated files, bound by name the way the updater binds it.
#include "Downloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The casts give these codes the signed type of the statuses they are compared with, whatever type
// the header declares them as.
constexpr HRESULT kHttp400 = static_cast<HRESULT>(BG_E_HTTP_ERROR_400);
constexpr HRESULT kHttp404 = static_cast<HRESULT>(BG_E_HTTP_ERROR_404);
constexpr HRESULT kNotFound = static_cast<HRESULT>(BG_E_NOT_FOUND);
constexpr DWORD kPollIntervalMs = 20;
// What all the jobs of one test may take together: Wine's BITS transfers the
// jobs of every process one after another, so under load a small job can wait
// behind another test's large one.
constexpr DWORD kJobsBudgetMs = 120000;
// A call into BITS that never returns (its service stopped answering, or is
// still starting under load) cannot be abandoned: past this the test program
// ends itself with a message, well before CTest would kill it without one.
constexpr std::chrono::milliseconds kHangLimit{180000};
// The server's content: byte i of a file is (i + seed) % 251.
constexpr unsigned kPatternPeriod = 251;

// Keeps the trailing backslash, so callers append a bare file name: "C:\t\x.exe" gives "C:\t\". A
// path without any separator gives an empty string, because npos + 1 wraps to 0.
std::wstring ExecutableDirectory()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    return directory.substr(0, directory.find_last_of(L"\\/") + 1);
}

std::wstring TempDirectory()
{
    wchar_t path[MAX_PATH + 1];
    // Arguments are evaluated before the constructor runs, so the buffer is filled by the time it
    // is copied. The returned length excludes the terminator, and the path ends in a backslash.
    return std::wstring(path, GetTempPathW(MAX_PATH + 1, path));
}

// Rebuilds what the server sends for a file. The seed is the sum of the character codes of the
// name, so the name must be exactly the one passed to Url, without a query. For "ab" the seed is
// 97 + 98 = 195: byte 0 is 195, and byte 56 is 251 % 251 = 0.
std::vector<uint8_t> Content(size_t size, const std::wstring& name)
{
    unsigned seed = 0;
    for (wchar_t c : name)
        seed += static_cast<unsigned>(c);
    std::vector<uint8_t> bytes(size);
    for (size_t index = 0; index < size; ++index)
        bytes[index] = static_cast<uint8_t>((index + seed) % kPatternPeriod);
    return bytes;
}

// A file that cannot be opened gives an empty vector, so a comparison with expected content simply
// fails, and a missing server state file ends up as port 0 in SetUp.
std::vector<uint8_t> ReadWholeFile(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    uint8_t block[65536];
    DWORD read = 0;
    while (ReadFile(file, block, sizeof(block), &read, nullptr) && read != 0)
        bytes.insert(bytes.end(), block, block + read);
    CloseHandle(file);
    return bytes;
}

// A name no other test run uses, so that files left in the shared temporary
// directory by an earlier run cannot change which names are taken.
std::wstring UniqueStem(const wchar_t* prefix)
{
    GUID guid;
    CoCreateGuid(&guid);
    wchar_t text[64];
    // Appends 12 hex digits, so with the terminator the prefix may have at most 51 characters to
    // fit the 64 of the buffer.
    swprintf(text, 64, L"%ls%08lx%04x", prefix, static_cast<unsigned long>(guid.Data1), guid.Data2);
    return text;
}

// Ends the test program when the test it watches has not ended within
// kHangLimit, saying which test hung and at which step.
class CHangWatchdog
{
public:
    CHangWatchdog() : m_thread([this] { Watch(); }) {}
    ~CHangWatchdog()
    {
        {
            // The flag changes under the mutex, so the watcher cannot check it, miss the change
            // and then sleep through the notification. The inner block releases the mutex before
            // the notification, and the join keeps the members alive until the watcher has left
            // them.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    CHangWatchdog(const CHangWatchdog&) = delete;
    CHangWatchdog& operator=(const CHangWatchdog&) = delete;

    // The text must stay valid until the next call (a literal).
    void Step(const char* step) { m_step = step; }
    void LastState(BG_JOB_STATE state) { m_lastState = static_cast<int>(state); }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // True means the test ended in time. The predicate also covers an end signalled before the
        // wait began and wakeups without a cause, so the code below runs only after the full
        // limit.
        if (m_wake.wait_for(lock, kHangLimit, [this] { return m_ended; }))
            return;
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        fprintf(stderr, "%s.%s hung: no end within %u s while %s (last job state %d); BITS or the local HTTP "
                        "server stopped answering\n",
                test != nullptr ? test->test_suite_name() : "?", test != nullptr ? test->name() : "?",
                static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(kHangLimit).count()),
                m_step.load(), m_lastState.load());
        // TerminateProcess runs no C runtime cleanup, so the message is flushed first. An ordinary
        // exit could itself wait on the call that hangs.
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 1);
    }

    // Guards m_ended only. The step and the last state are atomics, because the test's thread
    // writes them without the lock while the watcher may read them.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_ended = false;
    std::atomic<const char*> m_step{"starting"};
    // Stays -1 until WaitForEnd has read a state, which tells a hang before the first poll from
    // one during polling.
    std::atomic<int> m_lastState{-1};
    // Declared last: members are initialised in order of declaration, and the thread uses all the
    // others as soon as it starts.
    std::thread m_thread;
};

// Gives each test COM, a freshly bound library, the server's port and a watchdog. A test starts a
// job, waits in WaitForEnd, then completes or cancels it through the bound pointers; paths put in
// m_cleanup are deleted in TearDown, not earlier.
class DownloadApiBitsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One deadline for all the jobs of a test, not one for each wait. At 120 s it comes before
        // the watchdog's 180 s, so a job that is merely slow is reported as a normal failure and
        // the other tests still run.
        m_jobsDeadline = GetTickCount64() + kJobsBudgetMs;
        m_watchdog.Step("initialising COM and loading the library");
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // The full path makes the loader take the DLL beside the test program instead of searching
        // for one.
        m_library = LoadLibraryW((ExecutableDirectory() + DOWNLOADER_DLL_NAME).c_str());
        ASSERT_NE(m_library, nullptr) << GetLastError();
        ASSERT_TRUE(Bind(m_start, "DlStart") && Bind(m_startEx, "DlStartEx") && Bind(m_startBundle, "DlStartBundle") &&
                    Bind(m_getState, "DlGetState") && Bind(m_getProgress, "DlGetProgress") &&
                    Bind(m_getError, "DlGetError") && Bind(m_complete, "DlComplete") &&
                    Bind(m_completeBundle, "DlCompleteBundle") && Bind(m_cancel, "DlCancel") &&
                    Bind(m_updateJobProxy, "DlUpdateJobProxy") && Bind(m_freeMemory, "DlFreeMemory"));
        // "PORT PID", written by the fixture.
        const std::vector<uint8_t> state = ReadWholeFile(ExecutableDirectory() + L"http_server.state");
        // strtoul stops at the space, so "8080 1234" gives 8080. An empty or missing file gives 0,
        // which the next check catches.
        m_port = static_cast<unsigned>(strtoul(std::string(state.begin(), state.end()).c_str(), nullptr, 10));
        ASSERT_NE(m_port, 0u) << "the HTTP server fixture did not start";
        m_watchdog.Step("calling the library");
    }

    // GoogleTest calls this even after a fatal failure in SetUp, so the library may not have been
    // loaded. It is freed while COM is still initialised.
    void TearDown() override
    {
        m_watchdog.Step("cleaning up");
        for (const std::wstring& path : m_cleanup)
            DeleteFileW(path.c_str());
        if (m_library != nullptr)
            FreeLibrary(m_library);
        CoUninitialize();
    }

    // The function type comes from the member passed in, and nothing checks it against the export,
    // so the PFN types must match the DLL. The step through void* avoids compiler warnings about
    // casting between unrelated function types.
    template <class Function>
    bool Bind(Function& function, const char* name)
    {
        function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(m_library, name)));
        return function != nullptr;
    }

    // The size and name in the path tell the server what to generate: Url(1234, L"b/x.cer") ends
    // in /file/1234/b/x.cer. Nothing is escaped, so the name must already be valid in a URL.
    std::wstring Url(size_t size, const std::wstring& name) const
    {
        return L"http://127.0.0.1:" + std::to_wstring(m_port) + L"/file/" + std::to_wstring(size) + L"/" + name;
    }

    // Polls until the job has transferred or failed, the state cannot be read,
    // or the test's budget for its jobs is spent.
    BG_JOB_STATE WaitForEnd(const GUID& id)
    {
        m_watchdog.Step("polling a job's state");
        BG_JOB_STATE state = BG_JOB_STATE_QUEUED;
        for (;;)
        {
            // Preset to a failure, here and in the tests, so that S_OK proves that the library
            // wrote the status.
            HRESULT status = E_FAIL;
            const BOOL read = m_getState(&id, &state, &status);
            EXPECT_TRUE(read);
            EXPECT_EQ(status, S_OK);
            if (!read)
                break;
            m_watchdog.LastState(state);
            // Other states, a transient error among them, keep the loop going. This check precedes
            // the deadline, so a job seen to have ended is never reported as late.
            if (state == BG_JOB_STATE_TRANSFERRED || state == BG_JOB_STATE_ERROR)
                break;
            if (GetTickCount64() >= m_jobsDeadline)
            {
                ADD_FAILURE() << "the test's jobs did not end within " << kJobsBudgetMs / 1000
                              << " s; last state " << state;
                break;
            }
            Sleep(kPollIntervalMs);
        }
        m_watchdog.Step("calling the library");
        return state;
    }

    // The job is gone, or (where BITS lists cancelled jobs a while) cancelled.
    void ExpectCancelled(const GUID& id)
    {
        BG_JOB_STATE state = BG_JOB_STATE_QUEUED;
        HRESULT status = E_FAIL;
        if (m_getState(&id, &state, &status))
            EXPECT_EQ(state, BG_JOB_STATE_CANCELLED);
        else
            EXPECT_EQ(status, kNotFound);
    }

    // Starts a one-file job without local name, waits for it and completes it;
    // returns the local name the library chose.
    std::wstring DownloadWithoutLocalName(const std::wstring& url)
    {
        // Uses EXPECT throughout, since the ASSERT macros need a function that returns void. After
        // a failure it carries on and may return an empty string.
        GUID id = {};
        HRESULT status = E_FAIL;
        EXPECT_TRUE(m_start(L"dl test", url.c_str(), nullptr, &id, &status));
        EXPECT_EQ(status, S_OK);
        EXPECT_EQ(WaitForEnd(id), BG_JOB_STATE_TRANSFERRED);
        LPWSTR name = nullptr;
        EXPECT_TRUE(m_complete(&id, &name, &status));
        EXPECT_EQ(status, S_OK);
        // Copied before the library's buffer is released; null becomes an empty string, which is
        // not put up for deletion.
        std::wstring result = name != nullptr ? name : L"";
        m_freeMemory(name);
        if (!result.empty())
            m_cleanup.push_back(result);
        return result;
    }

    // Runs from the fixture's construction to its destruction, so a hang in SetUp or TearDown is
    // caught too.
    CHangWatchdog m_watchdog;
    ULONGLONG m_jobsDeadline = 0;
    HMODULE m_library = nullptr;
    unsigned m_port = 0;
    std::vector<std::wstring> m_cleanup;
    PFN_DlStart m_start = nullptr;
    PFN_DlStartEx m_startEx = nullptr;
    PFN_DlStartBundle m_startBundle = nullptr;
    PFN_DlGetState m_getState = nullptr;
    PFN_DlGetProgress m_getProgress = nullptr;
    PFN_DlGetError m_getError = nullptr;
    PFN_DlComplete m_complete = nullptr;
    PFN_DlCompleteBundle m_completeBundle = nullptr;
    PFN_DlCancel m_cancel = nullptr;
    PFN_DlUpdateJobProxy m_updateJobProxy = nullptr;
    PFN_DlFreeMemory m_freeMemory = nullptr;
};

TEST_F(DownloadApiBitsTest, BundleOfTwoFilesDownloadsAndCompletes)
{
    const std::wstring stem = UniqueStem(L"dl_bundle_");
    std::wstring url1 = Url(300000, L"a/" + stem + L"_installer.exe");
    std::wstring url2 = Url(1234, L"b/" + stem + L"_cert.cer");
    std::wstring local1 = TempDirectory() + stem + L"_installer.exe";
    std::wstring local2 = TempDirectory() + stem + L"_cert.cer";
    m_cleanup = {local1, local2};
    // BG_FILE_INFO takes pointers to writable strings, hence &url1[0]. The checks after the call
    // confirm that the library left the caller's pointers in place.
    BG_FILE_INFO files[] = {{&url1[0], &local1[0]}, {&url2[0], &local2[0]}};

    GUID id = {};
    HRESULT status = E_FAIL;
    ASSERT_TRUE(m_startBundle(L"dl test bundle", 2, files, nullptr, 0, &id, &status));
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(files[0].RemoteName, &url1[0]);
    EXPECT_EQ(files[1].LocalName, &local2[0]);
    ASSERT_EQ(WaitForEnd(id), BG_JOB_STATE_TRANSFERRED);

    BG_JOB_PROGRESS progress = {};
    ASSERT_TRUE(m_getProgress(&id, &progress, &status));
    EXPECT_EQ(progress.FilesTotal, 2u);
    EXPECT_EQ(progress.FilesTransferred, 2u);
    // The sum of both files: 300000 + 1234.
    EXPECT_EQ(progress.BytesTransferred, 301234u);

    DWORD count = 0;
    LPWSTR* names = nullptr;
    ASSERT_TRUE(m_completeBundle(&id, &count, &names, &status));
    EXPECT_EQ(status, S_OK);
    ASSERT_EQ(count, 2u);
    // A set, so the test does not depend on the order in which the names come back. Each name is
    // freed on its own, then the array that held them.
    std::set<std::wstring> completed;
    for (DWORD index = 0; index < count; ++index)
    {
        ASSERT_NE(names[index], nullptr);
        completed.insert(names[index]);
        m_freeMemory(names[index]);
    }
    m_freeMemory(names);
    EXPECT_EQ(completed, (std::set<std::wstring>{local1, local2}));
    EXPECT_TRUE(ReadWholeFile(local1) == Content(300000, L"a/" + stem + L"_installer.exe"));
    EXPECT_TRUE(ReadWholeFile(local2) == Content(1234, L"b/" + stem + L"_cert.cer"));
}

TEST_F(DownloadApiBitsTest, NamesFromTheUrlAreNumberedInTheTemporaryDirectory)
{
    const std::wstring stem = UniqueStem(L"setup");
    const std::wstring path = L"dir/" + stem + L".exe";
    // The query must show up neither in the local name nor in the content, which is why Content
    // gets the path alone.
    const std::wstring url = Url(5000, path) + L"?x=1";
    const std::wstring expected[] = {stem + L".exe", stem + L" (1).exe", stem + L" (2).exe"};
    for (const std::wstring& name : expected)
    {
        SCOPED_TRACE(testing::PrintToString(name));
        // Each file stays on disk until TearDown, so the same URL meets a taken name in the second
        // and third rounds and has to get (1) and then (2).
        const std::wstring local = DownloadWithoutLocalName(url);
        EXPECT_EQ(local, TempDirectory() + name);
        EXPECT_TRUE(ReadWholeFile(local) == Content(5000, path));
    }
}

// Names without a dot, and names that could climb out of the temporary
// directory, get a fresh temporary file there instead.
TEST_F(DownloadApiBitsTest, OtherNamesGetATemporaryFile)
{
    const std::wstring stem = UniqueStem(L"dl_");
    // In order: a name without a dot, an empty name, a name that starts with two dots, and one
    // with two dots in the middle.
    const std::wstring paths[] = {L"dir/download", L"dir/", L"x/.." + stem + L".exe", L"x/" + stem + L"..exe"};
    for (const std::wstring& path : paths)
    {
        SCOPED_TRACE(testing::PrintToString(path));
        const std::wstring local = DownloadWithoutLocalName(Url(777, path));
        // Fatal, because the substr calls below need a path longer than the directory.
        ASSERT_GT(local.size(), TempDirectory().size());
        EXPECT_EQ(local.substr(0, TempDirectory().size()), TempDirectory());
        const std::wstring name = local.substr(TempDirectory().size());
        EXPECT_EQ(name.find_first_of(L"\\/"), std::wstring::npos);
        // Bears on the last two paths, the only ones that contain the stem: no part of the
        // rejected name may be reused.
        EXPECT_EQ(name.find(stem), std::wstring::npos);
        EXPECT_EQ(name.substr(name.size() - 4), L".tmp");
        EXPECT_TRUE(ReadWholeFile(local) == Content(777, path));
    }
}

TEST_F(DownloadApiBitsTest, MissingFileReportsTheHttpError)
{
    const std::wstring local = TempDirectory() + UniqueStem(L"dl_missing_") + L".bin";
    m_cleanup = {local};
    const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(m_port) + L"/missing.bin";
    GUID id = {};
    HRESULT status = E_FAIL;
    ASSERT_TRUE(m_start(L"dl test 404", url.c_str(), local.c_str(), &id, &status));
    ASSERT_EQ(WaitForEnd(id), BG_JOB_STATE_ERROR);

    BG_ERROR_CONTEXT context = BG_ERROR_CONTEXT_NONE;
    HRESULT code = S_OK;
    ASSERT_TRUE(m_getError(&id, &context, &code, 1033, nullptr, &status));
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(context, BG_ERROR_CONTEXT_REMOTE_FILE);
    EXPECT_EQ(code, kHttp404);
    // BITS keeps a failed job until it is cancelled or completed, so this also removes it from the
    // queue.
    ASSERT_TRUE(m_cancel(&id, &status));
}

TEST_F(DownloadApiBitsTest, UnknownJobIsNotFound)
{
    GUID unknown;
    ASSERT_EQ(CoCreateGuid(&unknown), S_OK);
    HRESULT status = E_FAIL;
    BG_JOB_STATE state;
    EXPECT_FALSE(m_getState(&unknown, &state, &status));
    EXPECT_EQ(status, kNotFound);
    BG_JOB_PROGRESS progress;
    // Reset before each call, so that the result of the previous one cannot satisfy the next
    // check.
    status = E_FAIL;
    EXPECT_FALSE(m_getProgress(&unknown, &progress, &status));
    EXPECT_EQ(status, kNotFound);
    BG_ERROR_CONTEXT context;
    HRESULT code;
    status = E_FAIL;
    EXPECT_FALSE(m_getError(&unknown, &context, &code, 1033, nullptr, &status));
    EXPECT_EQ(status, kNotFound);
    LPWSTR name = nullptr;
    status = E_FAIL;
    EXPECT_FALSE(m_complete(&unknown, &name, &status));
    EXPECT_EQ(status, kNotFound);
    EXPECT_EQ(name, nullptr);
    status = E_FAIL;
    EXPECT_FALSE(m_cancel(&unknown, &status));
    EXPECT_EQ(status, kNotFound);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(kNotFound));
}

TEST_F(DownloadApiBitsTest, CancelWithoutStatusPointerCancels)
{
    const std::wstring local = TempDirectory() + UniqueStem(L"dl_cancel_") + L".bin";
    m_cleanup = {local};
    // Large enough that the transfer is unlikely to end before the cancellation.
    const std::wstring url = Url(50000000, L"big.bin");
    GUID id = {};
    HRESULT status = E_FAIL;
    ASSERT_TRUE(m_start(L"dl test cancel", url.c_str(), local.c_str(), &id, &status));
    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_TRUE(m_cancel(&id, nullptr));
    EXPECT_TRUE(SUCCEEDED(static_cast<HRESULT>(GetLastError())));

    ExpectCancelled(id);
    EXPECT_FALSE(m_complete(&id, nullptr, &status));
}

TEST_F(DownloadApiBitsTest, CompleteBundleWithoutNamesPointer)
{
    const std::wstring local = TempDirectory() + UniqueStem(L"dl_nonames_") + L".bin";
    m_cleanup = {local};
    const std::wstring url = Url(2048, L"nonames.bin");
    GUID id = {};
    HRESULT status = E_FAIL;
    ASSERT_TRUE(m_start(L"dl test", url.c_str(), local.c_str(), &id, &status));
    ASSERT_EQ(WaitForEnd(id), BG_JOB_STATE_TRANSFERRED);
    // Starts at a value other than 0, so the check below shows that the library wrote the count.
    DWORD count = 3;
    ASSERT_TRUE(m_completeBundle(&id, &count, nullptr, &status));
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(ReadWholeFile(local) == Content(2048, L"nonames.bin"));
}

TEST_F(DownloadApiBitsTest, UrlThatCannotBeParsed)
{
    GUID id = {};
    HRESULT status = E_FAIL;
    // Without a local name the library has to derive one from the URL, and this text offers none.
    EXPECT_FALSE(m_start(L"dl test", L"no url at all", nullptr, &id, &status));
    EXPECT_EQ(status, kHttp400);
    // The job that was created for it is cancelled again.
    ExpectCancelled(id);
}

}  // namespace
