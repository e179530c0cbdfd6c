// The tool's job object on Windows: a child put into it ends when the tool's
// process ends, even when the tool is killed outright. The test program plays
// all three parts: the test, the tool ("tool") and its child ("child").

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "KillOnCloseJob.h"

namespace
{

constexpr DWORD kChildEndTimeoutMs = 10000;
constexpr DWORD kLifetimeMs = 60000;

struct HandleCloser
{
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using ScopedHandle = std::unique_ptr<void, HandleCloser>;

// Starts this program again as `part`, with its output into `output` when given.
ScopedHandle startPart(const wchar_t* part, HANDLE output)
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring commandLine = std::wstring(L"\"") + path + L"\" " + part;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    if (output)
    {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = output;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, output != nullptr, 0, nullptr, nullptr,
                        &startup, &process))
        return nullptr;
    CloseHandle(process.hThread);
    return ScopedHandle(process.hProcess);
}

// The tool: starts a child, puts it into the job, says its id and waits to be killed.
int playTool()
{
    const ScopedHandle child = startPart(L"child", nullptr);
    if (!child || !KillOnCloseJob::assign(GetProcessId(child.get())))
        return 1;
    std::printf("%lu\n", GetProcessId(child.get()));
    std::fflush(stdout);
    Sleep(kLifetimeMs);
    return 0;
}

TEST(KillOnCloseJobTest, ChildEndsWhenTheToolIsKilled)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
    const ScopedHandle reader(readEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    ScopedHandle tool = startPart(L"tool", writeEnd);
    CloseHandle(writeEnd);
    ASSERT_TRUE(tool);

    char line[32] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(reader.get(), line, sizeof(line) - 1, &read, nullptr));
    const DWORD childId = std::strtoul(line, nullptr, 10);
    ASSERT_NE(childId, 0u) << line;
    const ScopedHandle child(OpenProcess(SYNCHRONIZE, FALSE, childId));
    ASSERT_TRUE(child);
    EXPECT_EQ(WaitForSingleObject(child.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    ASSERT_TRUE(TerminateProcess(tool.get(), 9));
    EXPECT_EQ(WaitForSingleObject(child.get(), kChildEndTimeoutMs), static_cast<DWORD>(WAIT_OBJECT_0));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "child") == 0)
    {
        Sleep(kLifetimeMs);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "tool") == 0)
        return playTool();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
