#pragma once

#include <windows.h>

#include <string>

namespace UpdaterTests
{

// One zelhost.exe process of a directory, with the ZelUpdater.dll beside it,
// driven line by line through pipes.
class HostProcess
{
public:
    explicit HostProcess(const std::wstring& directory);
    // Closes the host's input, which ends it, and waits for it.
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Sends one command and returns the host's answer line.
    std::string Run(const std::string& command);

private:
    HANDLE m_input = nullptr;
    HANDLE m_output = nullptr;
    PROCESS_INFORMATION m_process = {};
};

}  // namespace UpdaterTests
