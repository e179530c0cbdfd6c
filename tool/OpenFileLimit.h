#pragma once

// Every device tab holds about six descriptors while it connects (the shell's
// pipes and socket, a copy's), so the usual soft limit of 1024 runs out near
// 165 devices. Windows has no such limit.
struct OpenFileLimit
{
    long long before = 0;
    long long after = 0;
};

// Raises the process's open-file limit to its hard limit. On a system without
// the limit, or when it cannot be read, both figures are 0.
OpenFileLimit raiseOpenFileLimit();
