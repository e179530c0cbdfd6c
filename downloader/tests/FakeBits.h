#pragma once

#include <windows.h>

#include <bits.h>
#include <bits1_5.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Downloader
{
namespace Fake
{

// One set of credentials that the library offered to a fake job.
struct OfferedCredentials
{
    BG_AUTH_TARGET target;
    BG_AUTH_SCHEME scheme;
    std::wstring user;
    bool hasPassword;
    std::wstring password;
};

struct OfferedFile
{
    std::wstring remoteName;
    std::wstring localName;
    // Compared, never read: tells whether the library passed the caller's own string on.
    const void* localNameAddress = nullptr;
};

// What a fake job is told to answer and what it was asked. Guarded by the
// world's lock: the library may call from several threads.
struct JobRecord
{
    GUID id = {};
    std::wstring displayName;
    // Answers.
    HRESULT setRetryDelayResult = S_OK;
    HRESULT setProxyResult = S_OK;
    HRESULT addFileSetResult = S_OK;
    HRESULT setCredentialsResult = S_OK;
    HRESULT completeResult = S_OK;
    bool supportsJob2 = true;
    BG_JOB_STATE state = BG_JOB_STATE_SUSPENDED;
    bool hasError = false;
    BG_ERROR_CONTEXT errorContext = BG_ERROR_CONTEXT_NONE;
    HRESULT errorCode = S_OK;
    HRESULT descriptionResult = S_OK;
    std::wstring description;
    // Calls.
    ULONG retryDelay = 0;
    // Every file offered to AddFileSet, accepted or not, copied at the call:
    // the library frees its file array once the call returns.
    std::vector<OfferedFile> offeredFiles;
    std::vector<std::wstring> remoteNames;
    std::vector<std::wstring> localNames;
    int resumeCount = 0;
    bool cancelled = false;
    bool completed = false;
    int proxyCalls = 0;
    BG_JOB_PROXY_USAGE proxyUsage = BG_JOB_PROXY_USAGE_PRECONFIG;
    std::wstring proxyList;
    std::wstring proxyBypass;
    std::vector<OfferedCredentials> credentials;
};

// The fake BITS of one test: its jobs by GUID, and what the next created job
// answers. Install sets it as the library's manager source.
class World
{
public:
    World();
    ~World();

    // Results for the manager's creation and for CreateJob.
    HRESULT createManagerResult = S_OK;
    HRESULT createJobResult = S_OK;
    // Copied into every job that CreateJob makes.
    JobRecord nextJob;

    int managersCreated = 0;

    std::mutex lock;
    std::map<std::wstring, std::shared_ptr<JobRecord>> jobs;

    // A job that the test puts in place, as if an earlier process had made it.
    std::shared_ptr<JobRecord> AddJob(const GUID& id);
    std::shared_ptr<JobRecord> Find(const GUID& id);
    std::shared_ptr<JobRecord> Only();

    static World* Current();
};

std::wstring Key(const GUID& id);

}  // namespace Fake
}  // namespace Downloader
