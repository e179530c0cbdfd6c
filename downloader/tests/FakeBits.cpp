/*
 * Stands in for BITS in tests, holding jobs in memory and transferring nothing. The factory finds
 * the current World on each call and makes a manager on it; the manager creates or looks up job
 * records there, and each job object is a thin view that reads and changes one shared record. A
 * test sets results in the World or a record beforehand and reads back what was asked of the job.
 * Record access in the COM methods is mostly under the World's one lock. The World must outlive
 * the managers and jobs made from it, because they hold plain references to it.
 */
#include "downloader/tests/FakeBits.h"

#include "downloader/BitsManagerFactory.h"

#include <atomic>

namespace Downloader
{
namespace Fake
{
namespace
{

// Set by the World constructor and cleared by its destructor, without a lock or a stack: the
// latest World built is the current one, and destroying any World leaves none current.
World* g_world = nullptr;

// Returned texts come from the COM task allocator because BITS callers release them with
// CoTaskMemFree. An empty text still yields a buffer, holding just the terminator.
LPWSTR CoTaskCopy(const std::wstring& text)
{
    // The size counts the terminator: "ab" needs (2 + 1) * 2 = 6 bytes with the two-byte wchar_t
    // of Windows.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy != nullptr)
        memcpy(copy, text.c_str(), bytes);
    return copy;
}

// Reference counting and QueryInterface for a fake of one interface (and its base).
template <class Interface, class Base = IUnknown>
class TFakeObject : public Interface
{
public:
    // Virtual so that the delete in Release, made through this template, also runs the destructor
    // of the derived fake and frees its strings and record.
    virtual ~TFakeObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        // The Base test lets a fake of a derived interface answer for the older one as well. With
        // the default Base it merely repeats the IUnknown test.
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(Interface)) ||
            IsEqualIID(iid, __uuidof(Base)))
        {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The decremented value is kept in a local because the object may be gone by the return.
        // The atomic decrement gives zero to one caller only, so two threads releasing together
        // cannot both delete.
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    // Starts at 1, which is the reference of whoever receives the new object. That is why the
    // methods below store the result of new in an out parameter without calling AddRef.
    std::atomic<ULONG> m_references{1};
};

class FakeFile final : public TFakeObject<IBackgroundCopyFile>
{
public:
    FakeFile(std::wstring remote, std::wstring local) : m_remote(std::move(remote)), m_local(std::move(local)) {}

    HRESULT STDMETHODCALLTYPE GetRemoteName(LPWSTR* value) override
    {
        *value = CoTaskCopy(m_remote);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLocalName(LPWSTR* value) override
    {
        *value = CoTaskCopy(m_local);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProgress(BG_FILE_PROGRESS*) override { return E_NOTIMPL; }

private:
    std::wstring m_remote;
    std::wstring m_local;
};

// Enumerates a snapshot: both lists are copied when the enumerator is made, so files added to the
// job later do not appear. The two lists run in parallel and share one index, so they must be
// equally long.
class FakeFiles final : public TFakeObject<IEnumBackgroundCopyFiles>
{
public:
    FakeFiles(std::vector<std::wstring> remote, std::vector<std::wstring> local)
        : m_remote(std::move(remote)), m_local(std::move(local))
    {
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, IBackgroundCopyFile** files, ULONG* fetched) override
    {
        ULONG given = 0;
        // m_next carries over between calls. With two files, asking for one at a time gives S_OK,
        // S_OK, then S_FALSE with 0 fetched; asking for three at once gives both files and
        // S_FALSE.
        while (given < count && m_next < m_local.size())
        {
            files[given++] = new FakeFile(m_remote[m_next], m_local[m_next]);
            ++m_next;
        }
        if (fetched != nullptr)
            *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumBackgroundCopyFiles**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCount(ULONG*) override { return E_NOTIMPL; }

private:
    std::vector<std::wstring> m_remote;
    std::vector<std::wstring> m_local;
    size_t m_next = 0;
};

// Copies the error fields out of the record on construction, so a later change to the job does not
// alter an error object already handed out. FakeJob::GetError builds it with the World's lock
// held.
class FakeError final : public TFakeObject<IBackgroundCopyError>
{
public:
    explicit FakeError(const JobRecord& job)
        : m_context(job.errorContext), m_code(job.errorCode), m_descriptionResult(job.descriptionResult),
          m_description(job.description)
    {
    }

    HRESULT STDMETHODCALLTYPE GetError(BG_ERROR_CONTEXT* context, HRESULT* code) override
    {
        *context = m_context;
        *code = m_code;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFile(IBackgroundCopyFile**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetErrorDescription(DWORD, LPWSTR* text) override
    {
        // The description has its own result, so a test can have the error code readable while its
        // text fails. On failure the out pointer is left untouched.
        if (FAILED(m_descriptionResult))
            return m_descriptionResult;
        *text = CoTaskCopy(m_description);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetErrorContextDescription(DWORD, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetProtocol(LPWSTR*) override { return E_NOTIMPL; }

private:
    BG_ERROR_CONTEXT m_context;
    HRESULT m_code;
    HRESULT m_descriptionResult;
    std::wstring m_description;
};

// Several FakeJob objects can share one record, one per CreateJob or GetJob call, so what is done
// through one shows through the others. Releasing them all does not end the job, since the World
// keeps the record too.
class FakeJob final : public TFakeObject<IBackgroundCopyJob2, IBackgroundCopyJob>
{
public:
    FakeJob(World& world, std::shared_ptr<JobRecord> record) : m_world(world), m_record(std::move(record)) {}

    // IBackgroundCopyJob2 is what QueryInterface hands out for the old
    // interface too; whether it is offered on its own is up to the record.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        // supportsJob2 is read afresh on each query. Locked gives the mutex back before the base
        // class runs, so the lock covers just the flag.
        if (IsEqualIID(iid, __uuidof(IBackgroundCopyJob2)) && !Locked([&] { return m_record->supportsJob2; }))
        {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return TFakeObject::QueryInterface(iid, object);
    }

    HRESULT STDMETHODCALLTYPE AddFileSet(ULONG count, BG_FILE_INFO* files) override
    {
        std::lock_guard<std::mutex> guard(m_world.lock);
        // The offered files are noted before the configured result is checked, so a test can see
        // what was passed even when the call is made to fail. The job's own lists below grow only
        // on success.
        for (ULONG index = 0; index < count; ++index)
            m_record->offeredFiles.push_back({files[index].RemoteName, files[index].LocalName, files[index].LocalName});
        if (FAILED(m_record->addFileSetResult))
            return m_record->addFileSetResult;
        for (ULONG index = 0; index < count; ++index)
        {
            m_record->remoteNames.push_back(files[index].RemoteName);
            m_record->localNames.push_back(files[index].LocalName);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFiles(IEnumBackgroundCopyFiles** files) override
    {
        std::lock_guard<std::mutex> guard(m_world.lock);
        *files = new FakeFiles(m_record->remoteNames, m_record->localNames);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Suspend() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Resume() override
    {
        std::lock_guard<std::mutex> guard(m_world.lock);
        ++m_record->resumeCount;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Cancel() override
    {
        std::lock_guard<std::mutex> guard(m_world.lock);
        // Cancel and Complete exclude each other and themselves: the first to succeed ends the
        // job, and any later attempt gets BG_E_INVALID_STATE.
        if (m_record->cancelled || m_record->completed)
            return BG_E_INVALID_STATE;
        m_record->cancelled = true;
        m_record->state = BG_JOB_STATE_CANCELLED;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Complete() override
    {
        std::lock_guard<std::mutex> guard(m_world.lock);
        if (m_record->cancelled || m_record->completed)
            return BG_E_INVALID_STATE;
        // A configured failure returns before the flags change, so the job stays open and can
        // still be cancelled or completed again. The job state is not consulted: even a queued job
        // can be completed.
        if (FAILED(m_record->completeResult))
            return m_record->completeResult;
        m_record->completed = true;
        m_record->state = BG_JOB_STATE_ACKNOWLEDGED;
        // Returns the configured value rather than S_OK so that a success code such as
        // BG_S_PARTIAL_COMPLETE reaches the caller while the job still counts as completed.
        return m_record->completeResult;
    }
    HRESULT STDMETHODCALLTYPE GetId(GUID* id) override
    {
        *id = m_record->id;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetType(BG_JOB_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetProgress(BG_JOB_PROGRESS* progress) override
    {
        std::lock_guard<std::mutex> guard(m_world.lock);
        // Fixed figures, 250 of 1000 bytes, that a test can compare against; only the file total
        // follows the record.
        progress->BytesTotal = 1000;
        progress->BytesTransferred = 250;
        progress->FilesTotal = static_cast<ULONG>(m_record->localNames.size());
        progress->FilesTransferred = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTimes(BG_JOB_TIMES*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetState(BG_JOB_STATE* state) override
    {
        std::lock_guard<std::mutex> guard(m_world.lock);
        *state = m_record->state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetError(IBackgroundCopyError** error) override
    {
        std::lock_guard<std::mutex> guard(m_world.lock);
        if (!m_record->hasError)
        {
            *error = nullptr;
            return BG_E_ERROR_INFORMATION_UNAVAILABLE;
        }
        *error = new FakeError(*m_record);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOwner(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPriority(BG_JOB_PRIORITY) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPriority(BG_JOB_PRIORITY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetNotifyFlags(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNotifyFlags(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetNotifyInterface(IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNotifyInterface(IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMinimumRetryDelay(ULONG seconds) override
    {
        std::lock_guard<std::mutex> guard(m_world.lock);
        // The delay is stored even when the configured result is a failure, so the requested value
        // can be checked either way.
        m_record->retryDelay = seconds;
        return m_record->setRetryDelayResult;
    }
    HRESULT STDMETHODCALLTYPE GetMinimumRetryDelay(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetNoProgressTimeout(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNoProgressTimeout(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetErrorCount(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProxySettings(BG_JOB_PROXY_USAGE usage, const WCHAR* list,
                                               const WCHAR* bypass) override
    {
        std::lock_guard<std::mutex> guard(m_world.lock);
        // Counts attempts, including those made to fail; the usage and lists below keep the values
        // of the last successful call.
        ++m_record->proxyCalls;
        if (FAILED(m_record->setProxyResult))
            return m_record->setProxyResult;
        m_record->proxyUsage = usage;
        // A null list is stored as the text "(null)" to keep it distinct from an empty string,
        // which a std::wstring could not otherwise show.
        m_record->proxyList = list != nullptr ? list : L"(null)";
        m_record->proxyBypass = bypass != nullptr ? bypass : L"(null)";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProxySettings(BG_JOB_PROXY_USAGE*, LPWSTR*, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TakeOwnership() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetNotifyCmdLine(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNotifyCmdLine(LPWSTR*, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetReplyProgress(BG_JOB_REPLY_PROGRESS*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetReplyData(byte**, UINT64*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetReplyFileName(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetReplyFileName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetCredentials(BG_AUTH_CREDENTIALS* offered) override
    {
        std::lock_guard<std::mutex> guard(m_world.lock);
        const BG_BASIC_CREDENTIALS& basic = offered->Credentials.Basic;
        // Each offer is appended in call order, whatever result is returned, so a test can check
        // the sequence of schemes. The separate password flag tells a null password from an empty
        // one, as both are stored as empty text.
        m_record->credentials.push_back({offered->Target, offered->Scheme,
                                         basic.UserName != nullptr ? basic.UserName : L"(null)",
                                         basic.Password != nullptr, basic.Password != nullptr ? basic.Password : L""});
        return m_record->setCredentialsResult;
    }
    HRESULT STDMETHODCALLTYPE RemoveCredentials(BG_AUTH_TARGET, BG_AUTH_SCHEME) override { return E_NOTIMPL; }

private:
    template <class Read>
    bool Locked(Read read)
    {
        std::lock_guard<std::mutex> guard(m_world.lock);
        return read();
    }

    World& m_world;
    std::shared_ptr<JobRecord> m_record;
};

class FakeManager final : public TFakeObject<IBackgroundCopyManager>
{
public:
    explicit FakeManager(World& world) : m_world(world) {}

    HRESULT STDMETHODCALLTYPE CreateJob(LPCWSTR displayName, BG_JOB_TYPE, GUID* id, IBackgroundCopyJob** job) override
    {
        GUID created;
        if (FAILED(CoCreateGuid(&created)))
            return E_FAIL;
        std::lock_guard<std::mutex> guard(m_world.lock);
        if (FAILED(m_world.createJobResult))
            return m_world.createJobResult;
        // The new record is a copy of nextJob, so results configured there apply to jobs created
        // afterwards; changing nextJob later leaves existing jobs as they are.
        auto record = std::make_shared<JobRecord>(m_world.nextJob);
        record->id = created;
        record->displayName = displayName;
        m_world.jobs[Key(created)] = record;
        *id = created;
        *job = new FakeJob(m_world, record);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetJob(REFGUID id, IBackgroundCopyJob** job) override
    {
        std::lock_guard<std::mutex> guard(m_world.lock);
        const auto found = m_world.jobs.find(Key(id));
        // Ended jobs stay in the map so that World::Find can still inspect them, but here they are
        // reported as unknown, just like an identifier that was never added.
        if (found == m_world.jobs.end() || found->second->cancelled || found->second->completed)
            return BG_E_NOT_FOUND;
        *job = new FakeJob(m_world, found->second);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumJobs(DWORD, IEnumBackgroundCopyJobs**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetErrorDescription(HRESULT, DWORD, LPWSTR*) override { return E_NOTIMPL; }

private:
    World& m_world;
};

class FakeFactory final : public IBitsManagerFactory
{
public:
    HRESULT CreateManager(IBackgroundCopyManager** manager) noexcept override
    {
        // Looked up per call because the factory is static and outlives the World of any single
        // test. Without a current World the caller sees CO_E_NOTINITIALIZED.
        World* world = World::Current();
        if (world == nullptr)
            return CO_E_NOTINITIALIZED;
        {
            std::lock_guard<std::mutex> guard(world->lock);
            // Counts requests before the configured failure is applied, so failed attempts are
            // included.
            ++world->managersCreated;
            if (FAILED(world->createManagerResult))
                return world->createManagerResult;
        }
        *manager = new FakeManager(*world);
        return S_OK;
    }
};

}  // namespace

// Turns a GUID into its braced text for use as a map key, as GUID has no ordering of its own. The
// text takes 38 characters plus the terminator, which fits the 40 reserved.
std::wstring Key(const GUID& id)
{
    wchar_t text[40] = {};
    StringFromGUID2(id, text, 40);
    return text;
}

World::World()
{
    g_world = this;
}

World::~World()
{
    g_world = nullptr;
}

World* World::Current()
{
    return g_world;
}

// Puts a job in place under a chosen identifier without going through a manager, again starting
// from nextJob. An identifier already present gets the new record, while job objects opened
// earlier keep the old one.
std::shared_ptr<JobRecord> World::AddJob(const GUID& id)
{
    std::lock_guard<std::mutex> guard(lock);
    auto record = std::make_shared<JobRecord>(nextJob);
    record->id = id;
    jobs[Key(id)] = record;
    return record;
}

std::shared_ptr<JobRecord> World::Find(const GUID& id)
{
    std::lock_guard<std::mutex> guard(lock);
    const auto found = jobs.find(Key(id));
    return found != jobs.end() ? found->second : nullptr;
}

// Serves tests that expect exactly one job and do not know its generated identifier. No job, or
// more than one, gives null; ended jobs count too.
std::shared_ptr<JobRecord> World::Only()
{
    std::lock_guard<std::mutex> guard(lock);
    return jobs.size() == 1 ? jobs.begin()->second : nullptr;
}

}  // namespace Fake

// The test build's manager source: the fake world of the running test.
IBitsManagerFactory& GetBitsManagerFactory() noexcept
{
    static Fake::FakeFactory factory;
    return factory;
}

}  // namespace Downloader
