#pragma once

#include <windows.h>

#include <cstdint>

namespace OrbRT
{

class CUnicodeString;

// Where CDllWrapperEx and ResolveLibraryPath look for a library.
enum ELibrarySearchRule : DWORD
{
    // The system directory, unless the name is an absolute drive path.
    kSearchSystemDirectory = 1,
    // The directory of the process's executable.
    kSearchExecutableDirectory = 2,
    // The directory of a module handle given by the caller.
    kSearchModuleDirectory = 3,
    // The executable's directory, unless the name is an absolute drive path or a UNC path.
    kSearchExecutableDirectoryUnlessAbsolute = 4,
    // The temporary directory.
    kSearchTempDirectory = 5,
};

// The full path of a library by one of the search rules. Names containing ".."
// or "??" are refused so that a caller's name cannot leave the chosen directory.
// A module must be given with rule 3 and only with it.
[[nodiscard]] BOOL ResolveLibraryPath(DWORD rule, const wchar_t* name, CUnicodeString* path,
                                      HMODULE module) noexcept;

// The file path of a module; null means the process's executable.
[[nodiscard]] BOOL GetModulePath(HMODULE module, CUnicodeString* path) noexcept;

// The module's directory with its trailing separator.
[[nodiscard]] BOOL GetModuleDirectory(HMODULE module, CUnicodeString* directory) noexcept;

// The system directory, without a trailing separator.
[[nodiscard]] BOOL GetSystemDirectoryPath(CUnicodeString* directory) noexcept;

// The temporary directory, ending with a separator.
[[nodiscard]] BOOL GetTempDirectory(CUnicodeString* directory) noexcept;

// The windows.h macro turns this name into GetTempFileNameW: keep the system
// function visible beside it inside the namespace.
using ::GetTempFileName;

// GetTempFileNameW in the given directory (null or empty: the temporary directory).
[[nodiscard]] BOOL GetTempFileName(CUnicodeString* path, const wchar_t* prefix, const wchar_t* directory,
                                   UINT uniqueNumber) noexcept;

// "name (n).ext", or "name (n)" when the file name has no extension; n = 0 gives the name.
[[nodiscard]] BOOL MakeNumberedName(const wchar_t* name, UINT number, CUnicodeString* numberedName) noexcept;

// Creates the first of name, "name (1)", "name (2)", ... that does not exist yet,
// closes it again and returns its name.
[[nodiscard]] BOOL CreateUniqueFile(const wchar_t* name, CUnicodeString* createdName) noexcept;

// True when the running system is at least the given version and service pack.
[[nodiscard]] BOOL IsWindowsVersionAtLeast(DWORD major, DWORD minor, WORD servicePackMajor) noexcept;

// Fills the buffer with bytes from the system's cryptographic random source.
[[nodiscard]] BOOL GenerateRandom(void* buffer, DWORD count) noexcept;

}  // namespace OrbRT
