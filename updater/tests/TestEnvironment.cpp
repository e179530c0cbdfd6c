/*
 * Builds the clocks, module name and job lookup that a test engine runs with. The plain
 * environment uses the system's job lookup; the scripted one takes the same values and replaces
 * the lookup with one that answers from the control block of the loaded test library. That lookup
 * holds no state of its own: at each call it finds the block through the library's export and
 * reads it under the library's lock.
 */
#include "TestEnvironment.h"

#include "EngineTestSupport.h"

#include <cwchar>
#include <string>

namespace UpdaterTests
{
namespace
{

constexpr HRESULT kJobNotFound = static_cast<HRESULT>(0x80200001);

// What BITS would tell of the scripted library's jobs: the jobs of the script
// by their names, the started job by the name the engine gave it, and the
// scripted paths with the URLs they came from.
class CScriptedJobLookup final : public ZelUpdater::IJobLookup
{
public:
    BOOL ReadDisplayName(const GUID& jobId, OrbRT::CUnicodeString* name, HRESULT* status) noexcept override
    {
        *status = kJobNotFound;
        CRITICAL_SECTION* lock = nullptr;
        FakeDownloader::Control* control = Control(&lock);
        if (control == nullptr)
            return FALSE;
        EnterCriticalSection(lock);
        const wchar_t* found = nullptr;
        // A slot without a name is free and is passed over; if two slots held the same id, the
        // later one would win.
        for (const FakeDownloader::NamedJob& job : control->script.namedJobs)
        {
            if (job.displayName[0] != L'\0' && IsEqualGUID(job.id, jobId))
                found = job.displayName;
        }
        // The started job counts only after a start, as the script holds its id from the
        // beginning.
        if (found == nullptr && control->calls.start > 0 && IsEqualGUID(control->script.jobId, jobId))
            found = control->calls.jobName;
        // Assigned before the lock is released, because found points into the shared block.
        const BOOL read = found != nullptr && name->Assign(found);
        LeaveCriticalSection(lock);
        if (read)
            *status = S_OK;
        return read;
    }

    BOOL ReadFiles(const GUID&, ZelUpdater::JobFileList* files, HRESULT* status) noexcept override
    {
        *status = E_OUTOFMEMORY;
        CRITICAL_SECTION* lock = nullptr;
        FakeDownloader::Control* control = Control(&lock);
        if (control == nullptr)
            return FALSE;
        EnterCriticalSection(lock);
        BOOL read = TRUE;
        for (DWORD i = 0; read && i < control->script.pathCount && i < FakeDownloader::kMaxPaths; ++i)
        {
            const wchar_t* url = control->script.pathUrls[i];
            ZelUpdater::JobFileList::Node* node = ZelUpdater::JobFileList::NewNode();
            if (url[0] == L'\0')
                url = control->calls.urls[i];
            // The list owns the node only once PushBack has succeeded; until then a failure leaves
            // it to be deleted here.
            read = node != nullptr && node->m_payload.remoteName.Assign(url) &&
                   node->m_payload.localName.Assign(control->script.paths[i]) && files->PushBack(node);
            if (!read)
                ZelUpdater::JobFileList::DeleteNode(node);
        }
        LeaveCriticalSection(lock);
        if (read)
            *status = S_OK;
        return read;
    }

private:
    // The control block of the scripted library that the engine has loaded.
    static FakeDownloader::Control* Control(CRITICAL_SECTION** lock) noexcept
    {
        using GenericFunction = void (*)();
        // Finds the library only if it is already loaded and takes no reference to it, so the
        // lookup does not keep it alive.
        const HMODULE library = GetModuleHandleW(L"Downloader.dll");
        const auto control = library == nullptr ? nullptr
                                                : reinterpret_cast<FakeDownloader::ControlFunction>(
                                                      reinterpret_cast<GenericFunction>(
                                                          GetProcAddress(library, "FakeDlControl")));
        return control != nullptr ? control(lock) : nullptr;
    }
};

}  // namespace

ZelUpdater::EngineEnvironment TestEnvironment()
{
    // Static, so the name outlasts this call.
    static wchar_t moduleName[MAX_PATH];
    wchar_t path[MAX_PATH];
    const std::wstring executable(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    // Without a backslash find_last_of gives npos, and adding one wraps to 0, which keeps the
    // whole text.
    const std::wstring name = executable.substr(executable.find_last_of(L'\\') + 1);
    wcsncpy(moduleName, name.c_str(), MAX_PATH - 1);
    return {&FakeMonotonicMs, &FakeSystemFileTime, &FakeLocalTime, moduleName,
            &ZelUpdater::CBitsJobLookup::Instance()};
}

ZelUpdater::EngineEnvironment ScriptedEnvironment()
{
    static CScriptedJobLookup lookup;
    ZelUpdater::EngineEnvironment environment = TestEnvironment();
    environment.jobLookup = &lookup;
    return environment;
}

}  // namespace UpdaterTests
