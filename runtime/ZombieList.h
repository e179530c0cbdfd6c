#pragma once

#include <windows.h>

#include "runtime/CriticalSection.h"
#include "runtime/LinkedList.h"
#include "runtime/RefPtr.h"
#include "runtime/SelfDeletingObject.h"
#include "runtime/Zombie.h"

namespace OrbRT
{

// Keeps objects that must not be destroyed yet (a thread object whose thread
// still runs) until they report that they may go. Its lock is never held while
// a parked object's Bury or IsDead runs.
class CZombieList : public CSelfDeletingObject
{
public:
    CZombieList() noexcept = default;
    ~CZombieList() override = default;
    CZombieList(const CZombieList&) = delete;
    CZombieList& operator=(const CZombieList&) = delete;

    // Parks a reference-counted object that is its own IZombie.
    template <class TObject>
    [[nodiscard]] BOOL Add(TObject* object) noexcept
    {
        return AddObject(object, object);
    }

    // Buries, without waiting, the parked objects that report dead.
    void Sweep() noexcept;

    // Buries every parked object, waiting as long as each needs, and then
    // closes the list. Succeeds when nothing is left parked.
    [[nodiscard]] virtual BOOL BuryAll() noexcept;

private:
    class CZombieHolder : public CSelfDeletingObject, public IZombie
    {
    public:
        CZombieHolder(CSelfDeletingObject* object, IZombie* zombie) noexcept;

        BOOL Bury(BOOL poll) noexcept override;
        BOOL IsDead() noexcept override;

    private:
        TRefPtr<CSelfDeletingObject> m_object;
        IZombie* m_zombie;
        volatile LONG m_buryFailed = 0;
    };
    using CHolderList = TLinkedList<TRefPtr<CZombieHolder>>;

    [[nodiscard]] BOOL AddObject(CSelfDeletingObject* object, IZombie* zombie) noexcept;
    // Buries the batch with no lock held and parks again the holders that
    // refused; remaining (when given) tells whether anything is parked after.
    [[nodiscard]] BOOL BuryBatch(CHolderList& batch, BOOL poll, BOOL* remaining) noexcept;
    // Moves every node of from to the end of to (both already guarded).
    static void MoveAll(CHolderList& from, CHolderList& to) noexcept;

    CCriticalSection m_cs{"ZombieList"};
    CHolderList m_parked;
    BOOL m_closed = FALSE;
};

}  // namespace OrbRT
