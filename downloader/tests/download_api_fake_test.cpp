// The exported functions over a fake BITS: what the test platform's BITS lacks
// (per-job proxies, credentials, error texts, failing calls) and the argument
// checks, with the library linked in directly.
#include "Downloader.h"

#include "downloader/DownloadCtxMgr.h"
#include "downloader/DownloadJobs.h"
#include "downloader/ProxySettings.h"
#include "downloader/tests/FakeBits.h"

#include "runtime/SecureBuffer.h"
#include "runtime/UnicodeString.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace Downloader
{
namespace
{

using Fake::JobRecord;
using Fake::World;

// A value no call under test is expected to return. A status that still holds it was never
// written.
constexpr HRESULT kUntouched = static_cast<HRESULT>(0x12345678);
// BITS's codes as HRESULTs (the headers spell them as unsigned).
constexpr HRESULT kHttp400 = static_cast<HRESULT>(BG_E_HTTP_ERROR_400);
constexpr HRESULT kHttp404 = static_cast<HRESULT>(BG_E_HTTP_ERROR_404);
constexpr HRESULT kHttp407 = static_cast<HRESULT>(BG_E_HTTP_ERROR_407);
constexpr HRESULT kNotFound = static_cast<HRESULT>(BG_E_NOT_FOUND);
constexpr HRESULT kEmpty = static_cast<HRESULT>(BG_E_EMPTY);
constexpr HRESULT kNoErrorInformation = static_cast<HRESULT>(BG_E_ERROR_INFORMATION_UNAVAILABLE);
// The last path segment has a dot, so a null local name next to this URL still leaves a file name
// to derive: "setup.exe", without the query.
constexpr wchar_t kUrl[] = L"http://updates.example/dir/setup.exe?x=1";

// Serialises proxy settings into the byte form that the exported functions take. An empty vector
// means that a setter or the serialising failed. A null password is a valid input here and differs
// from an empty one.
std::vector<BYTE> Descriptor(const wchar_t* host, uint16_t port, const wchar_t* user, const wchar_t* password)
{
    ProxySettings proxy;
    proxy.SetPort(port);
    proxy.SetEnabled(TRUE);
    OrbRT::CSecureBuffer bytes;
    if (!proxy.SetHost(host) || !proxy.SetUser(user) || !proxy.SetCredential(password) || !proxy.ToDescriptor(bytes))
        return {};
    // Copied out because the buffer ends with this function, while the tests pass the bytes on
    // later.
    return std::vector<BYTE>(bytes.GetData(), bytes.GetData() + bytes.GetSize());
}

// GetTempPathW returns the length without the terminator and 0 on failure, so a failure gives an
// empty string. The path ends with a backslash, which is why callers append a file name directly.
std::wstring TempDirectory()
{
    wchar_t path[MAX_PATH + 1];
    return std::wstring(path, GetTempPathW(MAX_PATH + 1, path));
}

// True for a directory too. A path whose attributes cannot be read for another reason counts as
// absent.
bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Gives each test its own fake BITS. The table of download contexts is not part of the fixture:
// GetDownloadCtxMgr() hands out one that outlives a single test, so a test must finish or cancel
// the jobs it starts with a proxy.
class DownloadApiFakeTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The count is checked before the table is emptied, so a leftover is reported against the
        // test that caused it and the next test still starts with an empty table.
        EXPECT_EQ(GetDownloadCtxMgr().GetCount(), 0u) << "a test left a download context behind";
        GetDownloadCtxMgr().RemoveAll();
    }

    // Starts a job with one given local name through DlStartEx (with a
    // descriptor) or DlStart.
    std::shared_ptr<JobRecord> Start(const std::vector<BYTE>* descriptor, GUID& id)
    {
        HRESULT status = kUntouched;
        const BOOL started =
            descriptor != nullptr
                ? DlStartEx(L"job", kUrl, L"C:\\downloads\\a.exe", descriptor->data(),
                            static_cast<DWORD>(descriptor->size()), &id, &status)
                : DlStart(L"job", kUrl, L"C:\\downloads\\a.exe", &id, &status);
        // EXPECT and not ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE(started);
        EXPECT_EQ(status, S_OK);
        // The record is shared with the fake, so a test can change its fields to script what later
        // calls see. Check it for null before use if the start may have failed.
        return m_world.Find(id);
    }

    // Puts the job into the state in which BITS reports a proxy that asks for credentials. The
    // change alone triggers nothing: the library reacts on the next DlGetState. Call it after the
    // job has been started.
    void FailWith407(JobRecord& job)
    {
        std::lock_guard<std::mutex> guard(m_world.lock);
        job.state = BG_JOB_STATE_ERROR;
        job.hasError = true;
        job.errorContext = BG_ERROR_CONTEXT_REMOTE_FILE;
        job.errorCode = kHttp407;
    }

    // Destroyed after TearDown, so the fake is still in place while the remaining contexts are
    // released there.
    World m_world;
};

// Where the status stays untouched, nothing at all is written and BITS is not asked.
TEST_F(DownloadApiFakeTest, MissingOutPointersWriteNothing)
{
    const std::vector<BYTE> descriptor = Descriptor(L"proxy", 8080, L"", nullptr);
    ASSERT_FALSE(descriptor.empty());
    const BG_FILE_INFO file = {const_cast<LPWSTR>(kUrl), nullptr};
    // An arbitrary identifier. It is registered as a job below, so a failing call cannot be
    // explained by an unknown job.
    const GUID known = {0x1234, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    struct Case
    {
        const char* name;
        // Takes a status and an identifier that the caller can inspect afterwards. A case that
        // tests a null status ignores the first one and passes nullptr itself.
        std::function<BOOL(HRESULT*, GUID*)> call;
        bool statusGiven;
    };
    const Case cases[] = {
        {"DlStart", [&](HRESULT*, GUID* id) { return DlStart(L"job", kUrl, nullptr, id, nullptr); }, false},
        {"DlStartEx without descriptor",
         [&](HRESULT* status, GUID* id) { return DlStartEx(L"job", kUrl, nullptr, nullptr, 10, id, status); }, true},
        {"DlStartEx without status",
         [&](HRESULT*, GUID* id) {
             return DlStartEx(L"job", kUrl, nullptr, descriptor.data(), static_cast<DWORD>(descriptor.size()), id,
                              nullptr);
         },
         false},
        {"DlStartBundle", [&](HRESULT*, GUID* id) { return DlStartBundle(L"job", 1, &file, nullptr, 0, id, nullptr); },
         false},
        {"DlGetState without state", [&](HRESULT* status, GUID*) { return DlGetState(&known, nullptr, status); },
         true},
        {"DlGetState without status",
         [&](HRESULT*, GUID*) {
             BG_JOB_STATE state = BG_JOB_STATE_QUEUED;
             return DlGetState(&known, &state, nullptr);
         },
         false},
        {"DlGetProgress without progress",
         [&](HRESULT* status, GUID*) { return DlGetProgress(&known, nullptr, status); }, true},
        {"DlGetProgress without status",
         [&](HRESULT*, GUID*) {
             BG_JOB_PROGRESS progress = {};
             return DlGetProgress(&known, &progress, nullptr);
         },
         false},
        {"DlGetError",
         [&](HRESULT*, GUID*) {
             // Left uninitialised because the call has to return before it reads or writes them.
             BG_ERROR_CONTEXT context;
             HRESULT code;
             LPWSTR text = nullptr;
             return DlGetError(&known, &context, &code, 1033, &text, nullptr);
         },
         false},
        {"DlComplete",
         [&](HRESULT*, GUID*) {
             LPWSTR name = nullptr;
             return DlComplete(&known, &name, nullptr);
         },
         false},
        {"DlCompleteBundle",
         [&](HRESULT*, GUID*) {
             DWORD count = 7;
             LPWSTR* names = nullptr;
             return DlCompleteBundle(&known, &count, &names, nullptr);
         },
         false},
        {"DlUpdateJobProxy",
         [&](HRESULT*, GUID*) {
             return DlUpdateJobProxy(&known, descriptor.data(), static_cast<DWORD>(descriptor.size()), nullptr);
         },
         false},
    };
    // With the job present, the missing pointer is the sole reason for the query and completion
    // calls to fail.
    m_world.AddJob(known);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HRESULT status = kUntouched;
        GUID id = {};
        EXPECT_FALSE(c.call(&status, &id));
        EXPECT_EQ(status, kUntouched);
        // The identifier stays all zero, so a refused start does not hand out a job.
        EXPECT_EQ(Fake::Key(id), Fake::Key(GUID{}));
    }
    // No manager was created, so the checks come before the first contact with BITS. The one job
    // is the one added above.
    EXPECT_EQ(m_world.managersCreated, 0);
    EXPECT_EQ(m_world.jobs.size(), 1u);
}

// Missing arguments that the status reports, and input that BITS is never given.
TEST_F(DownloadApiFakeTest, BadArgumentsReportTheirStatus)
{
    const std::vector<BYTE> descriptor = Descriptor(L"proxy", 8080, L"", nullptr);
    // Has bytes but does not parse as a descriptor. That is found out after the job was created,
    // hence the cancelled job in its case.
    const std::vector<BYTE> unparsable = {0, 0, 0, 4, 0x0B, 0, 3, 0x27};
    const BG_FILE_INFO file = {const_cast<LPWSTR>(kUrl), nullptr};
    // The local name is given, so the missing URL is what makes this entry invalid.
    const BG_FILE_INFO noUrl = {nullptr, const_cast<LPWSTR>(L"C:\\x.bin")};
    GUID id = {};
    struct Case
    {
        const char* name;
        std::function<BOOL(HRESULT*)> call;
        HRESULT expected;
        // Whether a job was created (and then cancelled) on the way.
        bool jobCancelled;
    };
    // The cases fall into two groups. E_UNEXPECTED stands for a missing argument found before a
    // job exists. The other codes come from input that is looked at after the job was created, so
    // the library has to cancel that job again.
    const Case cases[] = {
        {"no display name", [&](HRESULT* s) { return DlStartBundle(nullptr, 1, &file, nullptr, 0, &id, s); },
         E_UNEXPECTED, false},
        {"no files", [&](HRESULT* s) { return DlStartBundle(L"job", 1, nullptr, nullptr, 0, &id, s); }, E_UNEXPECTED,
         false},
        {"zero files", [&](HRESULT* s) { return DlStartBundle(L"job", 0, &file, nullptr, 0, &id, s); }, E_UNEXPECTED,
         false},
        {"no identifier", [&](HRESULT* s) { return DlStart(L"job", kUrl, nullptr, nullptr, s); }, E_UNEXPECTED, false},
        {"no URL", [&](HRESULT* s) { return DlStart(L"job", nullptr, L"C:\\x.bin", &id, s); }, E_INVALIDARG, true},
        {"file without URL", [&](HRESULT* s) { return DlStartBundle(L"job", 1, &noUrl, nullptr, 0, &id, s); },
         E_INVALIDARG, true},
        {"uncrackable URL", [&](HRESULT* s) { return DlStart(L"job", L"not a url", nullptr, &id, s); },
         kHttp400, true},
        {"unparsable descriptor",
         [&](HRESULT* s) {
             return DlStartEx(L"job", kUrl, nullptr, unparsable.data(), static_cast<DWORD>(unparsable.size()), &id, s);
         },
         E_INVALIDARG, true},
        {"descriptor of size 0",
         [&](HRESULT* s) { return DlStartEx(L"job", kUrl, nullptr, descriptor.data(), 0, &id, s); }, E_INVALIDARG,
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cancelled jobs stay in the fake's map. Without clearing it, Only() would see the jobs of
        // earlier cases as well.
        m_world.jobs.clear();
        HRESULT status = kUntouched;
        EXPECT_FALSE(c.call(&status));
        EXPECT_EQ(status, c.expected);
        const std::shared_ptr<JobRecord> job = m_world.Only();
        // Null when the argument was refused before creation, so this comparison checks at which
        // stage the call failed.
        EXPECT_EQ(job != nullptr, c.jobCancelled);
        if (job != nullptr)
        {
            EXPECT_TRUE(job->cancelled);
            // The bad input stopped the start before a file list reached BITS.
            EXPECT_TRUE(job->offeredFiles.empty());
        }
    }

    // A null job identifier is a missing argument to every call that opens a job.
    HRESULT status = kUntouched;
    // Not initialised, since a null identifier has to be refused before a state is read into it.
    BG_JOB_STATE state;
    // Unlike a missing status pointer, this failure can be reported, so the status has to change
    // from its initial value.
    EXPECT_FALSE(DlGetState(nullptr, &state, &status));
    EXPECT_EQ(status, E_UNEXPECTED);
    status = kUntouched;
    EXPECT_FALSE(DlComplete(nullptr, nullptr, &status));
    EXPECT_EQ(status, E_UNEXPECTED);
    status = kUntouched;
    EXPECT_FALSE(DlCancel(nullptr, &status));
    EXPECT_EQ(status, E_UNEXPECTED);
}

// Both calls get a valid job, so the refusals come from the missing pointers. The job must be left
// as it was.
TEST_F(DownloadApiFakeTest, CompleteBundleWithoutCountPointerAndProxyUpdateWithoutDescriptor)
{
    GUID id = {};
    const std::shared_ptr<JobRecord> job = Start(nullptr, id);
    HRESULT status = kUntouched;
    LPWSTR* names = nullptr;
    EXPECT_FALSE(DlCompleteBundle(&id, nullptr, &names, &status));
    EXPECT_EQ(status, E_UNEXPECTED);
    EXPECT_EQ(names, nullptr);
    // The count pointer is checked before the job is completed. In the other order the caller
    // would get an error for a job that is already finished.
    EXPECT_FALSE(job->completed);

    status = kUntouched;
    EXPECT_FALSE(DlUpdateJobProxy(&id, nullptr, 0, &status));
    EXPECT_EQ(status, E_UNEXPECTED);
    // The missing descriptor is found before the proxy of the job is touched.
    EXPECT_EQ(job->proxyCalls, 0);
    ASSERT_TRUE(DlCancel(&id, &status));
}

// Follows one complete successful start: two files with given local names and a proxy with a user.
TEST_F(DownloadApiFakeTest, StartSetsRetryDelayProxyAndFilesAndResumes)
{
    const std::vector<BYTE> descriptor = Descriptor(L"proxy.example", 8080, L"alice", L"s3cret");
    wchar_t url1[] = L"http://a.example/one.bin";
    wchar_t url2[] = L"https://b.example/two.bin";
    wchar_t local1[] = L"relative\\one.bin";
    wchar_t local2[] = L"C:\\two.bin";
    BG_FILE_INFO files[] = {{url1, local1}, {url2, local2}};
    GUID id = {};
    HRESULT status = kUntouched;
    ASSERT_TRUE(DlStartBundle(L"Vantor 1.2", 2, files, descriptor.data(), static_cast<DWORD>(descriptor.size()), &id,
                              &status));
    EXPECT_EQ(status, S_OK);
    const std::shared_ptr<JobRecord> job = m_world.Find(id);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->displayName, L"Vantor 1.2");
    // BITS takes this delay in seconds, so it is one minute.
    EXPECT_EQ(job->retryDelay, 60u);
    EXPECT_EQ(job->proxyUsage, BG_JOB_PROXY_USAGE_OVERRIDE);
    // Host and port become one entry for http. The user name does not appear here: credentials go
    // to BITS separately, once the proxy asks for them.
    EXPECT_EQ(job->proxyList, L"http=http://proxy.example:8080");
    EXPECT_EQ(job->proxyBypass, L"");
    // Given local names are used unchanged, relative ones too; the caller's array is only read.
    EXPECT_EQ(job->localNames, (std::vector<std::wstring>{L"relative\\one.bin", L"C:\\two.bin"}));
    EXPECT_EQ(job->remoteNames, (std::vector<std::wstring>{url1, url2}));
    // Equal text would not show whether the name was copied. The different address does: BITS was
    // offered a string of the library's own, not the caller's buffer.
    EXPECT_NE(job->offeredFiles[0].localNameAddress, static_cast<const void*>(local1));
    EXPECT_EQ(files[0].RemoteName, url1);
    EXPECT_EQ(files[0].LocalName, local1);
    EXPECT_EQ(files[1].LocalName, local2);
    // BITS creates a job suspended, so without this one resume nothing would be transferred.
    EXPECT_EQ(job->resumeCount, 1);
    // The descriptor left one context in the table. It keeps what is needed to answer a challenge
    // later, and ending the job must remove it.
    EXPECT_EQ(GetDownloadCtxMgr().GetCount(), 1u);

    ASSERT_TRUE(DlCancel(&id, &status));
    EXPECT_EQ(GetDownloadCtxMgr().GetCount(), 0u);
}

// The order inside the proxy update matters here: BITS gets the new proxy first, then the context
// is added, and the table refuses a second context for the same identifier.
TEST_F(DownloadApiFakeTest, SecondProxyIsSetButKeepsTheFirstContext)
{
    const std::vector<BYTE> first = Descriptor(L"first", 3128, L"alice", L"one");
    const std::vector<BYTE> second = Descriptor(L"second", 8080, L"bob", L"two");
    GUID id = {};
    const std::shared_ptr<JobRecord> job = Start(&first, id);
    ASSERT_NE(job, nullptr);

    HRESULT status = kUntouched;
    EXPECT_FALSE(DlUpdateJobProxy(&id, second.data(), static_cast<DWORD>(second.size()), &status));
    // The refused table entry is reported with this code although the job's proxy list has already
    // changed to the second proxy.
    EXPECT_EQ(status, E_OUTOFMEMORY);
    EXPECT_EQ(job->proxyList, L"http=http://second:8080");
    EXPECT_EQ(GetDownloadCtxMgr().GetCount(), 1u);

    // The credentials offered on a challenge are still the first descriptor's.
    FailWith407(*job);
    BG_JOB_STATE state;
    // Reading the state is what answers the challenge, so this call fills the credentials list
    // checked below.
    ASSERT_TRUE(DlGetState(&id, &state, &status));
    // Fatal, because the next lines index the first element.
    ASSERT_FALSE(job->credentials.empty());
    EXPECT_EQ(job->credentials[0].user, L"alice");
    EXPECT_EQ(job->credentials[0].password, L"one");
    ASSERT_TRUE(DlCancel(&id, &status));
}

// A job started without a descriptor has no context, so the first proxy update can add one.
// Compare the test above, where one is already there.
TEST_F(DownloadApiFakeTest, UpdateJobProxyGivesARunningJobItsFirstProxy)
{
    GUID id = {};
    const std::shared_ptr<JobRecord> job = Start(nullptr, id);
    EXPECT_EQ(job->proxyCalls, 0);
    const std::vector<BYTE> descriptor = Descriptor(L"10.1.2.3", 80, L"", nullptr);
    HRESULT status = kUntouched;
    ASSERT_TRUE(DlUpdateJobProxy(&id, descriptor.data(), static_cast<DWORD>(descriptor.size()), &status));
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(job->proxyList, L"http=http://10.1.2.3:80");
    EXPECT_EQ(GetDownloadCtxMgr().GetCount(), 1u);
    // A null name pointer is accepted when the caller does not want the local name. Completing
    // removes the context just as cancelling does.
    ASSERT_TRUE(DlComplete(&id, nullptr, &status));
    EXPECT_EQ(GetDownloadCtxMgr().GetCount(), 0u);
}

// Walks through the whole exchange. The context remembers how far it got, so the position carries
// over from one DlGetState to the next.
TEST_F(DownloadApiFakeTest, ProxyChallengeOffersEverySchemeOnceInOrderThenStops)
{
    const std::vector<BYTE> descriptor = Descriptor(L"proxy", 8080, L"alice", L"s3cret");
    GUID id = {};
    const std::shared_ptr<JobRecord> job = Start(&descriptor, id);
    FailWith407(*job);
    // The first scheme is refused once: it is offered again on the next challenge.
    job->setCredentialsResult = E_ACCESSDENIED;

    HRESULT status = kUntouched;
    BG_JOB_STATE state = BG_JOB_STATE_QUEUED;
    ASSERT_TRUE(DlGetState(&id, &state, &status));
    EXPECT_EQ(state, BG_JOB_STATE_ERROR);
    // The refused credentials are not passed on to the caller: the query itself succeeded and
    // reports the error state of the job.
    EXPECT_EQ(status, S_OK);
    // A refusal ends the attempts of this call, and the job is not resumed for it. The single
    // resume is the one from the start.
    ASSERT_EQ(job->credentials.size(), 1u);
    EXPECT_EQ(job->resumeCount, 1);

    job->setCredentialsResult = S_OK;
    // The fake keeps the job in its error state after a resume, so one call goes through all the
    // remaining schemes in a row.
    ASSERT_TRUE(DlGetState(&id, &state, &status));
    EXPECT_EQ(state, BG_JOB_STATE_ERROR);
    // Negotiate appears twice because its first offer was refused and did not count as used. That
    // gives 1 offer from the first query and 5 from the second, 6 in all.
    const BG_AUTH_SCHEME expected[] = {BG_AUTH_SCHEME_NEGOTIATE, BG_AUTH_SCHEME_NEGOTIATE, BG_AUTH_SCHEME_DIGEST,
                                       BG_AUTH_SCHEME_BASIC,     BG_AUTH_SCHEME_NTLM,      BG_AUTH_SCHEME_PASSPORT};
    // Fatal, because the loop below indexes both lists by the same number.
    ASSERT_EQ(job->credentials.size(), std::size(expected));
    for (size_t index = 0; index < std::size(expected); ++index)
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(job->credentials[index].scheme, expected[index]);
        EXPECT_EQ(job->credentials[index].target, BG_AUTH_TARGET_PROXY);
        EXPECT_EQ(job->credentials[index].user, L"alice");
        EXPECT_TRUE(job->credentials[index].hasPassword);
        EXPECT_TRUE(job->credentials[index].password == L"s3cret");
    }
    // Each accepted scheme resumed the job once.
    EXPECT_EQ(job->resumeCount, 6);

    // Nothing is left to offer: a 407 is reported as it is.
    ASSERT_TRUE(DlGetState(&id, &state, &status));
    EXPECT_EQ(state, BG_JOB_STATE_ERROR);
    // The list has not grown, so a used-up context does not begin again with the first scheme.
    EXPECT_EQ(job->credentials.size(), std::size(expected));
    ASSERT_TRUE(DlCancel(&id, &status));
}

// A proxy without a user is still answered, because schemes such as Negotiate and NTLM can use the
// logged-on account.
TEST_F(DownloadApiFakeTest, ProxyWithoutUserOffersAnEmptyUserAndNoPassword)
{
    const std::vector<BYTE> descriptor = Descriptor(L"proxy", 8080, L"", nullptr);
    GUID id = {};
    const std::shared_ptr<JobRecord> job = Start(&descriptor, id);
    FailWith407(*job);
    HRESULT status = kUntouched;
    BG_JOB_STATE state;
    ASSERT_TRUE(DlGetState(&id, &state, &status));
    // One entry for each of the five schemes, as none is refused here.
    ASSERT_EQ(job->credentials.size(), 5u);
    EXPECT_EQ(job->credentials[0].user, L"");
    // The password was passed as a null pointer, which is not the same as an empty string.
    EXPECT_FALSE(job->credentials[0].hasPassword);
    ASSERT_TRUE(DlCancel(&id, &status));
}

// Only a 407 of the remote file on a job with a context is answered.
TEST_F(DownloadApiFakeTest, OtherErrorsAndJobsWithoutProxyAreNotAnswered)
{
    const std::vector<BYTE> descriptor = Descriptor(L"proxy", 8080, L"alice", L"pw");
    struct Case
    {
        bool withProxy;
        BG_ERROR_CONTEXT context;
        HRESULT code;
        bool supportsJob2;
    };
    // Each row breaks one condition: no descriptor and so no context, another HTTP error, a 407
    // from another error context, and a job that lacks the interface for credentials.
    const Case cases[] = {
        {false, BG_ERROR_CONTEXT_REMOTE_FILE, kHttp407, true},
        {true, BG_ERROR_CONTEXT_REMOTE_FILE, kHttp404, true},
        {true, BG_ERROR_CONTEXT_GENERAL_TRANSPORT, kHttp407, true},
        {true, BG_ERROR_CONTEXT_REMOTE_FILE, kHttp407, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.withProxy << " " << c.context << " " << std::hex << c.code);
        GUID id = {};
        const std::shared_ptr<JobRecord> job = Start(c.withProxy ? &descriptor : nullptr, id);
        // Sets the common error state first. The lines after it replace the context and the code
        // with those of the case, so they have to come later.
        FailWith407(*job);
        job->errorContext = c.context;
        job->errorCode = c.code;
        job->supportsJob2 = c.supportsJob2;
        HRESULT status = kUntouched;
        BG_JOB_STATE state;
        ASSERT_TRUE(DlGetState(&id, &state, &status));
        EXPECT_EQ(state, BG_JOB_STATE_ERROR);
        EXPECT_TRUE(job->credentials.empty());
        // The one resume belongs to the start. An unanswered error must not restart the job.
        EXPECT_EQ(job->resumeCount, 1);
        // A job without the credentials interface is not asked again later.
        job->supportsJob2 = true;
        // For the last row the 407 is still pending and the interface is now available, yet
        // nothing is offered. The first query has settled it for the life of the context.
        ASSERT_TRUE(DlGetState(&id, &state, &status));
        EXPECT_TRUE(job->credentials.empty());
        ASSERT_TRUE(DlCancel(&id, &status));
    }
}

TEST_F(DownloadApiFakeTest, ErrorDescriptionIsCopiedIntoLibraryMemory)
{
    GUID id = {};
    const std::shared_ptr<JobRecord> job = Start(nullptr, id);
    HRESULT status = kUntouched;
    BG_ERROR_CONTEXT context = BG_ERROR_CONTEXT_NONE;
    HRESULT code = S_OK;
    LPWSTR text = nullptr;
    // Without an error BITS's own answer is the status.
    EXPECT_FALSE(DlGetError(&id, &context, &code, 1033, &text, &status));
    EXPECT_EQ(status, kNoErrorInformation);

    job->hasError = true;
    job->errorContext = BG_ERROR_CONTEXT_REMOTE_FILE;
    job->errorCode = kHttp404;
    job->description = L"The requested URL does not exist on the server.";
    ASSERT_TRUE(DlGetError(&id, &context, &code, 1033, &text, &status));
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(context, BG_ERROR_CONTEXT_REMOTE_FILE);
    EXPECT_EQ(code, kHttp404);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, L"The requested URL does not exist on the server.");
    // The text belongs to the caller and has to be released through the library's own function.
    DlFreeMemory(text);

    job->description = L"";
    // Starts as a non-null value, so the null found afterwards must have been written by the call.
    // An empty description is a success without a text, and there is nothing to free.
    text = reinterpret_cast<LPWSTR>(1);
    ASSERT_TRUE(DlGetError(&id, &context, &code, 1033, &text, &status));
    EXPECT_EQ(text, nullptr);

    // The text is optional; when BITS cannot give it, context and code are still read.
    context = BG_ERROR_CONTEXT_NONE;
    // The context was reset just before, so the value checked next comes from this call.
    ASSERT_TRUE(DlGetError(&id, &context, &code, 1033, nullptr, &status));
    EXPECT_EQ(context, BG_ERROR_CONTEXT_REMOTE_FILE);
    job->descriptionResult = HRESULT_FROM_WIN32(RPC_S_CALL_FAILED);
    context = BG_ERROR_CONTEXT_NONE;
    // The description is fetched last: the call fails with its status, but the context has been
    // filled in by then.
    EXPECT_FALSE(DlGetError(&id, &context, &code, 1033, &text, &status));
    EXPECT_EQ(status, HRESULT_FROM_WIN32(RPC_S_CALL_FAILED));
    EXPECT_EQ(context, BG_ERROR_CONTEXT_REMOTE_FILE);
    ASSERT_TRUE(DlCancel(&id, &status));
}

// The three files cover the three origins of a local name: taken from the URL, generated, and
// given by the caller. When BITS refuses the list, the library may delete just the files it
// created itself.
TEST_F(DownloadApiFakeTest, FailingAddFileSetDeletesOnlyTheReservedFilesAndCancels)
{
    const std::vector<BYTE> descriptor = Descriptor(L"proxy", 8080, L"", nullptr);
    // A file of the caller's own, given as a local name, must survive.
    const std::wstring callerFile = TempDirectory() + L"dl_fake_callers_file.txt";
    // Creates an empty file, so there is something to lose if the clean-up deletes too much.
    HANDLE handle = CreateFileW(callerFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);

    wchar_t named[] = L"http://a.example/files/dl_fake_reserved.bin";
    // The last segment has no dot, so it gives no file name and a temporary one has to be
    // generated.
    wchar_t unnamed[] = L"http://a.example/download";
    // BG_FILE_INFO takes a pointer to writable characters, which the const string cannot give.
    std::wstring callerCopy = callerFile;
    // The first and third entries share a URL. Whether a file is the library's own depends on the
    // missing local name, not on the URL.
    BG_FILE_INFO files[] = {{named, nullptr}, {unnamed, nullptr}, {named, &callerCopy[0]}};
    // Settings made on nextJob apply to the jobs the fake creates from then on.
    m_world.nextJob.addFileSetResult = E_ACCESSDENIED;
    GUID id = {};
    HRESULT status = kUntouched;
    EXPECT_FALSE(DlStartBundle(L"job", 3, files, descriptor.data(), static_cast<DWORD>(descriptor.size()), &id,
                               &status));
    EXPECT_EQ(status, E_ACCESSDENIED);
    // The identifier is filled in although the start failed, so the record of the cancelled job
    // can be looked up.
    const std::shared_ptr<JobRecord> job = m_world.Find(id);
    ASSERT_NE(job, nullptr);
    EXPECT_TRUE(job->cancelled);
    // The fake records the list even when it refuses it, which shows the names the library had
    // chosen.
    ASSERT_EQ(job->offeredFiles.size(), 3u);
    const std::wstring reserved = job->offeredFiles[0].localName;
    const std::wstring temporary = job->offeredFiles[1].localName;
    EXPECT_EQ(reserved, TempDirectory() + L"dl_fake_reserved.bin");
    // The generated part of the name is not known in advance, so the comparison covers the
    // directory alone.
    EXPECT_EQ(temporary.compare(0, TempDirectory().size(), TempDirectory()), 0);
    EXPECT_FALSE(FileExists(reserved));
    EXPECT_FALSE(FileExists(temporary));
    EXPECT_TRUE(FileExists(callerFile));
    DeleteFileW(callerFile.c_str());
}

TEST_F(DownloadApiFakeTest, FailingStepsBeforeTheJobExistsReportBitsStatus)
{
    GUID id = {};
    HRESULT status = kUntouched;
    m_world.createManagerResult = REGDB_E_CLASSNOTREG;
    EXPECT_FALSE(DlStart(L"job", kUrl, nullptr, &id, &status));
    EXPECT_EQ(status, REGDB_E_CLASSNOTREG);
    BG_JOB_STATE state;
    // The identifier is still all zero, but the manager cannot be created, so its error is
    // reported before a job is looked up.
    EXPECT_FALSE(DlGetState(&id, &state, &status));
    EXPECT_EQ(status, REGDB_E_CLASSNOTREG);

    m_world.createManagerResult = S_OK;
    m_world.createJobResult = E_ACCESSDENIED;
    EXPECT_FALSE(DlStart(L"job", kUrl, nullptr, &id, &status));
    EXPECT_EQ(status, E_ACCESSDENIED);
    // Creation itself failed, so there is no job to cancel.
    EXPECT_TRUE(m_world.jobs.empty());
}

// A failing step after the job exists cancels it, except a failing retry
// delay: that job stays with the caller, suspended.
TEST_F(DownloadApiFakeTest, FailingStartStepsAndWhetherTheJobStays)
{
    const std::vector<BYTE> descriptor = Descriptor(L"proxy", 8080, L"", nullptr);
    struct Case
    {
        // Points to the field of the record that holds the result of one step, so one loop can
        // make different steps fail.
        HRESULT JobRecord::*step;
        HRESULT result;
        bool cancelled;
        int proxyCalls;
    };
    // The number of proxy calls shows the order of the steps. The retry delay comes first, so its
    // failure leaves 0 calls, while a failing proxy has been called once.
    const Case cases[] = {
        {&JobRecord::setRetryDelayResult, E_ACCESSDENIED, false, 0},
        {&JobRecord::setProxyResult, E_NOTIMPL, true, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.result);
        // Starts from a fresh template. Otherwise the failure set by the previous case would still
        // be in force.
        m_world.nextJob = JobRecord();
        m_world.nextJob.*c.step = c.result;
        GUID id = {};
        HRESULT status = kUntouched;
        EXPECT_FALSE(DlStartEx(L"job", kUrl, L"C:\\a.exe", descriptor.data(), static_cast<DWORD>(descriptor.size()),
                               &id, &status));
        EXPECT_EQ(status, c.result);
        const std::shared_ptr<JobRecord> job = m_world.Find(id);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->cancelled, c.cancelled);
        EXPECT_EQ(job->proxyCalls, c.proxyCalls);
        // Both steps come before the files are added.
        EXPECT_TRUE(job->offeredFiles.empty());
        // Doubles as clean-up. It succeeds for the job that stayed and fails for the one already
        // cancelled, which can no longer be opened.
        EXPECT_EQ(DlCancel(&id, &status), !c.cancelled);
    }
}

TEST_F(DownloadApiFakeTest, CompleteReturnsLocalNames)
{
    GUID id = {};
    wchar_t url[] = L"http://a.example/x.bin";
    wchar_t first[] = L"C:\\first.bin";
    wchar_t second[] = L"C:\\second.bin";
    BG_FILE_INFO files[] = {{url, first}, {url, second}};
    HRESULT status = kUntouched;
    ASSERT_TRUE(DlStartBundle(L"job", 2, files, nullptr, 0, &id, &status));
    std::shared_ptr<JobRecord> job = m_world.Find(id);
    // A success code other than S_OK: the call returns TRUE and hands the code through in the
    // status, so callers who care have to look at both.
    job->completeResult = BG_S_PARTIAL_COMPLETE;
    // One name is empty: the caller gets null for it.
    job->localNames[1].clear();

    DWORD count = 0;
    LPWSTR* names = nullptr;
    // The names are read back from the job and not from the caller's array, which is why the name
    // cleared above shows up as null.
    ASSERT_TRUE(DlCompleteBundle(&id, &count, &names, &status));
    EXPECT_EQ(status, BG_S_PARTIAL_COMPLETE);
    EXPECT_TRUE(job->completed);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(names[0], L"C:\\first.bin");
    EXPECT_EQ(names[1], nullptr);
    // Each name is an allocation of its own and so is the array. The array goes last because the
    // names are read from it, and the null entry may be passed on as it is.
    for (DWORD index = 0; index < count; ++index)
        DlFreeMemory(names[index]);
    DlFreeMemory(names);

    // A single name, and an empty first name as null.
    ASSERT_TRUE(DlStartBundle(L"job", 2, files, nullptr, 0, &id, &status));
    // The identifier was overwritten by the new start, so the record has to be looked up again.
    job = m_world.Find(id);
    LPWSTR name = nullptr;
    ASSERT_TRUE(DlComplete(&id, &name, &status));
    // With two files in the job, the single-name form gives the name of the first.
    EXPECT_STREQ(name, L"C:\\first.bin");
    DlFreeMemory(name);
    ASSERT_TRUE(DlStartBundle(L"job", 2, files, nullptr, 0, &id, &status));
    m_world.Find(id)->localNames[0].clear();
    // A non-null start value, so the null below is known to come from the call.
    name = reinterpret_cast<LPWSTR>(1);
    ASSERT_TRUE(DlComplete(&id, &name, &status));
    EXPECT_EQ(name, nullptr);
    DlFreeMemory(nullptr);
}

TEST_F(DownloadApiFakeTest, CompletingAJobWithoutFiles)
{
    // The job is put into the fake directly, because a start with zero files is refused.
    GUID id = {0x77, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const std::shared_ptr<JobRecord> job = m_world.AddJob(id);
    HRESULT status = kUntouched;
    LPWSTR name = nullptr;
    // Through the single name: no name, so the job is not completed.
    EXPECT_FALSE(DlComplete(&id, &name, &status));
    // The name is looked for before the job is completed, so an empty file list stops the call
    // early and the job remains open for the next part.
    EXPECT_EQ(status, kEmpty);
    EXPECT_FALSE(job->completed);
    EXPECT_EQ(name, nullptr);

    // Through the names of all files: completed, but no array for the caller.
    DWORD count = 9;
    LPWSTR* names = nullptr;
    // Here the order is the other way round: the job is completed first and the array is built
    // afterwards. The caller sees a failure for a job that has ended.
    EXPECT_FALSE(DlCompleteBundle(&id, &count, &names, &status));
    EXPECT_EQ(status, E_OUTOFMEMORY);
    EXPECT_TRUE(job->completed);
    // The count keeps its old value, so it says nothing about the job when the call fails.
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(names, nullptr);
}

// Without a place for the names none are returned, and the count says so: it is 0 although the job
// has one file.
TEST_F(DownloadApiFakeTest, CompleteBundleWithoutNamesPointerCompletesAndCountsZero)
{
    GUID id = {};
    const std::shared_ptr<JobRecord> job = Start(nullptr, id);
    DWORD count = 5;
    HRESULT status = kUntouched;
    ASSERT_TRUE(DlCompleteBundle(&id, &count, nullptr, &status));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(status, S_OK);
    EXPECT_TRUE(job->completed);
}

TEST_F(DownloadApiFakeTest, CancelWithoutStatusStillCancelsAndSetsTheLastError)
{
    const std::vector<BYTE> descriptor = Descriptor(L"proxy", 8080, L"", nullptr);
    GUID id = {};
    const std::shared_ptr<JobRecord> job = Start(&descriptor, id);
    // A non-zero value, so the 0 read afterwards proves that the call set the last error on
    // success too.
    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_TRUE(DlCancel(&id, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(S_OK));
    EXPECT_TRUE(job->cancelled);
    EXPECT_EQ(GetDownloadCtxMgr().GetCount(), 0u);

    HRESULT status = kUntouched;
    // A cancelled job can no longer be opened. With a status pointer given, the code goes both
    // there and into the last error.
    EXPECT_FALSE(DlCancel(&id, &status));
    EXPECT_EQ(status, kNotFound);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(kNotFound));
}

TEST_F(DownloadApiFakeTest, QueriesReadStateAndProgress)
{
    GUID id = {};
    const std::shared_ptr<JobRecord> job = Start(nullptr, id);
    job->state = BG_JOB_STATE_TRANSFERRING;
    HRESULT status = kUntouched;
    // Starts with a state other than the expected one, so the value must come from the call.
    BG_JOB_STATE state = BG_JOB_STATE_ERROR;
    ASSERT_TRUE(DlGetState(&id, &state, &status));
    EXPECT_EQ(state, BG_JOB_STATE_TRANSFERRING);
    BG_JOB_PROGRESS progress = {};
    ASSERT_TRUE(DlGetProgress(&id, &progress, &status));
    // The number comes from the fake, as the test does not set it. One file in total matches the
    // single file of the start.
    EXPECT_EQ(progress.BytesTransferred, 250u);
    EXPECT_EQ(progress.FilesTotal, 1u);
    ASSERT_TRUE(DlCancel(&id, &status));
}

// Many threads start, query, answer challenges and finish jobs at once; every
// context is gone at the end and each job ended exactly once.
TEST_F(DownloadApiFakeTest, ConcurrentCallsFromSeveralThreads)
{
    constexpr int kThreads = 8;
    constexpr int kJobsPerThread = 20;
    const std::vector<BYTE> descriptor = Descriptor(L"proxy", 8080, L"alice", L"pw");
    // Changed before the threads exist, so each job they start is in the challenge state from its
    // creation and its first state query has to answer a 407.
    m_world.nextJob.state = BG_JOB_STATE_ERROR;
    m_world.nextJob.hasError = true;
    m_world.nextJob.errorContext = BG_ERROR_CONTEXT_REMOTE_FILE;
    m_world.nextJob.errorCode = kHttp407;
    std::vector<std::thread> threads;
    // Each thread changes its own element and the vector keeps its size, so no lock is needed. The
    // main thread reads the counts after the joins.
    std::vector<int> failures(kThreads, 0);
    for (int thread = 0; thread < kThreads; ++thread)
    {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, thread] {
            for (int round = 0; round < kJobsPerThread; ++round)
            {
                GUID id = {};
                HRESULT status = S_OK;
                BG_JOB_STATE state;
                BG_ERROR_CONTEXT context;
                HRESULT code;
                // The chain stops at the first failing call and counts one failure for the round.
                // Even rounds complete the job and odd rounds cancel it, so each thread ends 10
                // jobs each way.
                const BOOL ok = DlStartEx(L"job", kUrl, L"C:\\a.exe", descriptor.data(),
                                          static_cast<DWORD>(descriptor.size()), &id, &status) &&
                                DlGetState(&id, &state, &status) && state == BG_JOB_STATE_ERROR &&
                                DlGetError(&id, &context, &code, 0, nullptr, &status) &&
                                ((round % 2) == 0 ? DlComplete(&id, nullptr, &status) : DlCancel(&id, &status));
                if (!ok)
                    ++failures[thread];
            }
        });
    }
    // Has to come before the checks and before the captured locals go away.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    // 8 threads with 20 jobs each give 160 records, as ended jobs stay in the map. A smaller
    // number would mean that two jobs shared an identifier.
    EXPECT_EQ(m_world.jobs.size(), static_cast<size_t>(kThreads * kJobsPerThread));
    for (const auto& entry : m_world.jobs)
    {
        // Unequal flags mean that exactly one of the two is set.
        EXPECT_NE(entry.second->completed, entry.second->cancelled);
        // One query per job offers all five schemes, so more or fewer would show that contexts
        // were mixed up between threads.
        EXPECT_EQ(entry.second->credentials.size(), 5u);
    }
}

// Works on the table alone, without BITS. The first part fixes which bucket a GUID falls into, the
// second how entries are added, found and removed.
TEST(DownloadCtxMgrTest, BucketsAndEntries)
{
    struct Case
    {
        GUID guid;
        DWORD bucket;
    };
    // The expected values match the XOR of the four 32-bit words with the low four bits kept. In
    // the last row the words are FFFFFFF0, FFFFFFF1, FFFFFF22 and 00000004, their XOR is FFFFFF27,
    // and the bucket is 7.
    const Case cases[] = {
        {{0x00000000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, 0},
        {{0x00000003, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, 3},
        // w1 = Data2 | Data3 << 16, w2 and w3 the bytes of Data4 read little-endian.
        {{0x00000001, 0x0004, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, 5},
        {{0x0000000F, 0, 0, {0x0F, 0, 0, 0, 0, 0, 0, 0}}, 0},
        {{0x10000000, 0, 0, {0, 0, 0, 0, 0x0A, 0, 0, 0xF0}}, 0x0A},
        {{0xFFFFFFF0, 0xFFF1, 0xFFFF, {0x22, 0xFF, 0xFF, 0xFF, 0x04, 0, 0, 0}}, 0x07},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDownloadCtxMgr::BucketOf(c.guid), c.bucket) << testing::PrintToString(Fake::Key(c.guid));

    // A table of its own, so the counts do not depend on the one that the exported functions use.
    CDownloadCtxMgr table;
    OrbRT::TRefPtr<CDownloadCtx> first(new CDownloadCtx);
    OrbRT::TRefPtr<CDownloadCtx> second(new CDownloadCtx);
    // Two GUIDs of one bucket, and a duplicate that is refused.
    EXPECT_TRUE(table.AddContext(cases[0].guid, first.Get()));
    // Both identifiers fall into bucket 0, so finding the right context takes a comparison of the
    // whole GUID.
    EXPECT_TRUE(table.AddContext(cases[3].guid, second.Get()));
    EXPECT_FALSE(table.AddContext(cases[0].guid, second.Get()));
    // The refused duplicate is not counted.
    EXPECT_EQ(table.GetCount(), 2u);
    EXPECT_EQ(table.FindContext(cases[3].guid).Get(), second.Get());
    // This GUID was never added, and its bucket 3 is empty.
    EXPECT_TRUE(table.FindContext(cases[1].guid).IsNull());

    // A found context outlives its removal from the table.
    OrbRT::TRefPtr<CDownloadCtx> found = table.FindContext(cases[0].guid);
    // Gives up the test's own reference. After the removal below, the one from FindContext is what
    // keeps the object alive.
    first.Reset();
    EXPECT_TRUE(table.RemoveContext(cases[0].guid));
    EXPECT_FALSE(table.RemoveContext(cases[0].guid));
    // Reads the object after it has left the table. A new context has not offered a scheme yet, so
    // its attempt is 0.
    EXPECT_EQ(found->GetAttempt(), 0);
    EXPECT_EQ(table.GetCount(), 1u);
    table.RemoveAll();
    EXPECT_EQ(table.GetCount(), 0u);
    EXPECT_TRUE(table.FindContext(cases[3].guid).IsNull());
}

// Two outcomes have to be told apart: a URL that cannot be parsed fails, while a valid URL without
// a usable name succeeds with an empty one.
TEST(FileNameFromUrlTest, NameIsTheLastSegmentWithADot)
{
    struct Case
    {
        const wchar_t* url;
        BOOL ok;
        const wchar_t* name;
    };
    // A dot counts in the last path segment alone: neither "dir.d/" nor a query supplies a name.
    // Percent escapes are not decoded, so "..%2f..%2fx.exe" stays one segment and does not turn
    // into a path with separators.
    const Case cases[] = {
        {L"http://h.example/dir/setup.exe?x=1", TRUE, L"setup.exe"},
        {L"https://h.example:8443/a/b/c.tar.gz", TRUE, L"c.tar.gz"},
        {L"http://h.example/dir/download", TRUE, L""},
        {L"http://h.example/dir.d/", TRUE, L""},
        {L"http://h.example", TRUE, L""},
        {L"http://h.example/setup?file=a", TRUE, L""},
        {L"http://h.example/..%2f..%2fx.exe", TRUE, L"..%2f..%2fx.exe"},
        {L"not a url", FALSE, L""},
        {L"", FALSE, L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.url)));
        OrbRT::CUnicodeString name;
        EXPECT_EQ(FileNameFromUrl(c.url, name), c.ok);
        // EXPECT_STREQ treats a null pointer and an empty string as different, so an empty name
        // must still give a valid pointer.
        EXPECT_STREQ(name.GetString(), c.name);
    }
}

}  // namespace
}  // namespace Downloader
