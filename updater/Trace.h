#pragma once

#include <windows.h>

#include <cstdint>

namespace ZelUpdater
{

enum ETraceLevel : UCHAR
{
    kTraceError = 2,
    kTraceWarning = 3,
    kTraceInfo = 4,
    kTraceVerbose = 5,
};

// The extension's trace output: one provider per process, registered through
// Event Tracing for Windows, or through the classic trace interface where the
// newer functions are missing. Tracing never fails an operation: without a
// registration, or while no controller has enabled the provider, every trace
// point returns at once without formatting anything.
class CTraceProvider
{
public:
    static CTraceProvider& Instance() noexcept;

    // Once per process (library load); a second call does nothing.
    void Register() noexcept;
    void Unregister() noexcept;
    bool IsRegistered() const noexcept;

    // Whether an event of that level and keyword passes the controller's filter.
    bool IsEnabled(UCHAR level, ULONGLONG keyword) const noexcept;

    // One field of an event: a UTF-16 text (with its terminating zero; null
    // is written as "NULL") or a 32-bit number.
    struct Field
    {
        const wchar_t* text;
        DWORD number;
        bool isText;
    };
    struct Event
    {
        USHORT id;
        UCHAR version;
        UCHAR channel;
        UCHAR level;
        UCHAR opcode;
        USHORT task;
        ULONGLONG keyword;
        bool engineTask;
    };
    void Write(const Event& event, const Field* fields, ULONG count) noexcept;

    // The enable state as a controller sets it; called by the system's callbacks.
    void SetEnableState(bool enabled, UCHAR level, ULONGLONG matchAny, ULONGLONG matchAll) noexcept;
    void SetClassicLogger(uint64_t logger, UCHAR level, ULONG flags) noexcept;

private:
    CTraceProvider() noexcept = default;

    volatile LONG m_registered = 0;
    bool m_classic = false;
    uint64_t m_registration = 0;
    volatile LONG m_enabled = 0;
    volatile LONG m_level = 0;
    volatile LONG64 m_matchAny = 0;
    volatile LONG64 m_matchAll = 0;
    volatile LONG64 m_logger = 0;
    volatile LONG m_flags = 0;
};

// The extension's own trace points: an export was called.
void TraceExtensionCall(const wchar_t* entry, DWORD id1, DWORD id2, DWORD result) noexcept;
// The engine's trace points: a printf-style message and one number.
void TraceEngine(ETraceLevel level, DWORD value, const wchar_t* format, ...) noexcept;

}  // namespace ZelUpdater
