// Tries, from a process of its own, to change a file that another process holds:
//   file_access_probe write PATH   opens it for writing
//   file_access_probe delete PATH  deletes it
// The exit code is 0 when that worked, else the system error.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

namespace
{

DWORD Probe(const wchar_t* action, const wchar_t* path)
{
    if (wcscmp(action, L"write") == 0)
    {
        const HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return GetLastError();
        CloseHandle(file);
        return ERROR_SUCCESS;
    }
    if (wcscmp(action, L"delete") == 0)
        return DeleteFileW(path) ? ERROR_SUCCESS : GetLastError();
    return ERROR_INVALID_PARAMETER;
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const DWORD result = argv != nullptr && argc == 3 ? Probe(argv[1], argv[2]) : ERROR_INVALID_PARAMETER;
    LocalFree(argv);
    return static_cast<int>(result);
}
