/*
 * Allocates and frees blocks on the process heap, and builds on that an owner of one text that
 * copies it in and gives it up through Detach.
 */
#include "downloader/LibraryMemory.h"

#include <cwchar>

namespace Downloader
{

void* AllocateLibraryMemory(size_t bytes) noexcept
{
    return HeapAlloc(GetProcessHeap(), 0, bytes);
}

void FreeLibraryMemory(void* block) noexcept
{
    if (block != nullptr)
        HeapFree(GetProcessHeap(), 0, block);
}

BOOL CLibraryText::Assign(const wchar_t* text) noexcept
{
    wchar_t* copy = nullptr;
    if (text != nullptr && text[0] != L'\0')
    {
        const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
        copy = static_cast<wchar_t*>(AllocateLibraryMemory(bytes));
        if (copy == nullptr)
        {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        memcpy(copy, text, bytes);
    }
    // Freed only after the copy is finished, so text may even point into the current m_text.
    FreeLibraryMemory(m_text);
    m_text = copy;
    return TRUE;
}

wchar_t* CLibraryText::Detach() noexcept
{
    wchar_t* text = m_text;
    m_text = nullptr;
    return text;
}

}  // namespace Downloader
