// Which calls share the process's BITS manager, and how a manager whose
// connection is gone is replaced.
#include "downloader/SharedBitsManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace Downloader
{
namespace
{

// A manager that only counts its references; the factory counts the managers
// made and still alive.
class CountedManager final : public IBackgroundCopyManager
{
public:
    explicit CountedManager(std::atomic<int>& alive) : m_alive(alive) { ++m_alive; }
    ~CountedManager() { --m_alive; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE CreateJob(LPCWSTR, BG_JOB_TYPE, GUID*, IBackgroundCopyJob**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetJob(REFGUID, IBackgroundCopyJob**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumJobs(DWORD, IEnumBackgroundCopyJobs**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetErrorDescription(HRESULT, DWORD, LPWSTR*) override { return E_NOTIMPL; }

private:
    std::atomic<int>& m_alive;
    std::atomic<ULONG> m_references{1};
};

// Any other kind of BITS object, counting its references.
class CountedObject final : public IUnknown
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    std::atomic<ULONG> references{1};
};

class CountingFactory final : public IBitsManagerFactory
{
public:
    HRESULT CreateManager(IBackgroundCopyManager** manager) noexcept override
    {
        ++created;
        if (FAILED(result))
            return result;
        *manager = new CountedManager(alive);
        return S_OK;
    }

    HRESULT result = S_OK;
    std::atomic<int> created{0};
    std::atomic<int> alive{0};
};

// COINIT_MULTITHREADED is 0.
constexpr DWORD kWithoutCom = ~0ul;

// Runs body on a new thread in the given apartment.
void RunOnThread(DWORD apartment, const std::function<void()>& body)
{
    std::thread thread([&] {
        const bool initialised = apartment != kWithoutCom && SUCCEEDED(CoInitializeEx(nullptr, apartment));
        ASSERT_EQ(initialised, apartment != kWithoutCom);
        body();
        if (initialised)
            CoUninitialize();
    });
    thread.join();
}

// Acquires a manager under the turn, as every exported call does.
IBackgroundCopyManager* AcquireOnce(CSharedBitsManager& shared, HRESULT& status)
{
    OrbRT::CAutoLock call;
    EXPECT_TRUE(shared.EnterCall(call));
    TComPtr<IBackgroundCopyManager> manager;
    status = shared.Acquire(manager);
    return manager.Get();
}

TEST(SharedBitsManagerTest, CallsOfTheMtaShareOneManagerFromAnyThread)
{
    CountingFactory factory;
    CSharedBitsManager shared(factory);
    std::vector<IBackgroundCopyManager*> seen;
    for (int thread = 0; thread < 3; ++thread)
    {
        RunOnThread(COINIT_MULTITHREADED, [&] {
            HRESULT status = E_FAIL;
            seen.push_back(AcquireOnce(shared, status));
            EXPECT_EQ(status, S_OK);
        });
    }
    EXPECT_EQ(factory.created, 1);
    EXPECT_EQ(seen, std::vector<IBackgroundCopyManager*>(3, seen[0]));
    // The owner keeps its own reference after every call has let go.
    EXPECT_EQ(factory.alive, 1);
}

// A single-threaded apartment may not use the MTA's proxy: it gets a manager
// per call, released when the call lets go. A thread without COM of its own
// runs in the MTA once that exists (the shared manager pins it), and shares.
// (Without any MTA such a thread gets the factory's answer per call, as the
// fake-BITS tests, which never make one, show throughout.)
TEST(SharedBitsManagerTest, SingleThreadedApartmentsGetAManagerPerCall)
{
    CountingFactory factory;
    CSharedBitsManager shared(factory);
    IBackgroundCopyManager* mtaManager = nullptr;
    RunOnThread(COINIT_MULTITHREADED, [&] {
        HRESULT status = E_FAIL;
        mtaManager = AcquireOnce(shared, status);
    });
    RunOnThread(COINIT_APARTMENTTHREADED, [&] {
        HRESULT status = E_FAIL;
        EXPECT_NE(AcquireOnce(shared, status), mtaManager);
        EXPECT_EQ(status, S_OK);
        EXPECT_NE(AcquireOnce(shared, status), mtaManager);
    });
    EXPECT_EQ(factory.created, 3);
    EXPECT_EQ(factory.alive, 1);
    RunOnThread(kWithoutCom, [&] {
        HRESULT status = E_FAIL;
        EXPECT_EQ(AcquireOnce(shared, status), mtaManager);
    });
    EXPECT_EQ(factory.created, 3);
}

TEST(SharedBitsManagerTest, FailedCreationIsReportedAndTriedAgainNextTime)
{
    CountingFactory factory;
    CSharedBitsManager shared(factory);
    RunOnThread(COINIT_MULTITHREADED, [&] {
        factory.result = REGDB_E_CLASSNOTREG;
        HRESULT status = S_OK;
        EXPECT_EQ(AcquireOnce(shared, status), nullptr);
        EXPECT_EQ(status, REGDB_E_CLASSNOTREG);
        factory.result = S_OK;
        EXPECT_NE(AcquireOnce(shared, status), nullptr);
        EXPECT_EQ(status, S_OK);
    });
    EXPECT_EQ(factory.created, 2);
    EXPECT_EQ(factory.alive, 1);
}

// A manager whose connection is gone is released and replaced, and the use is
// tried once more; a second such answer is the call's answer.
TEST(SharedBitsManagerTest, DisconnectedManagerIsReplacedOncePerCall)
{
    struct Case
    {
        std::vector<HRESULT> answers;
        HRESULT expected;
        int managersUsed;
    };
    const Case cases[] = {
        {{RPC_E_DISCONNECTED, S_OK}, S_OK, 2},
        {{HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), E_ACCESSDENIED}, E_ACCESSDENIED, 2},
        {{RPC_E_SERVER_DIED_DNE, CO_E_OBJNOTCONNECTED}, CO_E_OBJNOTCONNECTED, 2},
        {{E_ACCESSDENIED}, E_ACCESSDENIED, 1},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << test.answers[0]);
        CountingFactory factory;
        CSharedBitsManager shared(factory);
        RunOnThread(COINIT_MULTITHREADED, [&] {
            std::vector<IBackgroundCopyManager*> used;
            OrbRT::CAutoLock call;
            ASSERT_TRUE(shared.EnterCall(call));
            const HRESULT status = shared.Run([&](IBackgroundCopyManager* manager) {
                used.push_back(manager);
                return test.answers[used.size() - 1];
            });
            EXPECT_EQ(status, test.expected);
            ASSERT_EQ(used.size(), static_cast<size_t>(test.managersUsed));
            if (used.size() == 2)
            {
                EXPECT_NE(used[0], used[1]);
            }
            // The next call keeps the last manager.
            HRESULT next = E_FAIL;
            EXPECT_EQ(AcquireOnce(shared, next), used.back());
        });
        EXPECT_EQ(factory.created, test.managersUsed);
        EXPECT_EQ(factory.alive, 1);
    }
}

// Releasing the last object of a kind is what hangs Wine's BITS service under
// load, so one of each kind that the shared manager gave stays until that
// manager is replaced. Objects of a call's own manager are never kept.
TEST(SharedBitsManagerTest, TheFirstObjectOfEachKindInTheMtaIsKeptUntilTheManagerGoes)
{
    CountingFactory factory;
    CSharedBitsManager shared(factory);
    CountedObject firstJob, secondJob, error, beforeManager, ofSta;
    const auto keep = [&](REFIID kind, CountedObject& object) {
        OrbRT::CAutoLock call;
        ASSERT_TRUE(shared.EnterCall(call));
        shared.Keep(kind, &object);
    };
    RunOnThread(COINIT_MULTITHREADED, [&] {
        keep(__uuidof(IBackgroundCopyJob), beforeManager);
        HRESULT status = E_FAIL;
        IBackgroundCopyManager* const manager = AcquireOnce(shared, status);
        keep(__uuidof(IBackgroundCopyJob), firstJob);
        keep(__uuidof(IBackgroundCopyJob), secondJob);
        keep(__uuidof(IBackgroundCopyError), error);
        RunOnThread(COINIT_APARTMENTTHREADED, [&] { keep(__uuidof(IBackgroundCopyFile), ofSta); });
        EXPECT_EQ(beforeManager.references, 1u);
        EXPECT_EQ(firstJob.references, 2u);
        EXPECT_EQ(secondJob.references, 1u);
        EXPECT_EQ(error.references, 2u);
        EXPECT_EQ(ofSta.references, 1u);

        OrbRT::CAutoLock call;
        ASSERT_TRUE(shared.EnterCall(call));
        shared.Forget(manager);
        EXPECT_EQ(firstJob.references, 1u);
        EXPECT_EQ(error.references, 1u);
        // The next manager keeps objects of its own.
        TComPtr<IBackgroundCopyManager> next;
        ASSERT_EQ(shared.Acquire(next), S_OK);
        shared.Keep(__uuidof(IBackgroundCopyJob), &secondJob);
        EXPECT_EQ(secondJob.references, 2u);
        shared.Forget(next.Get());
        EXPECT_EQ(secondJob.references, 1u);
    });
    EXPECT_EQ(factory.alive, 0);
}

TEST(SharedBitsManagerTest, ForgettingAnotherManagerKeepsTheSharedOne)
{
    CountingFactory factory;
    CSharedBitsManager shared(factory);
    RunOnThread(COINIT_MULTITHREADED, [&] {
        HRESULT status = E_FAIL;
        IBackgroundCopyManager* first = AcquireOnce(shared, status);
        std::atomic<int> elsewhere{0};
        CountedManager* other = new CountedManager(elsewhere);
        shared.Forget(other);
        shared.Forget(nullptr);
        other->Release();
        EXPECT_EQ(AcquireOnce(shared, status), first);
    });
    EXPECT_EQ(factory.created, 1);
}

}  // namespace
}  // namespace Downloader
