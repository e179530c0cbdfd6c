/*
 * Sends trace events to Event Tracing for Windows, through the manifest-style interface where the
 * system has it and the classic one otherwise. Register picks the interface and passes the
 * provider to a callback, through which tracing sessions switch events on and off. The trace
 * functions pack their values into fields and call Write, which drops the event unless IsEnabled
 * accepts its level and keyword. State shared between callbacks and writers is stored with
 * interlocked operations, and their order matters.
 */
#include "updater/Trace.h"

#include "runtime/Format.h"
#include "runtime/SystemFunctions.h"

// Keep the classic trace declarations: they are looked up by name here but
// their structures come from these headers.
#include <evntprov.h>
#include <evntrace.h>
#include <wmistr.h>

#include <cstdarg>

namespace ZelUpdater
{
namespace
{

// {80E362D6-D3FC-4262-B910-2334C39A37E4}
constexpr GUID kProviderId = {0x80E362D6, 0xD3FC, 0x4262, {0xB9, 0x10, 0x23, 0x34, 0xC3, 0x9A, 0x37, 0xE4}};
// {AF22B3CC-A0B5-43E0-8B1A-DB8C4FA67130}
constexpr GUID kExtensionTask = {0xAF22B3CC, 0xA0B5, 0x43E0, {0x8B, 0x1A, 0xDB, 0x8C, 0x4F, 0xA6, 0x71, 0x30}};
// {840B6402-3C39-4967-9DB0-7B005A06E7E2}
constexpr GUID kEngineTask = {0x840B6402, 0x3C39, 0x4967, {0x9D, 0xB0, 0x7B, 0x00, 0x5A, 0x06, 0xE7, 0xE2}};

constexpr ULONGLONG kExtensionKeyword = 0x80000000ull;
constexpr ULONGLONG kEngineKeyword = 0x40000000ull;
// Bounds the arrays on the stack in Write, which drops an event with more fields.
constexpr ULONG kMaxFields = 8;
constexpr DWORD kMessageUnits = 1024;
constexpr ULONG kAllFlags = 0xFFFFFFFFu;
// Windows Vista, the first system with EventRegister and its companions.
constexpr DWORD kFirstEventInterfaceMajor = 6;

using EventRegisterFunction = ULONG(WINAPI*)(LPCGUID, PENABLECALLBACK, PVOID, PREGHANDLE);
using EventWriteFunction = ULONG(WINAPI*)(REGHANDLE, PCEVENT_DESCRIPTOR, ULONG, PEVENT_DATA_DESCRIPTOR);
using EventUnregisterFunction = ULONG(WINAPI*)(REGHANDLE);
using GenericFunction = void (*)();

// Looked up at run time, because importing them directly would keep the library from loading on
// systems without them.
EventRegisterFunction g_eventRegister = nullptr;
EventWriteFunction g_eventWrite = nullptr;
EventUnregisterFunction g_eventUnregister = nullptr;

template <class T>
T LookUp(HMODULE module, const char* name) noexcept
{
    return reinterpret_cast<T>(reinterpret_cast<GenericFunction>(GetProcAddress(module, name)));
}

// May already run inside EventRegister, before Register has stored the handle. That does no harm,
// since IsEnabled also asks for m_registered.
void NTAPI EnableCallback(LPCGUID, ULONG isEnabled, UCHAR level, ULONGLONG matchAny, ULONGLONG matchAll,
                          PEVENT_FILTER_DESCRIPTOR, PVOID context)
{
    auto* provider = static_cast<CTraceProvider*>(context);
    if (isEnabled != 0)
        provider->SetEnableState(true, level, matchAny, matchAll);
    else
        provider->SetEnableState(false, 0, 0, 0);
}

ULONG WINAPI ControlCallback(WMIDPREQUESTCODE request, PVOID context, ULONG*, PVOID buffer)
{
    auto* provider = static_cast<CTraceProvider*>(context);
    switch (request)
    {
    case WMI_ENABLE_EVENTS:
    {
        // A classic session passes its handle, level and flags in the buffer, and events must
        // later be sent to that very handle.
        const TRACEHANDLE logger = GetTraceLoggerHandle(buffer);
        provider->SetClassicLogger(logger, GetTraceEnableLevel(logger), GetTraceEnableFlags(logger));
        return ERROR_SUCCESS;
    }
    case WMI_DISABLE_EVENTS:
        // Events are switched off before the logger handle is cleared; a logger of 0 does not
        // switch them on again.
        provider->SetEnableState(false, 0, 0, 0);
        provider->SetClassicLogger(0, 0, 0);
        return ERROR_SUCCESS;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

}  // namespace

CTraceProvider& CTraceProvider::Instance() noexcept
{
    static CTraceProvider provider;
    return provider;
}

void CTraceProvider::Register() noexcept
{
    if (IsRegistered())
        return;
    // Only asks for a module that is already loaded. Register runs from DllMain, where loading a
    // library under the loader lock could deadlock.
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    if (advapi != nullptr)
    {
        g_eventRegister = LookUp<EventRegisterFunction>(advapi, "EventRegister");
        g_eventWrite = LookUp<EventWriteFunction>(advapi, "EventWrite");
        g_eventUnregister = LookUp<EventUnregisterFunction>(advapi, "EventUnregister");
    }
    // All three functions or the classic interface: a partial set would leave a registration that
    // cannot be written to or removed.
    m_classic = !OrbRT::IsWindowsVersionAtLeast(kFirstEventInterfaceMajor, 0, 0) || g_eventRegister == nullptr ||
                g_eventWrite == nullptr || g_eventUnregister == nullptr;
    if (!m_classic)
    {
        REGHANDLE handle = 0;
        // On failure m_registered stays 0, so later events are dropped and Unregister has nothing
        // to do.
        if (g_eventRegister(&kProviderId, &EnableCallback, this, &handle) != ERROR_SUCCESS)
            return;
        m_registration = handle;
    }
    else
    {
        TRACE_GUID_REGISTRATION registration = {&kExtensionTask, nullptr};
        TRACEHANDLE handle = 0;
        if (RegisterTraceGuidsW(&ControlCallback, this, &kProviderId, 1, &registration, nullptr, nullptr,
                                &handle) != ERROR_SUCCESS)
            return;
        m_registration = handle;
    }
    // Set last, so whoever sees the flag also finds the handle and the chosen interface in place.
    InterlockedExchange(&m_registered, 1);
}

void CTraceProvider::Unregister() noexcept
{
    // The exchange lets just one caller go on to unregister, and makes IsEnabled refuse new events
    // before the handle goes.
    if (InterlockedExchange(&m_registered, 0) == 0)
        return;
    if (m_classic)
        (void)UnregisterTraceGuids(m_registration);
    else
        (void)g_eventUnregister(m_registration);
    m_registration = 0;
    SetEnableState(false, 0, 0, 0);
}

bool CTraceProvider::IsRegistered() const noexcept
{
    // Exchanging 0 for 0 changes nothing and serves as an atomic read with a full barrier; the
    // cast is needed because the method is const.
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_registered), 0, 0) != 0;
}

void CTraceProvider::SetEnableState(bool enabled, UCHAR level, ULONGLONG matchAny, ULONGLONG matchAll) noexcept
{
    InterlockedExchange(&m_level, level);
    InterlockedExchange64(&m_matchAny, static_cast<LONG64>(matchAny));
    InterlockedExchange64(&m_matchAll, static_cast<LONG64>(matchAll));
    // Written after the level and masks, so a writer that sees tracing switched on finds the
    // filter already set.
    InterlockedExchange(&m_enabled, enabled ? 1 : 0);
}

void CTraceProvider::SetClassicLogger(uint64_t logger, UCHAR level, ULONG flags) noexcept
{
    // The handle is stored before events are enabled, as Write passes it straight to TraceEvent.
    InterlockedExchange64(&m_logger, static_cast<LONG64>(logger));
    InterlockedExchange(&m_flags, static_cast<LONG>(flags != 0 ? flags : kAllFlags));
    if (logger != 0)
        SetEnableState(true, level, 0, 0);
}

// Level 0 means no limit; with 3, an event of level 2 passes and one of level 4 is dropped.
bool CTraceProvider::IsEnabled(UCHAR level, ULONGLONG keyword) const noexcept
{
    if (!IsRegistered() || m_enabled == 0)
        return false;
    const LONG enableLevel = m_level;
    if (enableLevel != 0 && enableLevel < level)
        return false;
    if (m_classic)
        return true;
    // One shared bit is enough for matchAny, while matchAll needs all of its bits; 0 turns either
    // test off. A matchAny of 0x40000000 lets engine events through and drops extension calls.
    const auto matchAny = static_cast<ULONGLONG>(m_matchAny);
    const auto matchAll = static_cast<ULONGLONG>(m_matchAll);
    if (matchAny != 0 && (keyword & matchAny) == 0)
        return false;
    return (keyword & matchAll) == matchAll;
}

void CTraceProvider::Write(const Event& event, const Field* fields, ULONG count) noexcept
{
    if (count > kMaxFields || !IsEnabled(event.level, event.keyword))
        return;
    static const wchar_t kNullText[] = L"NULL";
    const void* data[kMaxFields] = {};
    ULONG sizes[kMaxFields] = {};
    for (ULONG i = 0; i < count; ++i)
    {
        if (fields[i].isText)
        {
            const wchar_t* text = fields[i].text != nullptr ? fields[i].text : kNullText;
            data[i] = text;
            // The terminator is part of the field: "abc" takes 8 bytes.
            sizes[i] = static_cast<ULONG>((wcslen(text) + 1) * sizeof(wchar_t));
        }
        else
        {
            // Points into the caller's array, which therefore has to last until the event is
            // written.
            data[i] = &fields[i].number;
            sizes[i] = sizeof(DWORD);
        }
    }
    if (!m_classic)
    {
        EVENT_DESCRIPTOR descriptor = {event.id,   event.version, event.channel, event.level,
                                       event.opcode, event.task,   event.keyword};
        EVENT_DATA_DESCRIPTOR items[kMaxFields];
        for (ULONG i = 0; i < count; ++i)
            EventDataDescCreate(&items[i], data[i], sizes[i]);
        (void)g_eventWrite(m_registration, &descriptor, count, items);
        return;
    }
    // The classic call expects the field descriptors directly behind the header, hence one
    // structure.
    struct
    {
        EVENT_TRACE_HEADER header;
        MOF_FIELD fields[kMaxFields];
    } record = {};
    // Counts only the fields in use: four of them give 48 + 4 * 16 = 112 bytes.
    record.header.Size = static_cast<USHORT>(sizeof(EVENT_TRACE_HEADER) + count * sizeof(MOF_FIELD));
    // The flags say that the header holds a pointer to the GUID, and that descriptors pointing to
    // the data follow instead of the data itself.
    record.header.Flags = WNODE_FLAG_TRACED_GUID | WNODE_FLAG_USE_GUID_PTR | WNODE_FLAG_USE_MOF_PTR;
    record.header.Class.Type = event.opcode;
    record.header.Class.Level = event.level;
    record.header.Class.Version = event.version;
    record.header.GuidPtr = reinterpret_cast<ULONGLONG>(event.engineTask ? &kEngineTask : &kExtensionTask);
    for (ULONG i = 0; i < count; ++i)
    {
        record.fields[i].DataPtr = reinterpret_cast<ULONGLONG>(data[i]);
        record.fields[i].Length = sizes[i];
    }
    (void)TraceEvent(static_cast<TRACEHANDLE>(m_logger), &record.header);
}

void TraceExtensionCall(const wchar_t* entry, DWORD id1, DWORD id2, DWORD result) noexcept
{
    static constexpr CTraceProvider::Event kEvent = {1, 0, 0, kTraceInfo, 0, 1, kExtensionKeyword, false};
    const CTraceProvider::Field fields[] = {
        {entry, 0, true}, {nullptr, id1, false}, {nullptr, id2, false}, {nullptr, result, false}};
    CTraceProvider::Instance().Write(kEvent, fields, ARRAYSIZE(fields));
}

void TraceEngine(ETraceLevel level, DWORD value, const wchar_t* format, ...) noexcept
{
    CTraceProvider& provider = CTraceProvider::Instance();
    // Tested here as well as in Write, to spare the formatting when nobody listens.
    if (!provider.IsEnabled(level, kEngineKeyword))
        return;
    wchar_t message[kMessageUnits];
    va_list arguments;
    va_start(arguments, format);
    const BOOL formatted = OrbRT::FormatToArray(message, kMessageUnits, format, arguments);
    va_end(arguments);
    // A message too long for the buffer is still worth its format.
    const CTraceProvider::Field fields[] = {{formatted ? message : format, 0, true}, {nullptr, value, false}};
    // The event id follows the level, so a level of 4 gives id 104.
    const CTraceProvider::Event event = {static_cast<USHORT>(100 + level), 0, 0, level, 0, 2, kEngineKeyword, true};
    provider.Write(event, fields, ARRAYSIZE(fields));
}

}  // namespace ZelUpdater
