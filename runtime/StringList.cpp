/*
 * Add fills a node before linking it, so a string that could not be copied never shows up in the
 * list, and Copy runs Add for each source item.
 */
#include "runtime/StringList.h"

namespace OrbRT
{

BOOL CStringList::Add(const wchar_t* text) noexcept
{
    Node* node = NewNode();
    if (node == nullptr)
        return FALSE;
    if (!node->m_payload.Assign(text) || !PushBack(node))
    {
        DeleteNode(node);
        return FALSE;
    }
    return TRUE;
}

BOOL CStringList::Copy(const CStringList& source) noexcept
{
    // Appending to the list being walked would keep moving its end away.
    if (&source == this)
        return FALSE;
    for (const Node* node = source.GetFirst(); node != nullptr; node = source.GetNext(node))
    {
        if (!Add(node->m_payload.GetBuffer()))
            return FALSE;
    }
    return TRUE;
}

}  // namespace OrbRT
