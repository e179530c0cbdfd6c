#pragma once

#include <windows.h>

namespace Downloader
{

// Texts and arrays that the library hands to callers come from the process
// heap and go back through DlFreeMemory, whatever C runtime the caller uses.
[[nodiscard]] void* AllocateLibraryMemory(size_t bytes) noexcept;
void FreeLibraryMemory(void* block) noexcept;

// Owns one text in library memory until it is handed to the caller. Empty
// text is kept as null, which is what callers receive for it.
class CLibraryText
{
public:
    CLibraryText() noexcept = default;
    ~CLibraryText() { FreeLibraryMemory(m_text); }
    CLibraryText(const CLibraryText&) = delete;
    CLibraryText& operator=(const CLibraryText&) = delete;

    // Fails only without memory; the old text is kept then.
    [[nodiscard]] BOOL Assign(const wchar_t* text) noexcept;
    [[nodiscard]] wchar_t* Detach() noexcept;

    const wchar_t* Get() const noexcept { return m_text; }

private:
    wchar_t* m_text = nullptr;
};

}  // namespace Downloader
