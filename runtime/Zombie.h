#pragma once

#include <windows.h>

namespace OrbRT
{

// An object that may have to outlive its last user until it can be finished:
// a thread object whose thread still runs, a message still being processed.
class IZombie
{
public:
    // Finishes the object; with poll set only if that is possible at once,
    // otherwise waiting as long as needed. Success: the object may be destroyed.
    [[nodiscard]] virtual BOOL Bury(BOOL poll) noexcept = 0;
    // Whether the object may be destroyed now.
    [[nodiscard]] virtual BOOL IsDead() noexcept = 0;

protected:
    IZombie() noexcept = default;
    ~IZombie() = default;
    IZombie(const IZombie&) = default;
    IZombie& operator=(const IZombie&) = default;
};

}  // namespace OrbRT
