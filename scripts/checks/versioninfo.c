/*
 * Prints the version resource of each file named on the command line as the
 * file's properties show it: the fixed file and product versions, then the
 * strings of the first language that the resource lists, one "name=value"
 * line each.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

/* The length of -1 makes the conversion include the terminator, so buffer is a complete C string
   for fputs. Text that needs more than 1024 bytes with its terminator makes the call return 0, and
   nothing is printed. */
static void PrintUtf8(const wchar_t* text)
{
    char buffer[1024];
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL) > 0)
        fputs(buffer, stdout);
}

static int PrintVersionInfo(const wchar_t* path)
{
    static const wchar_t* const names[] = {L"CompanyName",      L"FileDescription",
                                           L"FileVersion",      L"InternalName",
                                           L"OriginalFilename", L"ProductName",
                                           L"ProductVersion"};
    DWORD ignored = 0;
    /* A size of 0 leaves data null, which leads to the failure branch below without a further
       call. */
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    void* data = size ? malloc(size) : NULL;
    VS_FIXEDFILEINFO* fixed = NULL;
    WORD* translation = NULL;
    UINT length = 0;
    /* The order matters, since each test relies on the one before it. fixed and translation point
       into data, so data must stay allocated until the last line is printed. The final length
       check makes sure that one whole language and code page pair is there to read. */
    if (!data || !GetFileVersionInfoW(path, 0, size, data) ||
        !VerQueryValueW(data, L"\\", (void**)&fixed, &length) || length < sizeof *fixed ||
        !VerQueryValueW(data, L"\\VarFileInfo\\Translation", (void**)&translation, &length) ||
        length < 2 * sizeof(WORD))
    {
        fputs("no version resource in ", stdout);
        PrintUtf8(path);
        fputs("\n", stdout);
        free(data);
        return 1;
    }
    printf("Fixed FileVersion=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
           LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
           LOWORD(fixed->dwFileVersionLS));
    printf("Fixed ProductVersion=%u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
           LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
           LOWORD(fixed->dwProductVersionLS));
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
    {
        wchar_t query[128];
        wchar_t* value = NULL;
        /* The padding to four hex digits is part of the key: the pair 0x0409, 0x04b0 gives
           \StringFileInfo\040904b0\CompanyName. */
        swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1],
                 names[i]);
        PrintUtf8(names[i]);
        fputs("=", stdout);
        /* A string that the resource lacks still gets its line, as "name=" with nothing after it. */
        if (VerQueryValueW(data, query, (void**)&value, &length) && length > 0)
            PrintUtf8(value);
        fputs("\n", stdout);
    }
    free(data);
    return 0;
}

int wmain(int argc, wchar_t** argv)
{
    int failed = 0;
    /* One failing file does not stop the loop, but it makes the exit code 1. */
    for (int i = 1; i < argc; ++i)
        failed |= PrintVersionInfo(argv[i]);
    return failed;
}
