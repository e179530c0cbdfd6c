// The real ZelUpdater.dll: its exports and resources, the module's calling
// orders in this process, and several hosts at once through zelhost.exe.
#include "HostPackets.h"
#include "HostProcess.h"
#include "HostThreads.h"

#include "updater/include/ZelClientExt.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// The tests take the presence of these names as the sign of a running engine, one name for each
// client type. The Global prefix makes them visible to all sessions, so engines in different
// processes meet on the same object.
constexpr wchar_t kViewerMutex[] = L"Global\\ZelUpdate-{00AC1689-CC92-4D4D-A36F-CA2508F5BEFF}-Viewer";
constexpr wchar_t kServerMutex[] = L"Global\\ZelUpdate-{00AC1689-CC92-4D4D-A36F-CA2508F5BEFF}-Server";
constexpr wchar_t kUnknownUpgradeCode[] = L"{0F0E0D0C-0B0A-0908-0706-050403020100}";

// The result keeps its trailing backslash, so callers append a file name or a relative path
// directly.
std::wstring ExecutableDirectory()
{
    wchar_t path[MAX_PATH];
    const std::wstring executable(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    return executable.substr(0, executable.find_last_of(L'\\') + 1);
}

// Keeps the low byte of each unit, which is exact for ASCII text such as the generated key paths
// and the upgrade code.
std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text)
        narrow.push_back(static_cast<char>(c));
    return narrow;
}

// The handle is closed at once because an open handle would itself keep the mutex alive, and a
// later check for its absence would then see the test's own reference. Any failure to open counts
// as absent.
bool MutexExists(const wchar_t* name)
{
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (mutex == nullptr)
        return false;
    CloseHandle(mutex);
    return true;
}

// A new GUID for each call keeps saved state of one test, or of an earlier run, out of another.
// The text form takes 38 characters and a terminator, which fits the 40 units.
std::wstring NewKeyPath()
{
    GUID guid;
    wchar_t text[40] = {};
    if (SUCCEEDED(CoCreateGuid(&guid)))
        StringFromGUID2(guid, text, 40);
    return std::wstring(L"Software\\ZelHostTest-") + text;
}

// False covers a missing key, a missing value and a value that is not REG_SZ as well as a
// different text, so callers can poll before the extension has written anything.
bool StateHasVersion(HKEY root, const std::wstring& keyPath, const wchar_t* version)
{
    wchar_t text[64] = {};
    DWORD size = sizeof(text) - sizeof(wchar_t);
    const std::wstring path = keyPath + L"\\update\\state";
    return RegGetValueW(root, path.c_str(), L"Version", RRF_RT_REG_SZ, nullptr, text, &size) == ERROR_SUCCESS &&
           std::wstring(text) == version;
}

// The results are ignored, so a test may call this for a key that was never created.
void RemoveKey(HKEY root, const std::wstring& path)
{
    RegDeleteTreeW(root, path.c_str());
    RegDeleteKeyW(root, path.c_str());
}

using ZelHost::StartThreadInApartment;
using ZelHost::StartThreadInApartmentOther;
using UpdaterTests::HostProcess;

// The library loaded into this process, with its exports.
class Library
{
public:
    // When the library does not load, the entry pointers keep their null defaults and IsComplete
    // returns false. Tests therefore assert Module or IsComplete before they call through a
    // pointer.
    Library() : m_module(LoadLibraryW((ExecutableDirectory() + L"ZelUpdater.dll").c_str()))
    {
        if (m_module == nullptr)
            return;
        initDll = Entry<PFN_ZelClientExt_InitDll>("ZelClientExt_InitDll");
        initDllV2 = Entry<PFN_ZelClientExt_InitDllv2>("ZelClientExt_InitDllv2");
        initDllV3 = Entry<PFN_ZelClientExt_InitDllv3>("ZelClientExt_InitDllv3");
        freeDll = Entry<PFN_ZelClientExt_FreeDll>("ZelClientExt_FreeDll");
        initialize = Entry<PFN_ZelClientExt_Initialize>("ZelClientExt_Initialize");
        shutdown = Entry<PFN_ZelClientExt_Shutdown>("ZelClientExt_Shutdown");
        free = Entry<PFN_ZelClientExt_Free>("ZelClientExt_Free");
        reload = Entry<PFN_ZelClientExt_ReloadSettings>("ZelClientExt_ReloadSettings");
        onPacket = Entry<PFN_ZelClientExt_OnPacket>("ZelClientExt_OnPacket");
        // This export carries the stdcall decoration of a 32-bit build, with 4 for the bytes of
        // its arguments; the other nine are looked up by their plain names.
        clients = Entry<PFN_GetClientsArray>("_GetClientsArray@4");
    }
    // Gives back the one reference taken in the constructor. The entry pointers lead into the
    // module, so none may be used after this.
    ~Library()
    {
        if (m_module != nullptr)
            FreeLibrary(m_module);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool IsComplete() const
    {
        return initDll && initDllV2 && initDllV3 && freeDll && initialize && shutdown && free && reload &&
               onPacket && clients;
    }
    HMODULE Module() const { return m_module; }

    // Uses the ids 1 and 2, the same pair the tests pass to free, reload, shutdown and onPacket.
    // The packet lives only for the duration of the call. FALSE can also mean that the packet
    // could not be built, before the library was asked.
    BOOL Initialize(const ZelHost::InitFields& fields) const
    {
        ZelHost::Bytes packet;
        if (!ZelHost::BuildInitPacket(fields, packet))
            return FALSE;
        return initialize(1, 2, 0, packet.data(), static_cast<DWORD>(packet.size()));
    }

    PFN_ZelClientExt_InitDll initDll = nullptr;
    PFN_ZelClientExt_InitDllv2 initDllV2 = nullptr;
    PFN_ZelClientExt_InitDllv3 initDllV3 = nullptr;
    PFN_ZelClientExt_FreeDll freeDll = nullptr;
    PFN_ZelClientExt_Initialize initialize = nullptr;
    PFN_ZelClientExt_Shutdown shutdown = nullptr;
    PFN_ZelClientExt_Free free = nullptr;
    PFN_ZelClientExt_ReloadSettings reload = nullptr;
    PFN_ZelClientExt_OnPacket onPacket = nullptr;
    PFN_GetClientsArray clients = nullptr;

private:
    // Goes through a plain function pointer type on the way from the GetProcAddress result to T. A
    // name that is not exported gives null, which stays null through both casts and is caught by
    // IsComplete.
    template <class T>
    T Entry(const char* name) const
    {
        using GenericFunction = void (*)();
        return reinterpret_cast<T>(reinterpret_cast<GenericFunction>(GetProcAddress(m_module, name)));
    }

    HMODULE m_module;
};

// The client type is left at its default, which selects a viewer: an engine started from these
// fields holds the viewer mutex.
ZelHost::InitFields ViewerFields(const std::wstring& keyPath)
{
    ZelHost::InitFields fields;
    fields.hostKeyPath = keyPath;
    fields.hostVersion = L"1.0";
    fields.upgradeCode = kUnknownUpgradeCode;
    return fields;
}

TEST(ZelUpdaterLibraryTest, ExportsExactlyTheTenNames)
{
    Library library;
    ASSERT_NE(nullptr, library.Module());
    // A module handle is the address where the image is mapped, so the headers can be read in
    // place and each relative address in them becomes a pointer by adding base.
    const auto* base = reinterpret_cast<const BYTE*>(library.Module());
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::set<std::string> exported;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        exported.insert(reinterpret_cast<const char*>(base + names[i]));
    const std::set<std::string> expected = {
        "ZelClientExt_InitDll",    "ZelClientExt_InitDllv2", "ZelClientExt_InitDllv3",
        "ZelClientExt_FreeDll",    "ZelClientExt_Initialize", "ZelClientExt_Shutdown",
        "ZelClientExt_Free",       "ZelClientExt_ReloadSettings", "ZelClientExt_OnPacket",
        "_GetClientsArray@4"};
    EXPECT_EQ(expected, exported);
    // This counts the address table, which also holds exports by ordinal alone. An eleventh
    // function without a name would pass the set comparison above and fail here.
    EXPECT_EQ(10u, exports->NumberOfFunctions);
}

TEST(ZelUpdaterLibraryTest, CarriesTheDialogsAndTextsOfAnUpdateUserInterface)
{
    Library library;
    ASSERT_NE(nullptr, library.Module());
    // Resource type 5 is RT_DIALOG, given as a number because FindResourceW takes ids and types in
    // the same form.
    for (const int dialog : {1, 2})
        EXPECT_NE(nullptr, FindResourceW(library.Module(), MAKEINTRESOURCEW(dialog), MAKEINTRESOURCEW(5))) << dialog;
    // The texts are compared character by character, with the backspace, the spelling and the
    // format placeholders as they stand in the resource. A change to a string there needs the same
    // change here.
    const struct
    {
        UINT id;
        const wchar_t* text;
    } strings[] = {
        {100, L"HVNS\bPS %ls update is available"},
        {105, L"Hide"},
        {112, L"Transferred %llu / %llu"},
        {114, L"Download failed. Error: %u/%08X %ls Download will be automatically restarted at %ls."},
        {121, L" "},
        {122, L"Click to open HVNS\bPS update site."},
        {128, L"1 min"},
        {129, L"Downloaded invalild or not genuine file (error: %llx). Operation will be restarted automatically in a "
              L"short time."},
    };
    for (const auto& s : strings)
    {
        wchar_t text[256] = {};
        // LoadStringW returns the number of characters copied, so 0 means a missing string. The
        // assertion stops the test before a text that was not loaded is compared.
        ASSERT_GT(LoadStringW(library.Module(), s.id, text, 256), 0) << s.id;
        EXPECT_STREQ(s.text, text) << s.id;
    }
    wchar_t missing[16];
    // Id 120 has to stay unused although its neighbour 121 exists.
    EXPECT_EQ(0, LoadStringW(library.Module(), 120, missing, 16));

    // The first dialog's caption carries the backspace as well.
    HRSRC dialog = FindResourceW(library.Module(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(5));
    ASSERT_NE(nullptr, dialog);
    // The dialog template is searched as raw bytes instead of being parsed. Captions are stored
    // there as UTF-16, so the 14 characters of the expected one make 28 bytes. The terminator is
    // left out of the search, and a result equal to the end means not found.
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(library.Module(), dialog)));
    const std::wstring caption = L"HVNS\bPS update";
    const BYTE* captionBytes = reinterpret_cast<const BYTE*>(caption.c_str());
    const DWORD size = SizeofResource(library.Module(), dialog);
    EXPECT_NE(bytes + size, std::search(bytes, bytes + size, captionBytes,
                                        captionBytes + caption.size() * sizeof(wchar_t)));
}

// Follows the module's count through one sequence: the null version pointer leaves it at 0,
// initDll makes it 1, the refused initDllV2 still makes it 2 and initDllV3 makes it 3. Three
// freeDll calls succeed and the fourth fails. A host thus owes a freeDll even for an
// initialisation that was refused because of its routine.
TEST(ZelUpdaterLibraryTest, InitialisationsCountEvenWhenTheyFail)
{
    Library library;
    ASSERT_TRUE(library.IsComplete());
    EXPECT_FALSE(library.initDllV2(0, nullptr, &StartThreadInApartment, 0));
    EXPECT_FALSE(library.freeDll()) << "the null version pointer counted nothing";

    EXPECT_TRUE(library.initDll(0, &StartThreadInApartment, 0));
    DWORD version = 0;
    EXPECT_FALSE(library.initDllV2(0, &version, &StartThreadInApartmentOther, 0)) << "another thread-start routine";
    // The version is written although the call failed, so a refused caller still learns it.
    EXPECT_EQ(8u, version);
    ZelClientExtInitBlock block = {sizeof(block), &StartThreadInApartment, 0};
    // Reset so that the 8 expected below must come from initDllV3 and not from the call before.
    version = 0;
    EXPECT_TRUE(library.initDllV3(0, &version, &block));
    EXPECT_EQ(8u, version);
    EXPECT_TRUE(library.freeDll());
    EXPECT_TRUE(library.freeDll());
    EXPECT_TRUE(library.freeDll());
    EXPECT_FALSE(library.freeDll());
}

// Goes through three states: no module, a module without an engine, and a module that cannot start
// one. The entries have to answer FALSE in each of them instead of touching an engine that is not
// there.
TEST(ZelUpdaterLibraryTest, EntriesWithoutModuleOrEngineFail)
{
    Library library;
    ASSERT_TRUE(library.IsComplete());
    const std::wstring keyPath = NewKeyPath();
    // The same bytes are sent before and after initDll, so the two refusals of onPacket differ
    // only in the state of the module.
    const BYTE packet[] = {0, 0, 0, 4, 1, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_FALSE(library.Initialize(ViewerFields(keyPath))) << "no module yet";
    EXPECT_FALSE(library.onPacket(1, 2, 17, packet, sizeof(packet)));
    EXPECT_FALSE(library.reload(1, 2));
    EXPECT_FALSE(library.free(1, 2));
    EXPECT_FALSE(library.shutdown(1, 2));
    EXPECT_FALSE(library.clients(0));

    ASSERT_TRUE(library.initDll(0, &StartThreadInApartment, 0));
    EXPECT_FALSE(library.onPacket(1, 2, 17, packet, sizeof(packet))) << "OnPacket before Initialize";
    EXPECT_FALSE(library.shutdown(1, 2));
    EXPECT_TRUE(library.freeDll());

    // A block too short for the thread-start routine makes a module that cannot start an engine.
    DWORD version = 0;
    const ZelClientExtInitBlock shortBlock = {4, &StartThreadInApartment, 0};
    ASSERT_TRUE(library.initDllV3(0, &version, &shortBlock));
    // initDllV3 accepts the short block, so the missing routine shows only here. The failed start
    // must leave no mutex behind, or later viewers on this machine would stay dormant.
    EXPECT_FALSE(library.Initialize(ViewerFields(keyPath)));
    EXPECT_FALSE(MutexExists(kViewerMutex));
    EXPECT_TRUE(library.freeDll());
    RemoveKey(HKEY_CURRENT_USER, keyPath);
}

// The engine is counted: two Initialize calls make 2, the first free leaves 1 with the mutex held,
// and the second brings it to 0 and releases the mutex. After that both reload and a further free
// are refused.
TEST(ZelUpdaterLibraryTest, TwoInitializeCallsAndOneFreeLeaveTheEngineRunning)
{
    Library library;
    ASSERT_TRUE(library.IsComplete());
    const std::wstring keyPath = NewKeyPath();
    ASSERT_TRUE(library.initDll(0, &StartThreadInApartment, 0));
    ASSERT_TRUE(library.Initialize(ViewerFields(keyPath)));
    ASSERT_TRUE(library.Initialize(ViewerFields(keyPath)));
    EXPECT_TRUE(library.free(1, 2));
    EXPECT_TRUE(MutexExists(kViewerMutex));
    EXPECT_TRUE(library.reload(1, 2)) << "the engine still runs";
    // Shutdown answers FALSE even with an engine running, and it uses up no reference, since the
    // free after it still succeeds.
    EXPECT_FALSE(library.shutdown(1, 2));
    EXPECT_TRUE(library.free(1, 2));
    EXPECT_FALSE(MutexExists(kViewerMutex));
    EXPECT_FALSE(library.reload(1, 2));
    EXPECT_FALSE(library.free(1, 2)) << "more Free than Initialize";
    EXPECT_TRUE(library.freeDll());
    RemoveKey(HKEY_CURRENT_USER, keyPath);
}

// Builds one command line of name=value words for zelhost.exe. The values go in without quotes,
// which works because neither the key path nor the upgrade code contains a blank.
std::string InitializeCommand(const char* type, const std::wstring& keyPath)
{
    return std::string("initialize type=") + type + " key=" + Narrow(keyPath) + " host=1.0 upgrade=" +
           Narrow(kUnknownUpgradeCode);
}

// The extension saves an offer some time after the command has been answered, so the state is
// polled: 1000 tries 10 ms apart, about ten seconds before giving up. A match returns at once.
bool WaitForVersion(HKEY root, const std::wstring& keyPath, const wchar_t* version)
{
    for (int slice = 0; slice < 1000; ++slice)
    {
        if (StateHasVersion(root, keyPath, version))
            return true;
        Sleep(10);
    }
    return false;
}

// Both processes pass initdll and initialize, because a module is counted per process while the
// viewer mutex is shared by the whole machine. The second host is told 1 but gets no working
// engine, and only its refused reload and its unsaved update reveal that.
TEST(ZelHostTest, ASecondHostOfTheSameTypeStaysDormantUntilTheFirstHasFreed)
{
    const std::wstring directory = ExecutableDirectory();
    const std::wstring firstKey = NewKeyPath();
    const std::wstring secondKey = NewKeyPath();
    HostProcess first(directory);
    HostProcess second(directory);
    EXPECT_EQ("initdll 1", first.Run("initdll"));
    EXPECT_EQ("initdll 1", second.Run("initdll"));
    EXPECT_EQ("initialize 1", first.Run(InitializeCommand("viewer", firstKey)));
    EXPECT_EQ("initialize 1", second.Run(InitializeCommand("viewer", secondKey)));
    EXPECT_EQ("reload 0", second.Run("reload")) << "dormant: no queue to post to";
    // Answered 1 even though nothing will be saved, so this answer alone cannot show whether a
    // host is dormant.
    EXPECT_EQ("update 1", second.Run("update 17 version=2.0 url=http://host/setup.exe size=10"));
    EXPECT_EQ("update 1", first.Run("update 21 version=2.0 url=http://host/setup.exe size=10"));
    EXPECT_TRUE(WaitForVersion(HKEY_CURRENT_USER, firstKey, L"2.0"));

    EXPECT_EQ("free 1", first.Run("free"));
    // Looked at after the first host has saved its offer and freed, which gives the second one
    // time to act if it were going to. The first host's release does not wake it.
    EXPECT_FALSE(StateHasVersion(HKEY_CURRENT_USER, secondKey, L"2.0")) << "the dormant host did nothing";
    // The dormant host has to free and initialise again to take the mutex that is now available.
    // The reload that follows then answers 1, and the same update as before is saved.
    EXPECT_EQ("free 1", second.Run("free"));
    EXPECT_EQ("initialize 1", second.Run(InitializeCommand("viewer", secondKey)));
    EXPECT_EQ("reload 1", second.Run("reload"));
    EXPECT_EQ("update 1", second.Run("update 17 version=2.0 url=http://host/setup.exe size=10"));
    EXPECT_TRUE(WaitForVersion(HKEY_CURRENT_USER, secondKey, L"2.0"));
    EXPECT_EQ("free 1", second.Run("free"));
    EXPECT_EQ("freedll 1", first.Run("freedll"));
    EXPECT_EQ("freedll 1", second.Run("freedll"));
    RemoveKey(HKEY_CURRENT_USER, firstKey);
    RemoveKey(HKEY_CURRENT_USER, secondKey);
}

// The two client types use different mutexes, so neither makes the other dormant. Each is also
// initialised through another entry, initdllv2 and initdllv3, and offered its update with another
// packet type, 17 and 21.
TEST(ZelHostTest, AViewerAndAServerRunSideBySide)
{
    const std::wstring directory = ExecutableDirectory();
    const std::wstring viewerKey = NewKeyPath();
    const std::wstring serverKey = NewKeyPath();
    HostProcess viewer(directory);
    HostProcess server(directory);
    EXPECT_EQ("initdllv2 1 version=8", viewer.Run("initdllv2"));
    EXPECT_EQ("initdllv3 1 version=8", server.Run("initdllv3"));
    EXPECT_EQ("initialize 1", viewer.Run(InitializeCommand("viewer", viewerKey)));
    EXPECT_EQ("initialize 1", server.Run(InitializeCommand("server", serverKey)));
    EXPECT_TRUE(MutexExists(kViewerMutex));
    EXPECT_TRUE(MutexExists(kServerMutex));
    EXPECT_EQ("update 1", viewer.Run("update 17 version=3.0 url=http://host/setup.exe size=10"));
    EXPECT_EQ("update 1", server.Run("update 21 version=3.0 url=http://host/setup.exe size=10"));
    EXPECT_TRUE(WaitForVersion(HKEY_CURRENT_USER, viewerKey, L"3.0"));
    // A server saves under the machine hive and a viewer under the user hive, so the test needs
    // the right to write to HKEY_LOCAL_MACHINE.
    EXPECT_TRUE(WaitForVersion(HKEY_LOCAL_MACHINE, serverKey, L"3.0"));
    EXPECT_EQ("free 1", viewer.Run("free"));
    EXPECT_EQ("free 1", server.Run("free"));
    // Each free must have released its mutex by the time it answers, since there is no waiting
    // here.
    EXPECT_FALSE(MutexExists(kViewerMutex));
    EXPECT_FALSE(MutexExists(kServerMutex));
    viewer.Run("freedll");
    server.Run("freedll");
    RemoveKey(HKEY_CURRENT_USER, viewerKey);
    RemoveKey(HKEY_LOCAL_MACHINE, serverKey);
}

TEST(ZelHostTest, WithoutClientTypeOrUpdateInformationNothingRuns)
{
    const std::wstring keyPath = NewKeyPath();
    HostProcess host(ExecutableDirectory());
    EXPECT_EQ("initdll 1", host.Run("initdll"));
    // A host without a client type is told 1 like any other, yet it takes neither mutex. Its
    // initialisation still counts and has to be paired with the free below.
    EXPECT_EQ("initialize 1", host.Run(InitializeCommand("none", keyPath)));
    EXPECT_FALSE(MutexExists(kViewerMutex));
    EXPECT_FALSE(MutexExists(kServerMutex));
    EXPECT_EQ("free 1", host.Run("free"));

    EXPECT_EQ("initialize 1", host.Run(InitializeCommand("viewer", keyPath)));
    // This and the next three commands are all answered 1 whether or not the packet offers an
    // update. What counts as an offer shows only in the saved version.
    EXPECT_EQ("empty 1", host.Run("empty 17"));
    EXPECT_EQ("update 1", host.Run("update 18 version=4.0 url=http://host/setup.exe size=10"));
    EXPECT_EQ("noupdate 1", host.Run("noupdate 21"));
    EXPECT_EQ("update 1", host.Run("update 17 version=5.0 url=http://host/setup.exe size=10"));
    EXPECT_TRUE(WaitForVersion(HKEY_CURRENT_USER, keyPath, L"5.0")) << "only the last packet offered an update";
    EXPECT_EQ("free 1", host.Run("free"));
    EXPECT_EQ("freedll 1", host.Run("freedll"));
    RemoveKey(HKEY_CURRENT_USER, keyPath);
}

// A copy of the extension and the host in a directory of their own.
class InstallDirectory
{
public:
    // A directory left by an interrupted run does no harm: the failure to create it is ignored and
    // CopyFileW overwrites existing files. GetTempPathW ends its path with a backslash, so the
    // name can follow directly.
    explicit InstallDirectory(const wchar_t* name)
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        m_path = std::wstring(temp) + name + L"\\";
        CreateDirectoryW(m_path.c_str(), nullptr);
        // One failed copy turns m_copied false for good, because the results are combined with &=.
        // Tests ask IsReady before they start a host from here.
        for (const wchar_t* file : {L"ZelUpdater.dll", L"zelhost.exe"})
            m_copied &= CopyFileW((ExecutableDirectory() + file).c_str(), (m_path + file).c_str(), FALSE) != FALSE;
    }
    ~InstallDirectory()
    {
        // Downloader.dll is not copied by the constructor but by a test that wants one, and
        // deleting it when absent simply fails. RemoveDirectoryW needs an empty directory, so a
        // test that adds any other file has to be matched here.
        for (const wchar_t* file : {L"ZelUpdater.dll", L"zelhost.exe", L"Downloader.dll"})
            DeleteFileW((m_path + file).c_str());
        RemoveDirectoryW(m_path.c_str());
    }
    InstallDirectory(const InstallDirectory&) = delete;
    InstallDirectory& operator=(const InstallDirectory&) = delete;

    bool IsReady() const { return m_copied; }
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
    bool m_copied = true;
};

// The answer to one Initialize of a viewer in a host started from directory.
std::string InitializeIn(const std::wstring& directory)
{
    const std::wstring keyPath = NewKeyPath();
    // Stays empty when initdll is refused, and an empty answer equals neither "initialize 0" nor
    // "initialize 1", so the caller's comparison fails.
    std::string answer;
    {
        // The inner block ends the host object before the key is removed and before the caller's
        // InstallDirectory deletes the files it was started from. Windows does not delete a DLL or
        // program file that is still in use.
        HostProcess host(directory);
        if (host.Run("initdll") == "initdll 1")
            answer = host.Run(InitializeCommand("viewer", keyPath));
        host.Run("freedll");
    }
    RemoveKey(HKEY_CURRENT_USER, keyPath);
    return answer;
}

TEST(ZelHostTest, ADownloaderWithoutDlFreeMemoryIsNotBound)
{
    InstallDirectory install(L"ZelHostPartial");
    ASSERT_TRUE(install.IsReady());
    // Copied after the host and the extension, so the incomplete library lies right beside
    // ZelUpdater.dll. A missing export has to make Initialize fail there and then, not at the
    // first call that needs it.
    ASSERT_TRUE(CopyFileW((ExecutableDirectory() + L"..\\partial\\Downloader.dll").c_str(),
                          (install.Path() + L"Downloader.dll").c_str(), FALSE));
    EXPECT_EQ("initialize 0", InitializeIn(install.Path()));
    EXPECT_FALSE(MutexExists(kViewerMutex)) << "a failed start gives the mutex back";
}

TEST(ZelHostTest, ADownloaderOnlyInTheSystemDirectoryIsNotFound)
{
    InstallDirectory install(L"ZelHostNoDownloader");
    ASSERT_TRUE(install.IsReady());
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    // The ordinary DLL search of Windows includes the system directory, so a load by bare name
    // would find this copy. Initialize has to answer 0 all the same. Writing here needs
    // administrator rights.
    const std::wstring systemCopy = std::wstring(system) + L"\\Downloader.dll";
    ASSERT_TRUE(CopyFileW((ExecutableDirectory() + L"Downloader.dll").c_str(), systemCopy.c_str(), FALSE));
    // EXPECT and not ASSERT, so the copy in the system directory is deleted even when the answer
    // is wrong.
    EXPECT_EQ("initialize 0", InitializeIn(install.Path()));
    DeleteFileW(systemCopy.c_str());
}

// A saved update written as the extension writes it, below a key of its own.
struct SavedValue
{
    const wchar_t* name;
    DWORD type;
    std::wstring text;  // REG_SZ; REG_MULTI_SZ items separated by '|'
    uint64_t number;    // REG_DWORD, REG_QWORD
};

// Returns nothing because ASSERT_EQ can only be used in a void function. A failed assertion leaves
// this function alone, and the calling test goes on.
void WriteState(HKEY root, const std::wstring& keyPath, const std::vector<SavedValue>& values)
{
    HKEY key = nullptr;
    const std::wstring path = keyPath + L"\\update\\state";
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
    for (const SavedValue& value : values)
    {
        std::wstring data = value.text;
        std::vector<BYTE> bytes;
        if (value.type == REG_DWORD || value.type == REG_QWORD)
        {
            // Takes the first 4 or 8 bytes of the 64-bit number, which are its low bytes on
            // little-endian Windows. 1000 as REG_DWORD becomes E8 03 00 00.
            const size_t size = value.type == REG_DWORD ? 4 : 8;
            bytes.assign(reinterpret_cast<const BYTE*>(&value.number),
                         reinterpret_cast<const BYTE*>(&value.number) + size);
        }
        else
        {
            // A list ends each item with a null and the whole with one more: "a|b" becomes a,
            // null, b, null, null. An empty list gets just the closing null, since an extra one
            // would stand for an empty item.
            if (value.type == REG_MULTI_SZ)
            {
                std::replace(data.begin(), data.end(), L'|', L'\0');
                if (!data.empty())
                    data.push_back(L'\0');
            }
            data.push_back(L'\0');
            bytes.assign(reinterpret_cast<const BYTE*>(data.data()),
                         reinterpret_cast<const BYTE*>(data.data() + data.size()));
        }
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, value.name, 0, value.type, bytes.data(),
                                                static_cast<DWORD>(bytes.size())));
    }
    RegCloseKey(key);
}

// state and job read what the extension saved, without the extension running:
// texts as they are (quoted when empty or holding a blank), lists joined with
// ";", numbers in decimal, in the order the extension writes them.
TEST(ZelHostTest, StateAndJobDescribeTheSavedUpdateOfTheNamedHost)
{
    // The values are written in the reverse of the expected order, so an answer that merely
    // followed the order of writing would not match.
    const std::vector<SavedValue> downloading = {
        {L"DownloadJobId", REG_SZ, L"{12345678-1234-5678-0102-030405060708}", 0},
        {L"FileSize", REG_DWORD, L"", 1000},
        {L"ExtraCertUrls", REG_MULTI_SZ, L"http://host/a.cer|http://host/b.cer", 0},
        {L"Url", REG_SZ, L"http://host/setup.exe", 0},
        {L"Version", REG_SZ, L"2.0", 0},
    };
    // Covers the special forms: 4000000000 fits a DWORD but would print as -294967296 if taken as
    // signed, the path holds a blank and must be quoted, and both lists are empty and must show as
    // "".
    const std::vector<SavedValue> downloaded = {
        {L"Version", REG_SZ, L"2.1", 0},
        {L"Url", REG_SZ, L"http://host/setup.exe", 0},
        {L"ExtraCertUrls", REG_MULTI_SZ, L"", 0},
        {L"FileSize", REG_DWORD, L"", 4000000000u},
        {L"DownloadedFile", REG_SZ, L"C:\\Temp dir\\setup.exe", 0},
        {L"ExtraCertFiles", REG_MULTI_SZ, L"", 0},
        {L"DownloadedTime", REG_QWORD, L"", 123456789012ull},
    };
    const std::vector<SavedValue> badJob = {
        {L"Version", REG_SZ, L"2.0", 0},
        {L"Url", REG_SZ, L"http://host/setup.exe", 0},
        {L"DownloadJobId", REG_SZ, L"not-a-job", 0},
    };
    struct Case
    {
        const char* name;
        // Kept apart from type so that a case can write to one hive and ask for the other, as the
        // one with a server's state and a viewer's name does.
        HKEY writtenTo;
        const char* type;
        std::vector<SavedValue> values;
        std::string state;
        std::string job;
    };
    const Case cases[] = {
        {"nothing saved", HKEY_CURRENT_USER, "viewer", {}, "state 1", "job 0"},
        {"a viewer's running download", HKEY_CURRENT_USER, "viewer", downloading,
         "state 1 Version=2.0 Url=http://host/setup.exe ExtraCertUrls=http://host/a.cer;http://host/b.cer "
         "FileSize=1000 DownloadJobId={12345678-1234-5678-0102-030405060708}",
         // The scripted library beside the extension answers for the saved job.
         "job 1 id={12345678-1234-5678-0102-030405060708} state=TRANSFERRING bytes=0/unknown files=0/1"},
        {"a server's finished download", HKEY_LOCAL_MACHINE, "server", downloaded,
         "state 1 Version=2.1 Url=http://host/setup.exe ExtraCertUrls=\"\" FileSize=4000000000 "
         "DownloadedFile=\"C:\\Temp dir\\setup.exe\" ExtraCertFiles=\"\" DownloadedTime=123456789012",
         "job 0"},
        {"a server's state asked for as a viewer's", HKEY_LOCAL_MACHINE, "viewer", downloading, "state 1", "job 0"},
        {"a job id that does not parse", HKEY_CURRENT_USER, "viewer", badJob,
         "state 1 Version=2.0 Url=http://host/setup.exe DownloadJobId=not-a-job", "job 0 id=not-a-job"},
    };
    HostProcess host(ExecutableDirectory());
    // Must come before the cases, while the host has neither run initdll nor been given a type and
    // key. The cases then name both in each command, so they need no initialisation either.
    EXPECT_EQ("state error", host.Run("state")) << "no host named, none initialised";
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const std::wstring keyPath = NewKeyPath();
        // Skipped for the first case, so its key does not exist at all; state still answers 1 with
        // nothing after it.
        if (!test.values.empty())
            WriteState(test.writtenTo, keyPath, test.values);
        const std::string named = std::string(" type=") + test.type + " key=" + Narrow(keyPath);
        EXPECT_EQ(test.state, host.Run("state" + named));
        EXPECT_EQ(test.job, host.Run("job" + named));
        RemoveKey(test.writtenTo, keyPath);
    }
}

// verify runs the extension's own installer check with the certificate built
// into this build, grown by the certificate files given.
TEST(ZelHostTest, VerifyGivesTheVerdictOfTheExtensionsCheck)
{
    const std::string fixtures = Narrow(ExecutableDirectory()) + "..\\..\\trust\\tests\\";
    struct Case
    {
        // File names separated by blanks: the installer to check comes first, and any certificate
        // files follow.
        const char* files;
        const char* verdict;
    };
    // installer_second.exe appears twice: accepted with its certificate file and refused without
    // it, so that file alone makes the difference. The refusals also keep their stages apart, 2
    // for an altered file and 4 for a wrong signer or a missing time stamp.
    const Case cases[] = {
        {"installer_good.exe", "accepted signer=\"TVX Test Publisher\" timestamp=valid pinned=built-in"},
        {"installer_second.exe certificate_file_second.exe",
         "accepted signer=\"TVX Test Second Publisher\" timestamp=valid pinned=certificate-file"},
        {"installer_second.exe",
         "rejected stage=4 code=0x00000003 reason=\"the signer is none of the pinned certificates\""},
        {"installer_no_timestamp.exe", "rejected stage=4 code=0x00000004 reason=\"no time stamp\""},
        {"installer_tampered.exe",
         "rejected stage=2 code=0x80096010 reason=\"The digital signature of the object did not verify.\""},
    };
    HostProcess host(ExecutableDirectory());
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.files);
        std::string command = "verify";
        std::istringstream files(test.files);
        std::string file;
        // Splits at blanks and puts the fixture directory before each name, so two names give
        // "verify", the installer's path and the certificate's path.
        while (files >> file)
            command += " " + fixtures + file;
        // The 1 stands before accepted and rejected verdicts alike, so it says only that the check
        // ran.
        EXPECT_EQ(std::string("verify 1 ") + test.verdict, host.Run(command));
    }
}

}  // namespace
