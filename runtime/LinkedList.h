#pragma once

#include <windows.h>

#include <new>
#include <utility>

namespace OrbRT
{

// The links shared by a list's sentinel head and its item nodes. A detached
// link points to itself in both directions, so unlinking never needs the list.
struct TLinkedListLink
{
    TLinkedListLink* m_next = this;
    TLinkedListLink* m_prev = this;

    TLinkedListLink() noexcept = default;
    TLinkedListLink(const TLinkedListLink&) = delete;
    TLinkedListLink& operator=(const TLinkedListLink&) = delete;

    bool IsDetached() const noexcept { return m_next == this; }
};

// An intrusive, owning, doubly linked list of heap nodes with a sentinel head.
// Nodes are allocated without throwing; the owner fills a node's payload and
// then pushes it. Clearing or destroying the list frees every node.
template <class T>
class TLinkedList
{
public:
    struct Node : TLinkedListLink
    {
        T m_payload{};
    };

    TLinkedList() noexcept = default;
    ~TLinkedList() { Clear(); }
    TLinkedList(const TLinkedList&) = delete;
    TLinkedList& operator=(const TLinkedList&) = delete;

    // A detached node with a default payload, or null when memory runs out.
    [[nodiscard]] static Node* NewNode() noexcept { return new (std::nothrow) Node; }
    static void DeleteNode(Node* node) noexcept { delete node; }

    // Both refuse a node that is still linked somewhere.
    [[nodiscard]] BOOL PushBack(Node* node) noexcept { return InsertBefore(&m_head, node); }
    [[nodiscard]] BOOL PushFront(Node* node) noexcept { return InsertBefore(m_head.m_next, node); }

    // Inserts a detached node before position (a node of this list); a null
    // position inserts at the back.
    [[nodiscard]] BOOL InsertBefore(TLinkedListLink* position, Node* node) noexcept
    {
        if (node == nullptr || !node->IsDetached())
            return FALSE;
        if (position == nullptr)
            position = &m_head;
        node->m_next = position;
        node->m_prev = position->m_prev;
        position->m_prev->m_next = node;
        position->m_prev = node;
        ++m_count;
        return TRUE;
    }

    // Takes a node of this list out of it; the node stays allocated.
    void Unlink(Node* node) noexcept
    {
        if (node == nullptr || node->IsDetached())
            return;
        node->m_prev->m_next = node->m_next;
        node->m_next->m_prev = node->m_prev;
        node->m_next = node;
        node->m_prev = node;
        --m_count;
    }

    // The first node, unlinked, or null when the list is empty.
    [[nodiscard]] Node* PopFront() noexcept
    {
        Node* node = GetFirst();
        Unlink(node);
        return node;
    }

    bool IsEmpty() const noexcept { return m_head.m_next == &m_head; }
    DWORD GetCount() const noexcept { return m_count; }

    // Iteration in list order; both return null past the end.
    Node* GetFirst() const noexcept { return AsNode(m_head.m_next); }
    Node* GetNext(const Node* node) const noexcept { return AsNode(node->m_next); }

    void Swap(TLinkedList& other) noexcept
    {
        TLinkedListLink temporary;
        MoveChain(m_head, temporary);
        MoveChain(other.m_head, m_head);
        MoveChain(temporary, other.m_head);
        std::swap(m_count, other.m_count);
    }

    void Clear() noexcept
    {
        while (Node* node = PopFront())
            DeleteNode(node);
    }

private:
    Node* AsNode(TLinkedListLink* link) const noexcept
    {
        return link == &m_head ? nullptr : static_cast<Node*>(link);
    }

    // Re-hangs the chain of from's nodes under the empty head to; from ends empty.
    static void MoveChain(TLinkedListLink& from, TLinkedListLink& to) noexcept
    {
        if (from.IsDetached())
            return;
        to.m_next = from.m_next;
        to.m_prev = from.m_prev;
        to.m_next->m_prev = &to;
        to.m_prev->m_next = &to;
        from.m_next = &from;
        from.m_prev = &from;
    }

    TLinkedListLink m_head;
    DWORD m_count = 0;
};

}  // namespace OrbRT
