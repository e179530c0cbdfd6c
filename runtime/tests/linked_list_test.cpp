/*
 * Checks the linked list's order, count and node ownership, then the string list built on it.
 * Items and Strings walk a list from the front and copy it into a vector, so that whole sequences
 * can be compared. Nodes are created by NewNode and belong to the list while linked; after Unlink
 * or PopFront they belong to the test until they are pushed again or deleted.
 */
#include "runtime/LinkedList.h"
#include "runtime/StringList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace OrbRT
{
namespace
{

using IntList = TLinkedList<int>;

std::vector<int> Items(const IntList& list)
{
    std::vector<int> items;
    for (const IntList::Node* node = list.GetFirst(); node != nullptr; node = list.GetNext(node))
        items.push_back(node->m_payload);
    return items;
}

// Returns the linked node so that a test can later unlink it or insert before it. The list still
// owns it.
IntList::Node* Push(IntList& list, int value, bool front = false)
{
    IntList::Node* node = IntList::NewNode();
    EXPECT_NE(node, nullptr);
    node->m_payload = value;
    EXPECT_TRUE(front ? list.PushFront(node) : list.PushBack(node));
    return node;
}

TEST(LinkedListTest, PushPopAndUnlinkKeepOrderAndCount)
{
    IntList list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.PopFront(), nullptr);

    Push(list, 2);
    IntList::Node* three = Push(list, 3);
    Push(list, 1, true);
    Push(list, 4);
    EXPECT_EQ(Items(list), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(list.GetCount(), 4u);

    // Taken from between 2 and 4, so both neighbours must be joined again. The node itself
    // survives and is reused below.
    list.Unlink(three);
    EXPECT_TRUE(three->IsDetached());
    EXPECT_EQ(Items(list), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(list.GetCount(), 3u);

    // An unlinked node can be pushed again; a linked one is refused.
    ASSERT_TRUE(list.PushFront(three));
    // Refused because the node is already linked at the front; linking it twice would corrupt the
    // chain, and the count would no longer match.
    EXPECT_FALSE(list.PushBack(three));
    EXPECT_EQ(Items(list), (std::vector<int>{3, 1, 2, 4}));
    EXPECT_EQ(list.GetCount(), 4u);

    IntList::Node* first = list.PopFront();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_payload, 3);
    EXPECT_TRUE(first->IsDetached());
    EXPECT_EQ(list.GetCount(), 3u);
    // A popped node is no longer covered by Clear, so it is deleted here.
    IntList::DeleteNode(first);

    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(LinkedListTest, InsertBeforeAPosition)
{
    IntList list;
    IntList::Node* three = Push(list, 3);
    IntList::Node* one = IntList::NewNode();
    one->m_payload = 1;
    ASSERT_TRUE(list.InsertBefore(three, one));
    IntList::Node* five = IntList::NewNode();
    five->m_payload = 5;
    // A null position means the end of the list, so 5 goes after 3.
    ASSERT_TRUE(list.InsertBefore(nullptr, five));
    EXPECT_EQ(Items(list), (std::vector<int>{1, 3, 5}));
    // The first call is refused because 5 is already linked, the second because there is no node.
    // Neither may change the count.
    EXPECT_FALSE(list.InsertBefore(three, five));
    EXPECT_FALSE(list.InsertBefore(three, nullptr));
    EXPECT_EQ(list.GetCount(), 3u);
}

TEST(LinkedListTest, SwapExchangesContentsAndCounts)
{
    struct Case
    {
        std::vector<int> left;
        std::vector<int> right;
    };
    // Empty lists on one side or both are included because their end links have no node to refer
    // to and must still be right after the exchange.
    const Case cases[] = {
        {{1, 2, 3}, {7}},
        {{}, {4, 5}},
        {{6}, {}},
        {{}, {}},
    };
    for (const Case& c : cases)
    {
        IntList left;
        IntList right;
        for (int value : c.left)
            Push(left, value);
        for (int value : c.right)
            Push(right, value);
        left.Swap(right);
        EXPECT_EQ(Items(left), c.right);
        EXPECT_EQ(Items(right), c.left);
        EXPECT_EQ(left.GetCount(), c.right.size());
        EXPECT_EQ(right.GetCount(), c.left.size());
        // Both chains are whole again: they can grow at both ends.
        Push(left, 100);
        Push(right, 200, true);
        EXPECT_EQ(Items(left).back(), 100);
        EXPECT_EQ(Items(right).front(), 200);
    }
}

// A null item reads as an empty string here, so this comparison cannot tell the two apart; IsNull
// has to be checked separately.
std::vector<std::wstring> Strings(const CStringList& list)
{
    std::vector<std::wstring> items;
    for (const CStringList::Node* node = list.GetFirst(); node != nullptr; node = list.GetNext(node))
        items.emplace_back(node->m_payload.GetString());
    return items;
}

TEST(StringListTest, CopyAppendsDeepCopiesInOrder)
{
    CStringList source;
    ASSERT_TRUE(source.Add(L"alpha"));
    ASSERT_TRUE(source.Add(L""));
    ASSERT_TRUE(source.Add(L"gamma"));
    ASSERT_TRUE(source.Add(nullptr));

    CStringList target;
    ASSERT_TRUE(target.Add(L"kept"));
    ASSERT_TRUE(target.Copy(source));
    EXPECT_EQ(Strings(target), (std::vector<std::wstring>{L"kept", L"alpha", L"", L"gamma", L""}));
    EXPECT_EQ(target.GetCount(), 5u);
    // Null and empty items keep their difference in the copy.
    const CStringList::Node* empty = target.GetNext(target.GetNext(target.GetFirst()));
    // The third node, after "kept" and "alpha", is the empty string. Two steps further is the
    // fifth, which was added as null.
    EXPECT_FALSE(empty->m_payload.IsNull());
    EXPECT_TRUE(target.GetNext(target.GetNext(empty))->m_payload.IsNull());
    // Different buffers for the same text show that the characters were copied and not shared.
    EXPECT_NE(target.GetNext(target.GetFirst())->m_payload.GetBuffer(), source.GetFirst()->m_payload.GetBuffer());

    // Copying a list onto itself would never end.
    EXPECT_FALSE(source.Copy(source));
    // The refusal comes before anything is appended, so the list still has its 4 items.
    EXPECT_EQ(source.GetCount(), 4u);
}

TEST(StringListTest, MoveIsAnExchange)
{
    CStringList source;
    ASSERT_TRUE(source.Add(L"one"));
    CStringList target;
    ASSERT_TRUE(target.Add(L"old"));
    ASSERT_TRUE(target.Add(L"older"));
    // The old contents of the target are not freed but end up in the source, in their original
    // order.
    target.Swap(source);
    EXPECT_EQ(Strings(target), (std::vector<std::wstring>{L"one"}));
    EXPECT_EQ(Strings(source), (std::vector<std::wstring>{L"old", L"older"}));
}

}  // namespace
}  // namespace OrbRT
