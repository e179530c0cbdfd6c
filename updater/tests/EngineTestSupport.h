#pragma once

#include "FakeDownloaderControl.h"
#include "HostPackets.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the updater's engine tests share: clocks the tests set, a private
// registry key per test, the scripted Downloader.dll, and the installed test
// products that give the host an installed version.
namespace UpdaterTests
{

// The test clocks: monotonic milliseconds, UTC file time and local time.
uint64_t FakeMonotonicMs() noexcept;
uint64_t FakeSystemFileTime() noexcept;
void FakeLocalTime(SYSTEMTIME* now) noexcept;
void AdvanceClock(uint64_t milliseconds);
void SetLocalTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second);

std::wstring ExecutableDirectory();

// Runs a program and waits for its exit code (or -1 when it cannot start).
int RunProgram(const std::wstring& commandLine);

// The products the tests install; their upgrade codes and versions.
extern const wchar_t kEngineProductUpgradeCode[];
extern const wchar_t kEngineProductVersion[];
extern const wchar_t kSettingsProductUpgradeCode[];
extern const wchar_t kSettingsProductVersion[];
bool IsProductInstalled(const wchar_t* upgradeCode);
// Installs the engine tests' product into the test prefix unless it is there.
bool EnsureEngineProductInstalled();

// A host key of its own below Software for each test, removed afterwards.
class TestHostKey
{
public:
    explicit TestHostKey(HKEY root);
    ~TestHostKey();
    TestHostKey(const TestHostKey&) = delete;
    TestHostKey& operator=(const TestHostKey&) = delete;

    HKEY Root() const { return m_root; }
    const std::wstring& Path() const { return m_path; }
    bool SetSetting(const wchar_t* name, DWORD value) const;
    bool SetSettingRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) const;
    // Values of the subkey "update\state".
    bool HasStateValue(const wchar_t* name) const;
    std::wstring StateText(const wchar_t* name) const;
    std::vector<std::wstring> StateMultiText(const wchar_t* name) const;
    bool StateDword(const wchar_t* name, DWORD& value) const;
    bool StateQword(const wchar_t* name, uint64_t& value) const;
    std::vector<std::wstring> StateValueNames() const;
    bool SetStateText(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) const;
    bool SetStateDword(const wchar_t* name, DWORD value) const;
    bool SetStateQword(const wchar_t* name, uint64_t value) const;
    bool SetStateMultiText(const wchar_t* name, const std::vector<std::wstring>& texts) const;

private:
    bool Query(const wchar_t* subKey, const wchar_t* name, DWORD& type, std::vector<BYTE>& data) const;
    bool Set(const wchar_t* subKey, const wchar_t* name, DWORD type, const void* data, DWORD size) const;

    HKEY m_root;
    std::wstring m_path;
};

// The scripted Downloader.dll of the engine directory, held loaded by the
// test so that its script and counts outlive the engine's binding.
class FakeDownloaderLibrary
{
public:
    FakeDownloaderLibrary();
    ~FakeDownloaderLibrary();
    FakeDownloaderLibrary(const FakeDownloaderLibrary&) = delete;
    FakeDownloaderLibrary& operator=(const FakeDownloaderLibrary&) = delete;

    bool IsLoaded() const { return m_control != nullptr; }
    void Edit(const std::function<void(FakeDownloader::Script&)>& edit);
    FakeDownloader::Calls Calls();

private:
    HMODULE m_library = nullptr;
    FakeDownloader::Control* m_control = nullptr;
    CRITICAL_SECTION* m_lock = nullptr;
};

// Polls until the condition holds or about ten seconds have passed.
bool WaitFor(const std::function<bool()>& condition);

// An initialisation packet for a test host key: a Viewer unless told otherwise,
// with the engine product's upgrade code and the given host version.
ZelHost::InitFields InitFieldsFor(const TestHostKey& key, const wchar_t* hostVersion);
ZelHost::Bytes InitPacket(const ZelHost::InitFields& fields);
ZelHost::Bytes UpdatePacket(const wchar_t* version, const wchar_t* url, uint32_t size,
                            const std::vector<std::wstring>& certUrls);

}  // namespace UpdaterTests
