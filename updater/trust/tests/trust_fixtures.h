#pragma once

// Access to the signed test programs that the build puts beside the test
// program, and a private temporary directory per test.

#include "runtime/Buffer.h"

#include <windows.h>

#include <string>
#include <vector>

namespace ZelUpdater
{

inline std::wstring FixtureDirectory()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    return directory.substr(0, directory.find_last_of(L"\\/") + 1);
}

inline std::wstring FixturePath(const wchar_t* name)
{
    return FixtureDirectory() + name;
}

inline std::vector<BYTE> ReadFileBytes(const std::wstring& path)
{
    std::vector<BYTE> bytes;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    BYTE chunk[4096];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read != 0)
        bytes.insert(bytes.end(), chunk, chunk + read);
    CloseHandle(file);
    return bytes;
}

inline std::vector<BYTE> ReadFixture(const wchar_t* name)
{
    return ReadFileBytes(FixturePath(name));
}

inline std::vector<BYTE> Bytes(const OrbRT::CBuffer& buffer)
{
    return std::vector<BYTE>(buffer.GetData(), buffer.GetData() + buffer.GetSize());
}

// Runs a program and gives its exit code, or -1 when it could not be started.
inline long RunProgram(std::wstring commandLine)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<long>(exitCode);
}

// Points TMP and TEMP of this process at a fresh directory of its own, so that
// a test can see exactly which temporary files the code under test leaves.
class CPrivateTempDirectory
{
public:
    CPrivateTempDirectory()
    {
        wchar_t name[64];
        wsprintfW(name, L"tmp-%lu-%lu\\", GetCurrentProcessId(), GetTickCount());
        m_path = FixtureDirectory() + name;
        CreateDirectoryW(m_path.c_str(), nullptr);
        SaveAndSet(L"TMP", &m_oldTmp);
        SaveAndSet(L"TEMP", &m_oldTemp);
    }
    ~CPrivateTempDirectory()
    {
        SetEnvironmentVariableW(L"TMP", m_oldTmp.empty() ? nullptr : m_oldTmp.c_str());
        SetEnvironmentVariableW(L"TEMP", m_oldTemp.empty() ? nullptr : m_oldTemp.c_str());
        // A program started from here may still be running for a moment.
        for (DWORD waited = 0; waited < kCleanupWaitMs; waited += kCleanupSliceMs)
        {
            for (const std::wstring& file : Files())
                DeleteFileW((m_path + file).c_str());
            if (RemoveDirectoryW(m_path.c_str()))
                break;
            Sleep(kCleanupSliceMs);
        }
    }
    CPrivateTempDirectory(const CPrivateTempDirectory&) = delete;
    CPrivateTempDirectory& operator=(const CPrivateTempDirectory&) = delete;

    const std::wstring& Path() const { return m_path; }

    std::vector<std::wstring> Files() const
    {
        std::vector<std::wstring> files;
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((m_path + L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return files;
        do
        {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                files.push_back(found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return files;
    }

private:
    static constexpr DWORD kCleanupWaitMs = 5000;
    static constexpr DWORD kCleanupSliceMs = 50;

    void SaveAndSet(const wchar_t* variable, std::wstring* old)
    {
        wchar_t value[MAX_PATH];
        const DWORD length = GetEnvironmentVariableW(variable, value, MAX_PATH);
        if (length > 0 && length < MAX_PATH)
            old->assign(value, length);
        SetEnvironmentVariableW(variable, m_path.c_str());
    }

    std::wstring m_path;
    std::wstring m_oldTmp;
    std::wstring m_oldTemp;
};

}  // namespace ZelUpdater
