/*
 * Wraps Windows calls for paths, file names, version checks and random bytes. ResolveLibraryPath
 * picks a directory by rule and appends the name, and CreateUniqueFile tries the names that
 * MakeNumberedName makes. GetModulePath, GetModuleDirectory and GetSystemDirectoryPath build their
 * result in a local string and swap it out at the end, so a failure leaves the caller's string
 * untouched.
 */
#include "runtime/SystemFunctions.h"

#include "runtime/Format.h"
#include "runtime/Handle.h"
#include "runtime/UnicodeString.h"

#include <wincrypt.h>

#include <climits>
#include <cwchar>

namespace OrbRT
{
namespace
{

constexpr DWORD kPathBufferChars = MAX_PATH;
// Module paths are limited by the system to 32767 characters.
constexpr DWORD kMaxModulePathChars = 65536;
constexpr DWORD kMaxNumberedNameChars = 520;
constexpr DWORD kProvIntelSec = 22;  // PROV_INTEL_SEC

// "X:\..." or "X:/...".
bool IsAbsoluteDrivePath(const wchar_t* name) noexcept
{
    // The length test comes first so that name[1] and name[2] exist; a bare root such as "C:\" has
    // 3 characters and does not count.
    return wcslen(name) > 3 && name[1] == L':' && (name[2] == L'\\' || name[2] == L'/');
}

bool IsUncPath(const wchar_t* name) noexcept
{
    return name[0] == L'\\' && name[1] == L'\\';
}

// The last backslash or slash, or null.
const wchar_t* FindLastSeparator(const wchar_t* path) noexcept
{
    const wchar_t* separator = nullptr;
    for (; *path != L'\0'; ++path)
    {
        if (*path == L'\\' || *path == L'/')
            separator = path;
    }
    return separator;
}

// An acquired CryptoAPI provider context, released on destruction.
class CCryptProvider
{
public:
    CCryptProvider() noexcept = default;
    ~CCryptProvider()
    {
        if (m_provider != 0)
            CryptReleaseContext(m_provider, 0);
    }
    CCryptProvider(const CCryptProvider&) = delete;
    CCryptProvider& operator=(const CCryptProvider&) = delete;

    // CRYPT_VERIFYCONTEXT does without a stored key container. Call this again only after a
    // failure: a second success would overwrite a handle that still has to be released.
    BOOL Acquire(const wchar_t* providerName, DWORD providerType) noexcept
    {
        return CryptAcquireContextW(&m_provider, nullptr, providerName, providerType, CRYPT_VERIFYCONTEXT);
    }
    HCRYPTPROV Get() const noexcept { return m_provider; }

private:
    HCRYPTPROV m_provider = 0;
};

}  // namespace

// Checks the arguments, turns the rule into a directory ending with a separator and appends the
// name. Under the two rules that allow an absolute name, it is returned as it stands before a
// directory is looked up.
BOOL ResolveLibraryPath(DWORD rule, const wchar_t* name, CUnicodeString* path, HMODULE module) noexcept
{
    // Both sides must agree: a module with rule 2 gives true != false and is refused, as is rule 3
    // without a module.
    if (name == nullptr || path == nullptr || (module != nullptr) != (rule == kSearchModuleDirectory) ||
        wcsstr(name, L"??") != nullptr || wcsstr(name, L"..") != nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    CUnicodeString resolved;
    switch (rule)
    {
    case kSearchSystemDirectory:
        if (IsAbsoluteDrivePath(name))
            return path->Assign(name);
        if (!GetSystemDirectoryPath(&resolved) || !resolved.Append(L"\\"))
            return FALSE;
        break;
    case kSearchExecutableDirectory:
        if (!GetModuleDirectory(nullptr, &resolved))
            return FALSE;
        break;
    case kSearchModuleDirectory:
        if (!GetModuleDirectory(module, &resolved))
            return FALSE;
        break;
    case kSearchExecutableDirectoryUnlessAbsolute:
        if (IsAbsoluteDrivePath(name) || IsUncPath(name))
            return path->Assign(name);
        if (!GetModuleDirectory(nullptr, &resolved))
            return FALSE;
        break;
    case kSearchTempDirectory:
        if (!GetTempDirectory(&resolved))
            return FALSE;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!resolved.Append(name))
        return FALSE;
    path->Swap(resolved);
    return TRUE;
}

// Doubles the buffer until the path fits: 260, 520 and so on up to 33280 characters, the last size
// within the limit and enough for the longest path.
BOOL GetModulePath(HMODULE module, CUnicodeString* path) noexcept
{
    if (path == nullptr)
        return FALSE;
    CUnicodeString buffer;
    for (DWORD size = kPathBufferChars; size <= kMaxModulePathChars; size *= 2)
    {
        if (!buffer.Reserve(size))
            return FALSE;
        const DWORD length = GetModuleFileNameW(module, buffer.GetBuffer(), size);
        if (length == 0)
            return FALSE;
        // A length equal to size means that the path was cut off, so the next size is tried.
        if (length < size)
        {
            buffer.GetBuffer()[length] = L'\0';
            path->Swap(buffer);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL GetModuleDirectory(HMODULE module, CUnicodeString* directory) noexcept
{
    if (directory == nullptr)
        return FALSE;
    CUnicodeString modulePath;
    if (!GetModulePath(module, &modulePath))
        return FALSE;
    const wchar_t* text = modulePath.GetString();
    // The native form \??\X:\... can come back for modules loaded by an NT path.
    if (wcsncmp(text, L"\\??\\", 4) == 0)
        text += 4;
    const wchar_t* const separator = FindLastSeparator(text);
    if (separator == nullptr || separator == text)
        return FALSE;
    CUnicodeString result;
    // Cuts the copy just behind the last separator: in "C:\App\a.exe" that is at index 6, so the 7
    // characters "C:\App\" remain.
    if (!result.Assign(text) || !result.Reserve(static_cast<uint32_t>(separator - text + 1)))
        return FALSE;
    directory->Swap(result);
    return TRUE;
}

BOOL GetSystemDirectoryPath(CUnicodeString* directory) noexcept
{
    if (directory == nullptr)
        return FALSE;
    CUnicodeString buffer;
    UINT size = kPathBufferChars;
    for (;;)
    {
        if (!buffer.Reserve(size))
            return FALSE;
        const UINT length = GetSystemDirectoryW(buffer.GetBuffer(), size);
        if (length == 0)
            return FALSE;
        // On success length leaves out the terminator and is below size; otherwise it is the size
        // needed. With size 260, a result of 300 leads to a second round with 300.
        if (length < size)
            break;
        // The reported size counts the terminator.
        size = length;
    }
    directory->Swap(buffer);
    return TRUE;
}

BOOL GetTempDirectory(CUnicodeString* directory) noexcept
{
    if (directory == nullptr)
        return FALSE;
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    // A length above MAX_PATH is the size the path would have needed, and buffer then holds no
    // usable path.
    if (length == 0 || length > MAX_PATH)
        return FALSE;
    return directory->Assign(buffer);
}

BOOL GetTempFileName(CUnicodeString* path, const wchar_t* prefix, const wchar_t* directory,
                     UINT uniqueNumber) noexcept
{
    if (path == nullptr)
        return FALSE;
    CUnicodeString tempDirectory;
    if (directory == nullptr || directory[0] == L'\0')
    {
        if (!GetTempDirectory(&tempDirectory))
            return FALSE;
        directory = tempDirectory.GetString();
    }
    wchar_t buffer[MAX_PATH + 1];
    // With uniqueNumber 0 the system picks a free name and creates the file; another number only
    // forms the name, without checking whether it exists.
    if (GetTempFileNameW(directory, prefix, uniqueNumber, buffer) == 0)
        return FALSE;
    return path->Assign(buffer);
}

BOOL MakeNumberedName(const wchar_t* name, UINT number, CUnicodeString* numberedName) noexcept
{
    if (name == nullptr || numberedName == nullptr)
        return FALSE;
    if (number == 0)
        return numberedName->Assign(name);

    // The dot is looked for behind the last separator only, so the one in "C:\v1.2\log" is not
    // taken for an extension.
    const wchar_t* const separator = FindLastSeparator(name);
    const wchar_t* const fileName = separator != nullptr ? separator + 1 : name;
    const wchar_t* const dot = wcsrchr(fileName, L'.');
    if (dot == nullptr)
        return Format<kMaxNumberedNameChars>(*numberedName, L"%ls (%u)", name, number);

    // The last dot splits the name: "C:\a.tar.gz" with number 2 has the stem "C:\a.tar" and
    // becomes "C:\a.tar (2).gz".
    CUnicodeString stem;
    if (!stem.Assign(name) || !stem.Reserve(static_cast<uint32_t>(dot - name)))
        return FALSE;
    return Format<kMaxNumberedNameChars>(*numberedName, L"%ls (%u).%ls", stem.GetString(), number, dot + 1);
}

BOOL CreateUniqueFile(const wchar_t* name, CUnicodeString* createdName) noexcept
{
    if (name == nullptr || createdName == nullptr)
        return FALSE;
    CUnicodeString candidate;
    for (UINT number = 0; number != UINT_MAX; ++number)
    {
        if (!MakeNumberedName(name, number, &candidate))
            return FALSE;
        // CREATE_NEW tests and creates in one step, so two processes cannot both get the same
        // name, as they could if existence were checked first.
        CHandle file(CreateFileW(candidate.GetString(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.IsValid())
        {
            createdName->Swap(candidate);
            return TRUE;
        }
        // Only a name already taken is worth another number; an error such as a missing folder
        // would come back with the next one.
        if (GetLastError() != ERROR_FILE_EXISTS)
            return FALSE;
    }
    return FALSE;
}

BOOL IsWindowsVersionAtLeast(DWORD major, DWORD minor, WORD servicePackMajor) noexcept
{
    OSVERSIONINFOEXW wanted = {};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    wanted.dwMajorVersion = major;
    wanted.dwMinorVersion = minor;
    wanted.wServicePackMajor = servicePackMajor;
    DWORDLONG condition = 0;
    // The minor version and the service pack count only when the parts before them are equal: if
    // 6.1 with service pack 1 is wanted, 6.2 without a service pack passes.
    condition = VerSetConditionMask(condition, VER_MAJORVERSION, VER_GREATER_EQUAL);
    condition = VerSetConditionMask(condition, VER_MINORVERSION, VER_GREATER_EQUAL);
    condition = VerSetConditionMask(condition, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, condition);
}

BOOL GenerateRandom(void* buffer, DWORD count) noexcept
{
    if (buffer == nullptr || count == 0)
        return FALSE;
    CCryptProvider provider;
    if (!provider.Acquire(nullptr, PROV_RSA_FULL) &&
        !provider.Acquire(L"Intel Hardware Cryptographic Service Provider", kProvIntelSec))
        return FALSE;
    return CryptGenRandom(provider.Get(), count, static_cast<BYTE*>(buffer));
}

}  // namespace OrbRT
