#pragma once

#include <windows.h>

namespace ZelUpdater
{

// The download library puts the files of the engine's jobs into the user's
// temporary directory, directly, under names it chooses. Paths that come back
// from the saved state may have been written by anyone who can write that key,
// so the engine takes over, and deletes, only files that the library could
// have put there.
//
// True for the full path of an existing regular file (no directory, link or
// device) whose directory is the temporary directory itself. A relative path,
// ".." or any other form that the system would first resolve does not count.
[[nodiscard]] bool IsInDownloadDirectory(const wchar_t* path) noexcept;

}  // namespace ZelUpdater
