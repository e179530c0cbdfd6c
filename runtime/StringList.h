#pragma once

#include "runtime/LinkedList.h"
#include "runtime/UnicodeString.h"

namespace OrbRT
{

// An ordered list of strings. Moving a list into another is Swap.
class CStringList : public TLinkedList<CUnicodeString>
{
public:
    // Appends a copy of text (null appends a null string).
    [[nodiscard]] BOOL Add(const wchar_t* text) noexcept;
    // Appends a deep copy of every item of source, in order; stops at the first
    // failure, keeping the items copied so far.
    [[nodiscard]] BOOL Copy(const CStringList& source) noexcept;
};

}  // namespace OrbRT
