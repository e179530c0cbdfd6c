// The real ZelUpdater.dll and Downloader.dll, driven by zelhost.exe, against
// Wine's BITS and a local HTTP server (downloader/tests/http_server.py, which
// serves GET /file/SIZE/NAME with a content that depends on NAME).
#include "EngineTestSupport.h"
#include "HostProcess.h"

#include "updater/UpdateTypes.h"

#include "downloader/include/Downloader.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace
{

using UpdaterTests::HostProcess;
using UpdaterTests::TestHostKey;

constexpr DWORD kStateSliceMs = 5;
constexpr DWORD kDownloadLimitMs = 120000;

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

template <class T>
T Entry(HMODULE module, const char* name)
{
    using GenericFunction = void (*)();
    return reinterpret_cast<T>(reinterpret_cast<GenericFunction>(GetProcAddress(module, name)));
}

std::string ServerBase()
{
    std::ifstream state(Narrow(UpdaterTests::ExecutableDirectory()) + "http_server.state");
    int port = 0;
    state >> port;
    return "http://127.0.0.1:" + std::to_string(port) + "/file/";
}

// Polls the saved state until the job is gone again with the update still
// known, noting whether a job's id was saved in between, and which. The served
// files are not signed: the completed installer is rejected at once, and it and
// the certificate files are deleted while the update waits for its retry.
bool WaitForCompletedAndRejected(const TestHostKey& key, bool& sawJob, std::set<std::wstring>* jobIds = nullptr)
{
    for (DWORD waited = 0; waited < kDownloadLimitMs; waited += kStateSliceMs)
    {
        const std::wstring jobId = key.StateText(L"DownloadJobId");
        if (jobId != L"<missing>" && jobIds != nullptr)
            jobIds->insert(jobId);
        if (jobId != L"<missing>")
            sawJob = true;
        else if (sawJob && !key.HasStateValue(L"DownloadedFile") && key.StateText(L"Version") != L"<missing>")
            return true;
        Sleep(kStateSliceMs);
    }
    return false;
}

class EndToEndTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(UpdaterTests::EnsureEngineProductInstalled()); }

    std::string InitializeCommand() const
    {
        return "initialize type=viewer key=" + Narrow(m_key.Path()) +
               " host=1.0 upgrade=" + Narrow(UpdaterTests::kEngineProductUpgradeCode);
    }

    TestHostKey m_key{HKEY_CURRENT_USER};
    HostProcess m_host{UpdaterTests::ExecutableDirectory()};
};

TEST_F(EndToEndTest, AnOfferedUpdateIsDownloadedPolledAndCompleted)
{
    constexpr size_t kInstallerSize = 8000000;
    const std::string base = ServerBase();
    // Confirmation first, so that the offered update rests in Available.
    ASSERT_TRUE(m_key.SetSetting(L"Mode", ZelUpdater::ConfirmDownload));
    ASSERT_EQ("initdll 1", m_host.Run("initdll"));
    ASSERT_EQ("initialize 1", m_host.Run(InitializeCommand()));
    ASSERT_EQ("update 1", m_host.Run("update 17 version=2.0 url=" + base + std::to_string(kInstallerSize) +
                                     "/setup.exe size=" + std::to_string(kInstallerSize) + " cert=" + base +
                                     "1000/first.cer cert=" + base + "2000/second.cer"));
    // The engine writes the state's values one by one, the version first: wait
    // for the certificate URLs too, or the read may come between the two.
    ASSERT_TRUE(UpdaterTests::WaitFor([&] {
        return m_key.StateText(L"Version") == L"2.0" && m_key.StateMultiText(L"ExtraCertUrls").size() == 2;
    }));
    EXPECT_FALSE(m_key.HasStateValue(L"DownloadJobId"));

    ASSERT_TRUE(m_key.SetSetting(L"Mode", ZelUpdater::AutoInstall));
    bool sawJob = false;
    ASSERT_TRUE(WaitForCompletedAndRejected(m_key, sawJob));
    EXPECT_TRUE(sawJob) << "Downloading, with the job's id, came between";
    EXPECT_EQ(L"2.0", m_key.StateText(L"Version"));
    EXPECT_EQ(2u, m_key.StateMultiText(L"ExtraCertUrls").size());
    EXPECT_FALSE(m_key.HasStateValue(L"ExtraCertFiles"));
    EXPECT_EQ("free 1", m_host.Run("free"));
    EXPECT_EQ("freedll 1", m_host.Run("freedll"));
}

TEST_F(EndToEndTest, AJobRunningWhenTheHostLetsGoIsResumedAtTheNextStart)
{
    constexpr size_t kInstallerSize = 64000000;
    const std::string base = ServerBase();
    ASSERT_EQ("initdll 1", m_host.Run("initdll"));
    ASSERT_EQ("initialize 1", m_host.Run(InitializeCommand()));
    ASSERT_EQ("update 1", m_host.Run("update 21 version=3.0 url=" + base + std::to_string(kInstallerSize) +
                                     "/big-setup.exe size=" + std::to_string(kInstallerSize)));
    ASSERT_TRUE(UpdaterTests::WaitFor([&] { return m_key.HasStateValue(L"DownloadJobId"); }));
    const std::wstring jobId = m_key.StateText(L"DownloadJobId");
    EXPECT_EQ("free 1", m_host.Run("free"));
    EXPECT_EQ("freedll 1", m_host.Run("freedll"));
    EXPECT_EQ(jobId, m_key.StateText(L"DownloadJobId")) << "letting go cancels nothing";

    ASSERT_EQ("initdll 1", m_host.Run("initdll"));
    ASSERT_EQ("initialize 1", m_host.Run(InitializeCommand()));
    // The resumed job, known to BITS by the engine's name for it, is polled,
    // completes, and its unsigned installer is rejected.
    bool sawJob = false;
    std::set<std::wstring> jobIds;
    ASSERT_TRUE(WaitForCompletedAndRejected(m_key, sawJob, &jobIds));
    EXPECT_EQ(std::set<std::wstring>{jobId}, jobIds) << "no other job was started";
    EXPECT_EQ(L"3.0", m_key.StateText(L"Version"));
    EXPECT_EQ("free 1", m_host.Run("free"));
    EXPECT_EQ("freedll 1", m_host.Run("freedll"));
}

// A saved state may name a job of another program of the same user: the engine
// leaves that job as it is and downloads the update with a job of its own.
TEST_F(EndToEndTest, AnotherProgramsJobInTheSavedStateIsLeftAlone)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const HMODULE library = LoadLibraryW((UpdaterTests::ExecutableDirectory() + L"Downloader.dll").c_str());
    ASSERT_NE(nullptr, library);
    const auto start = Entry<PFN_DlStart>(library, "DlStart");
    const auto getState = Entry<PFN_DlGetState>(library, "DlGetState");
    const auto cancel = Entry<PFN_DlCancel>(library, "DlCancel");
    ASSERT_TRUE(start && getState && cancel);
    const std::string narrowBase = ServerBase();
    const std::wstring base(narrowBase.begin(), narrowBase.end());
    GUID otherJob = {};
    HRESULT status = E_FAIL;
    ASSERT_TRUE(start(L"Another application", (base + L"1000/other.dat").c_str(), nullptr, &otherJob, &status))
        << std::hex << status;
    wchar_t otherJobText[40] = {};
    ASSERT_NE(0, StringFromGUID2(otherJob, otherJobText, 40));

    // Large enough that the engine's own job is seen before it completes.
    constexpr size_t kInstallerSize = 8000000;
    ASSERT_TRUE(m_key.SetStateText(L"Version", L"4.0"));
    ASSERT_TRUE(m_key.SetStateText(L"Url", base + std::to_wstring(kInstallerSize) + L"/own-setup.exe"));
    ASSERT_TRUE(m_key.SetStateMultiText(L"ExtraCertUrls", {}));
    ASSERT_TRUE(m_key.SetStateDword(L"FileSize", kInstallerSize));
    ASSERT_TRUE(m_key.SetStateText(L"DownloadJobId", otherJobText));
    ASSERT_EQ("initdll 1", m_host.Run("initdll"));
    ASSERT_EQ("initialize 1", m_host.Run(InitializeCommand()));
    EXPECT_TRUE(UpdaterTests::WaitFor([&] {
        const std::wstring jobId = m_key.StateText(L"DownloadJobId");
        return jobId != L"<missing>" && jobId != otherJobText;
    })) << "a job of the engine's own";
    bool sawJob = false;
    EXPECT_TRUE(WaitForCompletedAndRejected(m_key, sawJob));
    EXPECT_EQ("free 1", m_host.Run("free"));
    EXPECT_EQ("freedll 1", m_host.Run("freedll"));

    BG_JOB_STATE state = BG_JOB_STATE_ACKNOWLEDGED;
    EXPECT_TRUE(getState(&otherJob, &state, &status)) << std::hex << status;
    EXPECT_NE(BG_JOB_STATE_ACKNOWLEDGED, state) << "completed by the engine";
    EXPECT_NE(BG_JOB_STATE_CANCELLED, state) << "cancelled by the engine";
    EXPECT_TRUE(cancel(&otherJob, &status));
    FreeLibrary(library);
    CoUninitialize();
}

}  // namespace
