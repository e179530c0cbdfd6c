// A stand-in for an update installer: it records its command line in
// "<own path>.cmdline" (UTF-16, no terminator) and exits, so that tests can see
// how it was started.
#include <windows.h>

#include <cwchar>

int main()
{
    wchar_t record[MAX_PATH + 16];
    const DWORD length = GetModuleFileNameW(nullptr, record, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 1;
    wcscpy(record + length, L".cmdline");
    const HANDLE file =
        CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    const wchar_t* commandLine = GetCommandLineW();
    DWORD written = 0;
    const BOOL ok = WriteFile(file, commandLine, static_cast<DWORD>(wcslen(commandLine) * sizeof(wchar_t)),
                              &written, nullptr);
    CloseHandle(file);
    return ok ? 0 : 3;
}
