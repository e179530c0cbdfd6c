/*
 * Gives the engine tests a world they control: clocks that move when a test moves them, a registry
 * key per test, a scripted download library and ready-made packets. The clock functions read
 * shared globals, so threads of the engine and of the test see the same time. TestHostKey writes
 * settings and saved state and reads state back, through one pair of private registry helpers.
 * FakeDownloaderLibrary edits the script and reads the call counts under a lock that the library
 * itself supplies. A test typically acts, then polls with WaitFor until another thread's work
 * shows.
 */
#include "EngineTestSupport.h"

#include <msi.h>
#include <objbase.h>

#include <atomic>
#include <new>

namespace UpdaterTests
{
namespace
{

// Far from 0, so that no test meets the clock's start.
std::atomic<uint64_t> g_monotonicMs{5000000000ull};
// 2026-01-07 12:00:00 UTC.
std::atomic<uint64_t> g_fileTime{134123184000000000ull};
// The third field is the day of the week, so this is Wednesday (3), 7 January 2026, 12:00. The
// structure cannot be read or written in one atomic step, hence the lock below.
SYSTEMTIME g_localTime = {2026, 1, 3, 7, 12, 0, 0, 0};
CRITICAL_SECTION* LocalTimeLock()
{
    static CRITICAL_SECTION lock;
    // The comma expression runs the initialisation and yields true; a local static is initialised
    // once even if several threads arrive together.
    static const bool initialized = (InitializeCriticalSection(&lock), true);
    (void)initialized;
    return &lock;
}

constexpr uint64_t kFileTimeUnitsPerMs = 10000;
constexpr DWORD kWaitSliceMs = 10;
constexpr DWORD kWaitLimitMs = 10000;

std::wstring NewGuidText()
{
    GUID guid;
    wchar_t text[40] = {};
    if (SUCCEEDED(CoCreateGuid(&guid)))
        StringFromGUID2(guid, text, 40);
    return text;
}

}  // namespace

// The extern declarations in the header give these const arrays external linkage.
// EngineProduct.msi must carry this upgrade code, because EnsureEngineProductInstalled looks for
// it after the installation.
const wchar_t kEngineProductUpgradeCode[] = L"{A3F4C2D1-7B6E-4E5F-8A9B-0C1D2E3F4A5B}";
const wchar_t kEngineProductVersion[] = L"7.0.1";
const wchar_t kSettingsProductUpgradeCode[] = L"{5C1B2E6A-0F1D-4B7C-9A55-1E2D3C4B5A61}";
const wchar_t kSettingsProductVersion[] = L"4.5.6";

uint64_t FakeMonotonicMs() noexcept
{
    return g_monotonicMs.load();
}

uint64_t FakeSystemFileTime() noexcept
{
    return g_fileTime.load();
}

void FakeLocalTime(SYSTEMTIME* now) noexcept
{
    EnterCriticalSection(LocalTimeLock());
    *now = g_localTime;
    LeaveCriticalSection(LocalTimeLock());
}

void AdvanceClock(uint64_t milliseconds)
{
    // Local time does not move here; a test that needs it changed calls SetLocalTime. Advancing by
    // 1000 adds 1000 to the monotonic clock and 10,000,000 units of 100 ns to the file time.
    g_monotonicMs += milliseconds;
    g_fileTime += milliseconds * kFileTimeUnitsPerMs;
}

void SetLocalTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
    SYSTEMTIME time = {year, month, 0, day, hour, minute, second, 0};
    // The day of the week, as the system would fill it in.
    FILETIME fileTime;
    // The conversion ignores the day of the week, and the way back computes it. Neither step
    // applies a time zone, so the other fields return unchanged.
    SystemTimeToFileTime(&time, &fileTime);
    FileTimeToSystemTime(&fileTime, &time);
    EnterCriticalSection(LocalTimeLock());
    g_localTime = time;
    LeaveCriticalSection(LocalTimeLock());
}

std::wstring ExecutableDirectory()
{
    wchar_t path[MAX_PATH];
    // The call fills path and returns its length, which the constructor uses as the character
    // count.
    const std::wstring executable(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    // Keeps the trailing backslash, so callers append a bare file name: "C:\t\a.exe" gives
    // "C:\t\".
    return executable.substr(0, executable.find_last_of(L'\\') + 1);
}

int RunProgram(const std::wstring& commandLine)
{
    // CreateProcessW may modify the command line in place, so it needs a writable copy.
    std::wstring mutableLine = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(exitCode);
}

bool IsProductInstalled(const wchar_t* upgradeCode)
{
    wchar_t productCode[39] = {};
    return MsiEnumRelatedProductsW(upgradeCode, 0, 0, productCode) == ERROR_SUCCESS;
}

bool EnsureEngineProductInstalled()
{
    if (IsProductInstalled(kEngineProductUpgradeCode))
        return true;
    // The exit code is ignored because the query that follows decides the result. With /qn the
    // installer shows no dialog that would block the unlimited wait in RunProgram.
    RunProgram(L"msiexec /i \"" + ExecutableDirectory() + L"EngineProduct.msi\" /qn");
    return IsProductInstalled(kEngineProductUpgradeCode);
}

TestHostKey::TestHostKey(HKEY root) : m_root(root), m_path(L"Software\\ZelUpdaterTest-" + NewGuidText())
{
}

TestHostKey::~TestHostKey()
{
    // The tree goes first because RegDeleteKeyW refuses a key that still has subkeys. Failures are
    // ignored, since a test may have stored nothing.
    RegDeleteTreeW(m_root, m_path.c_str());
    RegDeleteKeyW(m_root, m_path.c_str());
}

bool TestHostKey::Set(const wchar_t* subKey, const wchar_t* name, DWORD type, const void* data, DWORD size) const
{
    HKEY key = nullptr;
    const std::wstring path = m_path + L"\\" + subKey;
    // Creates missing levels of the path too, so a test can set a state value before anything has
    // made "update".
    if (RegCreateKeyExW(m_root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const bool set = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}

bool TestHostKey::Query(const wchar_t* subKey, const wchar_t* name, DWORD& type, std::vector<BYTE>& data) const
{
    HKEY key = nullptr;
    const std::wstring path = m_path + L"\\" + subKey;
    if (RegOpenKeyExW(m_root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    bool found = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    if (found)
    {
        // The spare characters keep the buffer non-empty even for a value of zero bytes. The
        // resize below restores the stored length, so a terminator is present only if it was
        // stored. A value that grew since the size query makes the second read fail.
        data.assign(size + sizeof(wchar_t) * 2, 0);
        found = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
        data.resize(size);
    }
    RegCloseKey(key);
    return found;
}

bool TestHostKey::SetSetting(const wchar_t* name, DWORD value) const
{
    return Set(L"update", name, REG_DWORD, &value, sizeof(value));
}

bool TestHostKey::SetSettingRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) const
{
    return Set(L"update", name, type, data, size);
}

bool TestHostKey::HasStateValue(const wchar_t* name) const
{
    DWORD type = 0;
    std::vector<BYTE> data;
    return Query(L"update\\state", name, type, data);
}

std::wstring TestHostKey::StateText(const wchar_t* name) const
{
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!Query(L"update\\state", name, type, data) || type != REG_SZ)
        return L"<missing>";
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    // Cuts at the first null, if there is one: "abc" stored with its terminator is 8 bytes, read
    // as 4 characters and returned as 3.
    return text.substr(0, text.find(L'\0'));
}

std::vector<std::wstring> TestHostKey::StateMultiText(const wchar_t* name) const
{
    DWORD type = 0;
    std::vector<BYTE> data;
    std::vector<std::wstring> texts;
    if (!Query(L"update\\state", name, type, data) || type != REG_MULTI_SZ)
        return {L"<missing>"};
    const auto* text = reinterpret_cast<const wchar_t*>(data.data());
    const size_t count = data.size() / sizeof(wchar_t);
    // An empty string ends the list. For "a", "bc" the 6 characters give items at 0 and 2, and the
    // null at 5 stops the loop. An empty list thus differs from a missing value, which yields one
    // "<missing>" item.
    for (size_t i = 0; i < count && text[i] != L'\0';)
    {
        std::wstring item(text + i);
        i += item.size() + 1;
        texts.push_back(item);
    }
    return texts;
}

bool TestHostKey::StateDword(const wchar_t* name, DWORD& value) const
{
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!Query(L"update\\state", name, type, data) || type != REG_DWORD || data.size() != sizeof(DWORD))
        return false;
    // The size check above keeps the copy within the data; on failure value is left untouched.
    memcpy(&value, data.data(), sizeof(value));
    return true;
}

bool TestHostKey::StateQword(const wchar_t* name, uint64_t& value) const
{
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!Query(L"update\\state", name, type, data) || type != REG_QWORD || data.size() != sizeof(uint64_t))
        return false;
    memcpy(&value, data.data(), sizeof(value));
    return true;
}

std::vector<std::wstring> TestHostKey::StateValueNames() const
{
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    const std::wstring path = m_path + L"\\update\\state";
    if (RegOpenKeyExW(m_root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index)
    {
        wchar_t name[256];
        // Reset on each pass, because the call replaces the capacity with the length of the name
        // it returned.
        DWORD length = 256;
        if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

bool TestHostKey::SetStateText(const wchar_t* name, const std::wstring& text, DWORD type) const
{
    return Set(L"update\\state", name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool TestHostKey::SetStateDword(const wchar_t* name, DWORD value) const
{
    return Set(L"update\\state", name, REG_DWORD, &value, sizeof(value));
}

bool TestHostKey::SetStateQword(const wchar_t* name, uint64_t value) const
{
    return Set(L"update\\state", name, REG_QWORD, &value, sizeof(value));
}

bool TestHostKey::SetStateMultiText(const wchar_t* name, const std::vector<std::wstring>& texts) const
{
    std::wstring block;
    // Builds the form StateMultiText reads: "a", "bc" become 2 + 3 characters plus the closing
    // null, 12 bytes in total. An empty text in the list would end it early for that reader.
    for (const std::wstring& text : texts)
        block += text + L'\0';
    block += L'\0';
    return Set(L"update\\state", name, REG_MULTI_SZ, block.data(), static_cast<DWORD>(block.size() * sizeof(wchar_t)));
}

FakeDownloaderLibrary::FakeDownloaderLibrary()
{
    m_library = LoadLibraryW((ExecutableDirectory() + L"Downloader.dll").c_str());
    if (m_library == nullptr)
        return;
    using GenericFunction = void (*)();
    const auto control = reinterpret_cast<FakeDownloader::ControlFunction>(
        reinterpret_cast<GenericFunction>(GetProcAddress(m_library, "FakeDlControl")));
    if (control == nullptr)
        return;
    m_control = control(&m_lock);
    // Resets script and counts under the library's lock, so nothing carries over from an earlier
    // test. When loading or the lookup fails, m_control stays null and IsLoaded reports false.
    EnterCriticalSection(m_lock);
    *m_control = FakeDownloader::Control();
    LeaveCriticalSection(m_lock);
}

FakeDownloaderLibrary::~FakeDownloaderLibrary()
{
    if (m_library != nullptr)
        FreeLibrary(m_library);
}

void FakeDownloaderLibrary::Edit(const std::function<void(FakeDownloader::Script&)>& edit)
{
    // Requires IsLoaded, as both pointers are null otherwise. The callback runs with the lock
    // held, so its changes appear as one step to threads that take the same lock.
    EnterCriticalSection(m_lock);
    edit(m_control->script);
    LeaveCriticalSection(m_lock);
}

FakeDownloader::Calls FakeDownloaderLibrary::Calls()
{
    EnterCriticalSection(m_lock);
    // Returns a copy taken under the lock, so the counts belong to one moment and do not change
    // while a test compares them.
    const FakeDownloader::Calls calls = m_control->calls;
    LeaveCriticalSection(m_lock);
    return calls;
}

bool WaitFor(const std::function<bool()>& condition)
{
    // Sleeps in real time, so it works while the test clocks stand still. Only the sleeps are
    // counted: up to 1000 checks 10 ms apart, then a last one after the final sleep.
    for (DWORD waited = 0; waited < kWaitLimitMs; waited += kWaitSliceMs)
    {
        if (condition())
            return true;
        Sleep(kWaitSliceMs);
    }
    return condition();
}

ZelHost::InitFields InitFieldsFor(const TestHostKey& key, const wchar_t* hostVersion)
{
    ZelHost::InitFields fields;
    // A key below HKEY_CURRENT_USER makes the client a Viewer (1); another root makes it a Server
    // (0).
    fields.clientType = key.Root() == HKEY_CURRENT_USER ? 1 : 0;
    fields.hostKeyPath = key.Path();
    fields.hostVersion = hostVersion;
    fields.upgradeCode = kEngineProductUpgradeCode;
    return fields;
}

ZelHost::Bytes InitPacket(const ZelHost::InitFields& fields)
{
    ZelHost::Bytes packet;
    // A failed build yields an empty packet, not a partly written one; UpdatePacket follows the
    // same rule.
    if (!ZelHost::BuildInitPacket(fields, packet))
        packet.clear();
    return packet;
}

ZelHost::Bytes UpdatePacket(const wchar_t* version, const wchar_t* url, uint32_t size,
                            const std::vector<std::wstring>& certUrls)
{
    ZelHost::Bytes packet;
    if (!ZelHost::BuildUpdatePacket({version, url, size, certUrls}, packet))
        packet.clear();
    return packet;
}

}  // namespace UpdaterTests
