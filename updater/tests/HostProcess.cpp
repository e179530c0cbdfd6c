/*
 * Starts a child process with its standard input and output on two pipes and exchanges text lines
 * with it. The constructor sets up the pipes and the process, Run writes one command and reads one
 * answer line, and the destructor closes the input before it waits. Each command must be answered
 * by exactly one line, or later answers no longer match their commands.
 */
#include "HostProcess.h"

namespace UpdaterTests
{
namespace
{

constexpr DWORD kExitLimitMs = 30000;

}  // namespace

HostProcess::HostProcess(const std::wstring& directory)
{
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    if (!CreatePipe(&childInput, &m_input, &inherit, 0) || !CreatePipe(&m_output, &childOutput, &inherit, 0))
        return;
    // The child must not inherit the parent's ends: holding the write end of its own input, it
    // would never see that input close.
    SetHandleInformation(m_input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring commandLine = L"\"" + directory + L"zelhost.exe\" \"" + directory + L"ZelUpdater.dll\"";
    if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                       &startup, &m_process))
        CloseHandle(m_process.hThread);
    // With the child's ends closed here, a read fails once the host has ended instead of blocking.
    CloseHandle(childInput);
    CloseHandle(childOutput);
}

HostProcess::~HostProcess()
{
    CloseHandle(m_input);
    if (m_process.hProcess != nullptr)
    {
        WaitForSingleObject(m_process.hProcess, kExitLimitMs);
        CloseHandle(m_process.hProcess);
    }
    CloseHandle(m_output);
}

std::string HostProcess::Run(const std::string& command)
{
    const std::string line = command + "\n";
    DWORD written = 0;
    if (!WriteFile(m_input, line.data(), static_cast<DWORD>(line.size()), &written, nullptr))
        return "<write failed>";
    std::string reply;
    char c = 0;
    DWORD read = 0;
    // One byte at a time, so nothing past the line's end is taken.
    while (ReadFile(m_output, &c, 1, &read, nullptr) && read == 1 && c != '\n')
        reply.push_back(c);
    if (!reply.empty() && reply.back() == '\r')
        reply.pop_back();
    return reply;
}

}  // namespace UpdaterTests
