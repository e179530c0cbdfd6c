// The real ZelUpdater.dll and Downloader.dll, driven by zelhost.exe, against
// Wine's BITS and a local HTTP server (downloader/tests/http_server.py, which
// serves GET /file/SIZE/NAME with a content that depends on NAME).
#include "EngineTestSupport.h"
#include "HostProcess.h"

#include "updater/UpdateTypes.h"

#include <gtest/gtest.h>

#include <fstream>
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

std::string ServerBase()
{
    std::ifstream state(Narrow(UpdaterTests::ExecutableDirectory()) + "http_server.state");
    int port = 0;
    state >> port;
    return "http://127.0.0.1:" + std::to_string(port) + "/file/";
}

// Polls the saved state until the job is gone again with the update still
// known, noting whether the job's id was saved in between. The served files
// are not signed: the completed installer is rejected at once, and it and the
// certificate files are deleted while the update waits for its retry.
bool WaitForCompletedAndRejected(const TestHostKey& key, bool& sawJob)
{
    for (DWORD waited = 0; waited < kDownloadLimitMs; waited += kStateSliceMs)
    {
        if (key.HasStateValue(L"DownloadJobId"))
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
    ASSERT_TRUE(UpdaterTests::WaitFor([&] { return m_key.StateText(L"Version") == L"2.0"; }));
    EXPECT_FALSE(m_key.HasStateValue(L"DownloadJobId"));
    EXPECT_EQ(2u, m_key.StateMultiText(L"ExtraCertUrls").size());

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
    // The resumed job is polled, completes, and its unsigned installer is rejected.
    bool sawJob = false;
    ASSERT_TRUE(WaitForCompletedAndRejected(m_key, sawJob));
    EXPECT_EQ(L"3.0", m_key.StateText(L"Version"));
    EXPECT_EQ("free 1", m_host.Run("free"));
    EXPECT_EQ("freedll 1", m_host.Run("freedll"));
}

}  // namespace
