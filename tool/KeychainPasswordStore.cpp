/*
 * Reads, writes and removes passwords by running one QtKeychain job per request. Each method
 * builds its job with createJob(), connects the handler, starts the job and returns without
 * waiting. The outcome reaches the caller through the handler, with the library's error reduced by
 * statusOf() to one of four states.
 */
#include "KeychainPasswordStore.h"

#include <qt5keychain/keychain.h>

namespace
{

PasswordStore::Status statusOf(const QKeychain::Job* job)
{
    switch (job->error())
    {
        case QKeychain::NoError:
            return PasswordStore::Status::Ok;
        case QKeychain::EntryNotFound:
            return PasswordStore::Status::NotFound;
        // Both errors mean that there is no store to ask, which callers can tell apart from a
        // store that refused or failed.
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            return PasswordStore::Status::Unavailable;
        default:
            return PasswordStore::Status::Failed;
    }
}

// Jobs delete themselves once they have reported.
template <typename Job>
Job* createJob(const QString& service, const QString& key)
{
    auto* job = new Job(service);
    // With the fallback off, a missing backend comes back as an error.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

}  // namespace

KeychainPasswordStore::KeychainPasswordStore(const QString& service) : m_service(service) {}

void KeychainPasswordStore::read(const QString& key, ReadHandler handler)
{
    auto* job = createJob<QKeychain::ReadPasswordJob>(m_service, key);
    // The handler is copied into the lambda because the job finishes after read() has returned. It
    // is called on failure as well, so it must look at the status before it uses the text.
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [job, handler] { handler(statusOf(job), job->textData()); });
    job->start();
}

void KeychainPasswordStore::write(const QString& key, const QString& password, DoneHandler handler)
{
    auto* job = createJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(password);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [job, handler] { handler(statusOf(job)); });
    job->start();
}

void KeychainPasswordStore::remove(const QString& key, DoneHandler handler)
{
    auto* job = createJob<QKeychain::DeletePasswordJob>(m_service, key);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [job, handler] { handler(statusOf(job)); });
    job->start();
}
