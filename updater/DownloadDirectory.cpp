/*
 * Decides whether a path names a regular file directly inside the temporary directory. The path
 * must already be in its full form; then its attributes are checked, its file name is cut off and
 * the rest is compared with the temporary directory. Any system call that fails makes the answer
 * false.
 */
#include "updater/DownloadDirectory.h"

#include "runtime/SystemFunctions.h"
#include "runtime/UnicodeString.h"

#include <cwchar>

namespace ZelUpdater
{
namespace
{

constexpr DWORD kMaxPathChars = 32767;
constexpr DWORD kNotRegularFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

// The full path of path as the system resolves it; fileOffset is where its
// last component starts.
BOOL GetFullPath(const wchar_t* path, OrbRT::CUnicodeString& full, DWORD& fileOffset) noexcept
{
    // GetFullPathNameW returns the length without the NUL when the text fits, otherwise the size
    // needed including it. A path of 300 characters first gives 301, which exceeds 260; the second
    // round then returns 300 and ends the loop.
    for (DWORD size = MAX_PATH;;)
    {
        if (!full.Reserve(size))
            return FALSE;
        wchar_t* filePart = nullptr;
        const DWORD length = GetFullPathNameW(path, size + 1, full.GetBuffer(), &filePart);
        if (length == 0 || length > kMaxPathChars)
            return FALSE;
        if (length <= size)
        {
            // No file part means the path ends in a separator; the offset then equals the length,
            // which IsInDownloadDirectory rejects.
            fileOffset = filePart != nullptr ? static_cast<DWORD>(filePart - full.GetBuffer()) : length;
            return TRUE;
        }
        size = length;
    }
}

// The long form of an existing path, so that a directory written with 8.3
// names compares equal to its long spelling.
BOOL GetLongPath(const wchar_t* path, OrbRT::CUnicodeString& longPath) noexcept
{
    const DWORD size = GetLongPathNameW(path, nullptr, 0);
    if (size == 0 || size > kMaxPathChars || !longPath.Reserve(size))
        return FALSE;
    const DWORD length = GetLongPathNameW(path, longPath.GetBuffer(), size + 1);
    return length != 0 && length <= size;
}

bool IsSameDirectory(const wchar_t* first, const wchar_t* second) noexcept
{
    OrbRT::CUnicodeString firstLong;
    OrbRT::CUnicodeString secondLong;
    return GetLongPath(first, firstLong) && GetLongPath(second, secondLong) &&
           CompareStringOrdinal(firstLong.GetString(), -1, secondLong.GetString(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

bool IsInDownloadDirectory(const wchar_t* path) noexcept
{
    if (path == nullptr || path[0] == L'\0')
        return false;
    OrbRT::CUnicodeString full;
    DWORD fileOffset = 0;
    // Any rewriting by the system shows up as a difference, even forward slashes turned into
    // backslashes.
    if (!GetFullPath(path, full, fileOffset) || wcscmp(full.GetString(), path) != 0 || fileOffset == 0 ||
        fileOffset >= full.GetLength())
        return false;
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kNotRegularFile) != 0)
        return false;

    full.GetBuffer()[fileOffset] = L'\0';
    OrbRT::CUnicodeString temp;
    OrbRT::CUnicodeString tempFull;
    DWORD tempFileOffset = 0;
    return OrbRT::GetTempDirectory(&temp) && GetFullPath(temp.GetString(), tempFull, tempFileOffset) &&
           IsSameDirectory(full.GetString(), tempFull.GetString());
}

}  // namespace ZelUpdater
