/*
 * Takes an installer from its path to a running process: its command line is built, its signature
 * is checked against the trusted certificates, and it is started while the checked file is still
 * held open. The command-line tests compare strings and need no files. The others pass the
 * fixture's publisher certificate as the built-in one and let certificate files add more. A start
 * needs the handle that VerifyInstaller filled, open until StartInstaller returns. What really ran
 * is then read from the ".cmdline" record that the started program writes beside itself, and the
 * handle is closed before the file is deleted.
 */
#include "updater/trust/InstallerLaunch.h"

#include "trust_fixtures.h"

#include <gtest/gtest.h>

#include <wintrust.h>

#include <string>
#include <vector>

namespace ZelUpdater
{
namespace
{

// With polls of 20 ms this allows 500 attempts, and the loops that use it stop at the first
// success. The same limit serves the wait for a record and the wait for a deletion.
constexpr DWORD kRecordWaitMs = 10000;
constexpr DWORD kPollMs = 20;

// Writes ok on success and on refusal alike; a caller that expects a refusal looks at ok alone and
// ignores the returned text.
std::wstring CommandLine(const wchar_t* path, const InstallerLaunchOptions& options, bool* ok)
{
    OrbRT::CUnicodeString commandLine;
    *ok = BuildInstallerCommandLine(path, options, &commandLine) != FALSE;
    return commandLine.GetString();
}

// Each UTF-16 unit is cut down to one char, so the result is faithful for ASCII text only.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Returns void because gtest's ASSERT macros need it. A failed ASSERT here leaves this helper
// only, and the calling test goes on.
void AddFiles(OrbRT::CStringList* list, std::initializer_list<std::wstring> paths)
{
    for (const std::wstring& path : paths)
        ASSERT_TRUE(list->Add(path.c_str()));
}

TEST(InstallerCommandLineTest, FollowsClientTypeInteractionAndLogSetting)
{
    const wchar_t* const spaced = L"C:\\Program Files\\Vantor\\setup 2.exe";
    const wchar_t* const plain = L"C:\\Temp\\setup.exe";
    struct Case
    {
        const wchar_t* path;
        InstallerLaunchOptions options;  // isViewer, interactive, interactiveInstall, createInstallerLogs
        std::wstring expected;
    };
    // Quotes appear around the program only when its path has a space, but the log paths have them
    // in both cases. The silent switches are dropped only for a viewer with at least one of the
    // two interactive flags set. Any non-zero log setting counts as on, as 1 and 7 show.
    const Case cases[] = {
        {spaced, {FALSE, FALSE, FALSE, 0}, L"\"C:\\Program Files\\Vantor\\setup 2.exe\" /VERYSILENT /SUPPRESSMSGBOXES"},
        {spaced, {TRUE, TRUE, FALSE, 0}, L"\"C:\\Program Files\\Vantor\\setup 2.exe\""},
        {spaced, {TRUE, FALSE, TRUE, 0}, L"\"C:\\Program Files\\Vantor\\setup 2.exe\""},
        {spaced, {TRUE, FALSE, FALSE, 0}, L"\"C:\\Program Files\\Vantor\\setup 2.exe\" /VERYSILENT /SUPPRESSMSGBOXES"},
        // A Server installs silently even when the user asked for the installation.
        {plain, {FALSE, TRUE, TRUE, 0}, L"C:\\Temp\\setup.exe /VERYSILENT /SUPPRESSMSGBOXES"},
        {plain, {FALSE, FALSE, FALSE, 1},
         L"C:\\Temp\\setup.exe /VERYSILENT /SUPPRESSMSGBOXES /LOG=\"C:\\Temp\\setup.exe.log\" /lvx*!+ "
         L"\"C:\\Temp\\setup.exe_msi.log\""},
        {spaced, {TRUE, TRUE, FALSE, 7},
         L"\"C:\\Program Files\\Vantor\\setup 2.exe\" /LOG=\"C:\\Program Files\\Vantor\\setup 2.exe.log\" /lvx*!+ "
         L"\"C:\\Program Files\\Vantor\\setup 2.exe_msi.log\""},
    };
    for (const Case& c : cases)
    {
        bool ok = false;
        const std::wstring commandLine = CommandLine(c.path, c.options, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(Narrow(c.expected), Narrow(commandLine));
    }
}

// The quoted path must fit in 260 characters with its terminator, the log
// switches in 2048.
TEST(InstallerCommandLineTest, RefusesPathsTooLongForTheirBuffers)
{
    const InstallerLaunchOptions server = {FALSE, FALSE, FALSE, 0};
    const InstallerLaunchOptions serverWithLogs = {FALSE, FALSE, FALSE, 1};
    struct Case
    {
        std::wstring path;
        // A reference to one of the two option sets above, which outlive the table.
        const InstallerLaunchOptions& options;
        bool ok;
    };
    // The log switches hold 31 fixed characters plus the path twice. A path of 1008 gives 31 +
    // 2016 = 2047, which leaves room for the terminator in 2048; a path of 1009 gives 2049 and is
    // refused. The 260 limit concerns only the quoted form, which is why an unquoted path of more
    // than 600 characters passes.
    const Case cases[] = {
        {L"C:\\a b\\" + std::wstring(246, L'x') + L".exe", server, true},   // 257 characters, 259 quoted
        {L"C:\\a b\\" + std::wstring(247, L'x') + L".exe", server, false},  // 258 characters, 260 quoted
        {L"C:\\ab\\" + std::wstring(600, L'x') + L".exe", server, true},    // unquoted paths are copied as they are
        {L"C:\\" + std::wstring(1001, L'x') + L".exe", serverWithLogs, true},   // 1008: switches of 2047
        {L"C:\\" + std::wstring(1002, L'x') + L".exe", serverWithLogs, false},  // 1009: switches of 2049
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "path of " << c.path.size() << " characters");
        bool ok = false;
        CommandLine(c.path.c_str(), c.options, &ok);
        EXPECT_EQ(c.ok, ok);
    }
}

class InstallerLaunchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_publisher = ReadFixture(L"publisher.der");
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on with
        // an empty certificate.
        ASSERT_FALSE(m_publisher.empty());
    }

    // The return value says whether the check could be carried out, and valid says how it ended. A
    // refused installer therefore gives TRUE with valid FALSE. The holder may be null when the
    // caller does not mean to start the file.
    BOOL Verify(const std::wstring& installer, const OrbRT::CStringList& certificateFiles, OrbRT::CHandle* holder,
                BOOL* valid, VerifyResult* result)
    {
        return VerifyInstaller(installer.c_str(), m_publisher.data(), static_cast<DWORD>(m_publisher.size()),
                               certificateFiles, holder, valid, result);
    }

    std::vector<BYTE> m_publisher;
};

// Certificate files are accepted in whichever order they come: the third
// publisher's file is signed by the second publisher, whose certificate only
// the later file contributes.
TEST_F(InstallerLaunchTest, CertificateFilesExtendTheTrustedSetInPasses)
{
    CPrivateTempDirectory temp;
    CTrustedSet trusted;
    ASSERT_TRUE(trusted.Add(m_publisher.data(), static_cast<DWORD>(m_publisher.size())));
    OrbRT::CStringList files;
    AddFiles(&files, {FixturePath(L"certificate_file_third.exe"), FixturePath(L"certificate_file_second.exe"),
                      FixturePath(L"installer_good.exe"), FixturePath(L"no_such_file.exe")});
    // The first pass refuses the third publisher's file, whose signer is still unknown, and gains
    // the second certificate from the next file. A further pass can then accept the third. The
    // plain installer and the missing file contribute nothing, yet the call succeeds: one built-in
    // certificate plus two gained make the count of 3.
    ASSERT_TRUE(GrowTrustedSet(&trusted, files));
    EXPECT_EQ(3u, trusted.GetCount());
    for (const wchar_t* name : {L"second.der", L"third.der"})
    {
        const std::vector<BYTE> certificate = ReadFixture(name);
        EXPECT_TRUE(trusted.Contains(certificate.data(), static_cast<DWORD>(certificate.size())));
    }
    EXPECT_TRUE(temp.Files().empty());

    BOOL valid = FALSE;
    VerifyResult result;
    ASSERT_TRUE(Verify(FixturePath(L"installer_third.exe"), files, nullptr, &valid, &result));
    EXPECT_TRUE(valid);
    EXPECT_EQ(0u, result.ToUInt64());

    // The same installer without the certificate files shows that they alone made it acceptable.
    // The call still returns TRUE, because the check ran and reached a verdict.
    ASSERT_TRUE(Verify(FixturePath(L"installer_third.exe"), OrbRT::CStringList(), nullptr, &valid, &result));
    EXPECT_FALSE(valid);
    EXPECT_EQ(0x0000000400000003ull, result.ToUInt64());
}

TEST_F(InstallerLaunchTest, VerifyInstallerRunsTheCheckAndReportsItsVerdict)
{
    OrbRT::CHandle holder;
    // Starts as TRUE so that the FALSE expected below must have been written by the call.
    BOOL valid = TRUE;
    VerifyResult result;
    ASSERT_TRUE(Verify(FixturePath(L"installer_tampered.exe"), OrbRT::CStringList(), &holder, &valid, &result));
    EXPECT_FALSE(valid);
    EXPECT_FALSE(holder.IsValid());
    EXPECT_EQ(VerifyResult::kStageSystem, result.GetStage());
    EXPECT_EQ(static_cast<DWORD>(TRUST_E_BAD_DIGEST), result.GetCode());

    result.Clear();
    ASSERT_TRUE(Verify(FixturePath(L"installer_good.exe"), OrbRT::CStringList(), &holder, &valid, &result));
    EXPECT_TRUE(valid);
    EXPECT_TRUE(holder.IsValid());

    // Without a built-in certificate there is nothing to check against.
    EXPECT_FALSE(VerifyInstaller(FixturePath(L"installer_good.exe").c_str(), nullptr, 0, OrbRT::CStringList(),
                                 nullptr, &valid, &result));
    // The preceding check left valid at TRUE, so this shows that a call which cannot run the check
    // also resets it.
    EXPECT_FALSE(valid);
}

// The installer starts from the file that was verified and is still held, with
// the command line built for it, quoting included.
TEST_F(InstallerLaunchTest, StartsTheHeldInstallerWithItsCommandLine)
{
    CPrivateTempDirectory temp;
    // The space in the name forces the quoted form. A private copy is used because the record is
    // written beside the program that runs.
    const std::wstring installer = temp.Path() + L"update setup.exe";
    const std::wstring record = installer + L".cmdline";
    ASSERT_TRUE(CopyFileW(FixturePath(L"installer_good.exe").c_str(), installer.c_str(), FALSE));

    OrbRT::CUnicodeString commandLine;
    ASSERT_TRUE(BuildInstallerCommandLine(installer.c_str(), {FALSE, FALSE, FALSE, 0}, &commandLine));
    BOOL created = TRUE;
    DWORD error = 0;
    // The file exists and the command line is good, so the empty handle is the reason for the
    // refusal. Since created began as TRUE, the refusal must have reset it.
    EXPECT_FALSE(StartInstaller(OrbRT::CHandle(), installer.c_str(), commandLine, &created, &error));
    EXPECT_FALSE(created);

    OrbRT::CHandle holder;
    BOOL valid = FALSE;
    VerifyResult result;
    ASSERT_TRUE(Verify(installer, OrbRT::CStringList(), &holder, &valid, &result));
    ASSERT_TRUE(valid);
    ASSERT_TRUE(StartInstaller(holder, installer.c_str(), commandLine, &created, &error));
    EXPECT_TRUE(created);

    std::vector<BYTE> recorded;
    // StartInstaller does not wait for the new process to finish, so the record may not exist yet.
    // The stub opens its record without sharing, so a read cannot catch it half written.
    for (DWORD waited = 0; recorded.empty() && waited < kRecordWaitMs; waited += kPollMs)
    {
        Sleep(kPollMs);
        recorded = ReadFileBytes(record);
    }
    // The record has no terminator, so the length comes from its byte count.
    const std::wstring started(reinterpret_cast<const wchar_t*>(recorded.data()), recorded.size() / sizeof(wchar_t));
    EXPECT_EQ(Narrow(L"\"" + installer + L"\" /VERYSILENT /SUPPRESSMSGBOXES"), Narrow(started));

    // The held handle does not share deletion, so every DeleteFileW below would fail while it is
    // open.
    holder.Close();
    // The installer may still be exiting; its file goes with the directory once it has.
    for (DWORD waited = 0; !DeleteFileW(installer.c_str()) && waited < kRecordWaitMs; waited += kPollMs)
        Sleep(kPollMs);
}

// The program that starts is the verified file the path names, never another
// one that the system's search for a command line's program would find first:
// one of the same name in this program's directory (searched before the
// current directory), or the name with ".exe" appended.
TEST_F(InstallerLaunchTest, StartsTheVerifiedFileAndNoOtherOfTheSameName)
{
    CPrivateTempDirectory temp;
    wchar_t previous[MAX_PATH];
    ASSERT_NE(0u, GetCurrentDirectoryW(MAX_PATH, previous));
    ASSERT_TRUE(SetCurrentDirectoryW(temp.Path().c_str()));
    const struct
    {
        const char* name;
        std::wstring path;
        std::wstring verifiedFile;
        // Also a runnable installer, but unsigned. If the search picked it, its own record would
        // give it away.
        std::wstring impostor;
    } cases[] = {
        {"a name in the current directory", L"zel-held-setup.exe", temp.Path() + L"zel-held-setup.exe",
         FixtureDirectory() + L"zel-held-setup.exe"},
        {"a full path without extension", temp.Path() + L"zel-held-setup", temp.Path() + L"zel-held-setup",
         temp.Path() + L"zel-held-setup.exe"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(CopyFileW(FixturePath(L"installer_good.exe").c_str(), c.verifiedFile.c_str(), FALSE));
        ASSERT_TRUE(CopyFileW(FixturePath(L"installer_unsigned.exe").c_str(), c.impostor.c_str(), FALSE));
        OrbRT::CHandle holder;
        BOOL valid = FALSE;
        VerifyResult result;
        ASSERT_TRUE(Verify(c.path, OrbRT::CStringList(), &holder, &valid, &result));
        ASSERT_TRUE(valid);
        OrbRT::CUnicodeString commandLine;
        ASSERT_TRUE(BuildInstallerCommandLine(c.path.c_str(), {FALSE, FALSE, FALSE, 0}, &commandLine));
        BOOL created = FALSE;
        DWORD error = 0;
        EXPECT_TRUE(StartInstaller(holder, c.path.c_str(), commandLine, &created, &error));

        std::vector<BYTE> recorded;
        for (DWORD waited = 0; recorded.empty() && waited < kRecordWaitMs; waited += kPollMs)
        {
            Sleep(kPollMs);
            recorded = ReadFileBytes(c.verifiedFile + L".cmdline");
        }
        const std::wstring started(reinterpret_cast<const wchar_t*>(recorded.data()),
                                   recorded.size() / sizeof(wchar_t));
        // The command line repeats the path exactly as given, a bare name in the first case, so it
        // does not itself say which file to run. No quotes are expected, so the temporary
        // directory's path must contain no space.
        EXPECT_EQ(Narrow(c.path + L" /VERYSILENT /SUPPRESSMSGBOXES"), Narrow(started));
        EXPECT_TRUE(ReadFileBytes(c.impostor + L".cmdline").empty()) << "the other program started";

        holder.Close();
        // The first impostor lies outside the temporary directory and would otherwise stay beside
        // this program. The records must go too: the first case's verified file has the same path
        // as the second case's impostor, so a leftover record would look as if that impostor had
        // started.
        for (const std::wstring& file : {c.verifiedFile, c.impostor})
        {
            for (DWORD waited = 0; !DeleteFileW(file.c_str()) && waited < kRecordWaitMs; waited += kPollMs)
                Sleep(kPollMs);
            DeleteFileW((file + L".cmdline").c_str());
        }
    }
    // Windows does not remove a directory that is a process's current one, so this comes before
    // temp goes out of scope.
    EXPECT_TRUE(SetCurrentDirectoryW(previous));
}

}  // namespace
}  // namespace ZelUpdater
