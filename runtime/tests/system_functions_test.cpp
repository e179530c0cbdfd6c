/*
 * Compares path, file, version and random helpers with values taken directly from the Windows API
 * or written out in tables. ExecutableDirectory, SystemDirectory and TempDirectory compute those
 * expectations independently and differ in a point the tables depend on: the first and last end in
 * a separator, the system directory does not. Several failing calls get an output string with a
 * known value, to show that they leave it alone. Tests that create files work in a TempFolder,
 * which deletes the names registered with it.
 */
#include "runtime/SystemFunctions.h"

#include "runtime/UnicodeString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace OrbRT
{
namespace
{

std::wstring Text(const CUnicodeString& text)
{
    return text.GetString();
}

std::wstring ExecutableDirectory()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    return directory.substr(0, directory.find_last_of(L"\\/") + 1);
}

std::wstring SystemDirectory()
{
    wchar_t path[MAX_PATH];
    return std::wstring(path, GetSystemDirectoryW(path, MAX_PATH));
}

std::wstring TempDirectory()
{
    wchar_t path[MAX_PATH + 1];
    return std::wstring(path, GetTempPathW(MAX_PATH + 1, path));
}

// Rule 1 prefixes the system directory unless the name is absolute; rule 2 prefixes the
// executable's directory even to C:\x\y.dll. Rule 3 uses the directory of the given module and
// fails without one, while rule 2 fails when one is given. Rule 4 keeps drive and share paths and
// puts the executable's directory before a relative name; rule 5 uses the temporary directory.
// Names that climb with .. are refused, as are the rule numbers 0, 6 and 7.
TEST(SystemFunctionsTest, ResolveLibraryPathByRule)
{
    const HMODULE self = GetModuleHandleW(nullptr);
    struct Case
    {
        DWORD rule;
        const wchar_t* name;
        HMODULE module;
        bool ok;
        std::wstring expected;
    };
    const Case cases[] = {
        {1, L"Downloader.dll", nullptr, true, SystemDirectory() + L"\\Downloader.dll"},
        {1, L"C:\\x\\y.dll", nullptr, true, L"C:\\x\\y.dll"},
        {1, L"C:/x/y.dll", nullptr, true, L"C:/x/y.dll"},
        // Too short to be an absolute path.
        {1, L"C:\\", nullptr, true, SystemDirectory() + L"\\C:\\"},
        {2, L"C:\\x\\y.dll", nullptr, true, ExecutableDirectory() + L"C:\\x\\y.dll"},
        {2, L"Downloader.dll", nullptr, true, ExecutableDirectory() + L"Downloader.dll"},
        {3, L"Downloader.dll", self, true, ExecutableDirectory() + L"Downloader.dll"},
        {4, L"C:\\x\\y.dll", nullptr, true, L"C:\\x\\y.dll"},
        {4, L"\\\\server\\share\\y.dll", nullptr, true, L"\\\\server\\share\\y.dll"},
        {4, L"sub\\y.dll", nullptr, true, ExecutableDirectory() + L"sub\\y.dll"},
        {5, L"y.dll", nullptr, true, TempDirectory() + L"y.dll"},
        // Refused.
        {3, L"..\\Downloader.dll", self, false, L""},
        {2, L"sub\\..\\..\\y.dll", nullptr, false, L""},
        {4, L"\\\\??\\C:\\y.dll", nullptr, false, L""},
        {3, L"Downloader.dll", nullptr, false, L""},
        {2, L"Downloader.dll", self, false, L""},
        {0, L"y.dll", nullptr, false, L""},
        {6, L"y.dll", nullptr, false, L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "rule " << c.rule << " name " << c.name);
        CUnicodeString path;
        ASSERT_TRUE(path.Assign(L"untouched"));
        ASSERT_EQ(c.ok, ResolveLibraryPath(c.rule, c.name, &path, c.module) != FALSE);
        EXPECT_EQ(c.ok ? c.expected : L"untouched", Text(path));
    }
    CUnicodeString path;
    EXPECT_FALSE(ResolveLibraryPath(2, nullptr, &path, nullptr));
    EXPECT_FALSE(ResolveLibraryPath(2, L"y.dll", nullptr, nullptr));
    // Cleared so that the error code checked next comes from this call.
    SetLastError(0);
    EXPECT_FALSE(ResolveLibraryPath(7, L"y.dll", &path, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(SystemFunctionsTest, DirectoriesAndTheirSeparators)
{
    CUnicodeString modulePath;
    CUnicodeString moduleDirectory;
    ASSERT_TRUE(GetModulePath(nullptr, &modulePath));
    ASSERT_TRUE(GetModuleDirectory(nullptr, &moduleDirectory));
    EXPECT_EQ(ExecutableDirectory(), Text(moduleDirectory));
    EXPECT_EQ(0u, Text(modulePath).find(Text(moduleDirectory)));
    EXPECT_NE(std::wstring::npos, Text(modulePath).find(L"orbrt_tests"));

    CUnicodeString kernelDirectory;
    ASSERT_TRUE(GetModuleDirectory(GetModuleHandleW(L"kernel32.dll"), &kernelDirectory));
    EXPECT_EQ(SystemDirectory() + L"\\", Text(kernelDirectory));

    CUnicodeString systemDirectory;
    ASSERT_TRUE(GetSystemDirectoryPath(&systemDirectory));
    EXPECT_EQ(SystemDirectory(), Text(systemDirectory));
    EXPECT_NE(L'\\', Text(systemDirectory).back());

    CUnicodeString tempDirectory;
    ASSERT_TRUE(GetTempDirectory(&tempDirectory));
    EXPECT_EQ(TempDirectory(), Text(tempDirectory));
    EXPECT_EQ(L'\\', Text(tempDirectory).back());

    CUnicodeString unchanged;
    EXPECT_FALSE(GetModulePath(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x10)), &unchanged));
    EXPECT_TRUE(unchanged.IsNull());
}

// The number goes before the last dot of the last path component: setup.tar.gz with 2 becomes
// setup.tar (2).gz. A dot in a directory name does not count, so C:\old.dir\setup gets the number
// at its end. Number 0 leaves the name as it is, and a leading dot is treated like that of an
// extension.
TEST(SystemFunctionsTest, MakeNumberedNameForms)
{
    struct Case
    {
        const wchar_t* name;
        UINT number;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"C:\\dl\\setup.exe", 0, L"C:\\dl\\setup.exe"},
        {L"C:\\dl\\setup.exe", 1, L"C:\\dl\\setup (1).exe"},
        {L"C:\\dl\\setup.tar.gz", 2, L"C:\\dl\\setup.tar (2).gz"},
        {L"C:\\old.dir\\setup", 3, L"C:\\old.dir\\setup (3)"},
        {L"C:/old.dir/setup", 3, L"C:/old.dir/setup (3)"},
        {L"setup", 4294967295u, L"setup (4294967295)"},
        {L"C:\\dl\\.hidden", 5, L"C:\\dl\\ (5).hidden"},
        {L"C:\\dl\\trailing.", 6, L"C:\\dl\\trailing (6)."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.expected);
        CUnicodeString name;
        ASSERT_TRUE(MakeNumberedName(c.name, c.number, &name));
        EXPECT_EQ(std::wstring(c.expected), Text(name));
    }
    // Longer than the 520 characters of a formatted name.
    const std::wstring tooLong(520, L'a');
    CUnicodeString name;
    ASSERT_TRUE(name.Assign(L"untouched"));
    // The 520 letters and the four characters of the suffix make 524, so the call fails and the
    // output stays as it was.
    EXPECT_FALSE(MakeNumberedName(tooLong.c_str(), 1, &name));
    EXPECT_EQ(L"untouched", Text(name));
}

// A private directory below the temporary directory, removed with its files.
class TempFolder
{
public:
    TempFolder()
    {
        wchar_t name[MAX_PATH + 1];
        GetTempFileNameW(TempDirectory().c_str(), L"orb", 0, name);
        // GetTempFileNameW reserved the name by creating a file, which has to go before a
        // directory can take it.
        DeleteFileW(name);
        m_path = name;
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~TempFolder()
    {
        // RemoveDirectoryW removes only an empty directory, so the files go first.
        for (const std::wstring& file : m_files)
            DeleteFileW(file.c_str());
        RemoveDirectoryW(m_path.c_str());
    }
    // Registers a name for deletion without creating the file. Returns a copy, which stays valid
    // when m_files grows.
    std::wstring File(const wchar_t* name)
    {
        m_files.push_back(m_path + L"\\" + name);
        return m_files.back();
    }
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
    std::vector<std::wstring> m_files;
};

bool CreateEmptyFile(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    return file != INVALID_HANDLE_VALUE && CloseHandle(file);
}

bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(SystemFunctionsTest, CreateUniqueFileSkipsExistingNames)
{
    TempFolder folder;
    const std::wstring setup = folder.File(L"setup.exe");
    CUnicodeString created;
    ASSERT_TRUE(CreateUniqueFile(setup.c_str(), &created));
    EXPECT_EQ(setup, Text(created));
    EXPECT_TRUE(FileExists(setup));

    // Occupies number 2 and leaves 1 free: with setup.exe itself taken, the next two calls must
    // yield 1, then skip to 3.
    ASSERT_TRUE(CreateEmptyFile(folder.File(L"setup (2).exe")));
    const std::wstring first = folder.File(L"setup (1).exe");
    const std::wstring third = folder.File(L"setup (3).exe");
    ASSERT_TRUE(CreateUniqueFile(setup.c_str(), &created));
    EXPECT_EQ(first, Text(created));
    ASSERT_TRUE(CreateUniqueFile(setup.c_str(), &created));
    EXPECT_EQ(third, Text(created));
    EXPECT_TRUE(FileExists(third));

    // Any other error ends the search.
    const std::wstring missingDirectory = folder.Path() + L"\\missing\\setup.exe";
    // A missing directory is not a name clash, and trying further numbers could not succeed.
    EXPECT_FALSE(CreateUniqueFile(missingDirectory.c_str(), &created));
    EXPECT_EQ(third, Text(created));
}

TEST(SystemFunctionsTest, GetTempFileNameCreatesTheFileInTheDirectory)
{
    TempFolder folder;
    CUnicodeString path;
    ASSERT_TRUE(GetTempFileName(&path, L"orb", folder.Path().c_str(), 0));
    // Only now is the name known; it is cut from the full path and registered so that the folder
    // can be emptied.
    folder.File(Text(path).substr(folder.Path().size() + 1).c_str());
    EXPECT_EQ(0u, Text(path).find(folder.Path() + L"\\orb"));
    EXPECT_TRUE(FileExists(Text(path)));

    CUnicodeString inTemp;
    ASSERT_TRUE(GetTempFileName(&inTemp, L"orb", L"", 0x1234));
    // The number appears in hex, 0x1234 giving orb1234.tmp; the comparison ignores letter case, as
    // Windows file names do.
    EXPECT_EQ(0, _wcsicmp((TempDirectory() + L"orb1234.tmp").c_str(), inTemp.GetString()));
}

TEST(SystemFunctionsTest, WindowsVersion)
{
    EXPECT_TRUE(IsWindowsVersionAtLeast(5, 1, 0));
    EXPECT_TRUE(IsWindowsVersionAtLeast(6, 0, 0));
    EXPECT_FALSE(IsWindowsVersionAtLeast(99, 0, 0));
}

TEST(SystemFunctionsTest, GenerateRandomFillsTheBuffer)
{
    uint8_t first[32] = {};
    uint8_t second[32] = {};
    ASSERT_TRUE(GenerateRandom(first, sizeof(first)));
    ASSERT_TRUE(GenerateRandom(second, sizeof(second)));
    // Two independent random fills of 32 bytes match with a chance of 1 in 2^256, so equal buffers
    // mean that they were not filled randomly.
    EXPECT_NE(0, memcmp(first, second, sizeof(first)));
    EXPECT_NE(std::vector<uint8_t>(32, 0), std::vector<uint8_t>(first, first + 32));
    EXPECT_FALSE(GenerateRandom(nullptr, 4));
    EXPECT_FALSE(GenerateRandom(first, 0));
}

}  // namespace
}  // namespace OrbRT
