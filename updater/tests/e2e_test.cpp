// The real ZelUpdater.dll and Downloader.dll, driven by zelhost.exe, against
// Wine's BITS and a local HTTP server (downloader/tests/http_server.py, which
// serves GET /file/SIZE/NAME with a content that depends on NAME).
#include "EngineTestSupport.h"
#include "HostProcess.h"

#include "updater/UpdateTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace
{

using UpdaterTests::HostProcess;
using UpdaterTests::TestHostKey;

constexpr DWORD kPatternPeriod = 251;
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

// Whether the file holds what the server sends for NAME of that size.
bool HoldsServedContent(const std::wstring& path, const std::string& name, size_t size)
{
    std::ifstream file(Narrow(path), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() != size)
        return false;
    DWORD seed = 0;
    for (unsigned char c : name)
        seed += c;
    seed %= kPatternPeriod;
    for (size_t i = 0; i < size; ++i)
    {
        if (static_cast<unsigned char>(bytes[i]) != (i + seed) % kPatternPeriod)
            return false;
    }
    return true;
}

// Polls the saved state until it holds a downloaded file, noting whether a
// job was seen on the way.
bool WaitForDownloaded(const TestHostKey& key, bool& sawJob)
{
    for (DWORD waited = 0; waited < kDownloadLimitMs; waited += kStateSliceMs)
    {
        if (key.HasStateValue(L"DownloadJobId"))
            sawJob = true;
        if (key.HasStateValue(L"DownloadedFile") && key.HasStateValue(L"DownloadedTime"))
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
    ASSERT_TRUE(WaitForDownloaded(m_key, sawJob));
    EXPECT_TRUE(sawJob) << "Downloading, with the job's id, came between";
    EXPECT_FALSE(m_key.HasStateValue(L"DownloadJobId"));

    // BITS lists a job's files in the order they were added, Wine's in the
    // reverse: which served file the library names first depends on the
    // platform, so the files are matched by their content here.
    std::vector<std::wstring> files = m_key.StateMultiText(L"ExtraCertFiles");
    ASSERT_EQ(2u, files.size());
    files.insert(files.begin(), m_key.StateText(L"DownloadedFile"));
    const struct
    {
        const char* name;
        size_t size;
    } served[] = {{"setup.exe", kInstallerSize}, {"first.cer", 1000}, {"second.cer", 2000}};
    for (const auto& file : served)
    {
        const auto match = std::find_if(files.begin(), files.end(), [&](const std::wstring& path) {
            return HoldsServedContent(path, file.name, file.size);
        });
        EXPECT_NE(files.end(), match) << file.name;
    }
    EXPECT_EQ("free 1", m_host.Run("free"));
    EXPECT_EQ("freedll 1", m_host.Run("freedll"));
    for (const std::wstring& file : files)
        DeleteFileW(file.c_str());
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
    bool sawJob = false;
    ASSERT_TRUE(WaitForDownloaded(m_key, sawJob));
    const std::wstring installer = m_key.StateText(L"DownloadedFile");
    EXPECT_TRUE(HoldsServedContent(installer, "big-setup.exe", kInstallerSize));
    EXPECT_EQ("free 1", m_host.Run("free"));
    EXPECT_EQ("freedll 1", m_host.Run("freedll"));
    DeleteFileW(installer.c_str());
}

}  // namespace
