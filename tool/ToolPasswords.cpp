#include "ToolPasswords.h"

#include <QPointer>

#include <memory>

namespace
{

const QString kDefaultPasswordKey = QStringLiteral("defaultPassword");
const QString kFallbackPasswordKey = QStringLiteral("fallbackPassword");

using Status = PasswordStore::Status;

// Counts the answers of the two settings' jobs and runs the last step once
// both are in.
struct PairOfAnswers
{
    int pending = 2;
    bool unavailable = false;
    bool failed = false;

    bool take(Status status)
    {
        unavailable = unavailable || status == Status::Unavailable;
        failed = failed || status == Status::Failed;
        return --pending == 0;
    }
};

}  // namespace

ToolPasswords::ToolPasswords(PasswordStore& store, QObject* parent)
    : QObject(parent), m_store(store)
{
}

void ToolPasswords::load()
{
    // The store may answer after this object is gone.
    QPointer<ToolPasswords> self(this);
    auto answers = std::make_shared<PairOfAnswers>();
    const auto finish = [self, answers](Status status)
    {
        if (!answers->take(status) || !self)
            return;
        self->m_loaded = true;
        // A store that could not even be read (no session bus, say) is as good
        // as none: the tool goes on without stored passwords.
        self->m_storeAvailable = !answers->unavailable && !answers->failed;
        emit self->changed();
    };
    m_store.read(kDefaultPasswordKey,
                 [self, finish](Status status, const QString& password)
                 {
                     if (self && status == Status::Ok)
                         self->m_defaultPassword = password;
                     finish(status);
                 });
    m_store.read(kFallbackPasswordKey,
                 [self, finish](Status status, const QString& password)
                 {
                     if (self && status == Status::Ok)
                         self->m_fallbackPassword = password;
                     finish(status);
                 });
}

void ToolPasswords::save(const QString& defaultPassword, const QString& fallbackPassword)
{
    QPointer<ToolPasswords> self(this);
    auto answers = std::make_shared<PairOfAnswers>();
    const auto finish = [self, answers](Status status)
    {
        if (!answers->take(status) || !self)
            return;
        if (answers->unavailable)
            self->m_storeAvailable = false;
        emit self->saved(!answers->unavailable && !answers->failed);
        emit self->changed();
    };
    // Each value in memory follows its own answer, so memory and store agree
    // even when only one of the two could be kept. Removing a setting that was
    // never stored is as good as removing it.
    const auto keep =
        [this, self, finish](const QString& key, const QString& password, QString& field)
    {
        QString* const target = &field;
        const auto done = [self, finish, password, target](Status status)
        {
            if (status == Status::NotFound)
                status = Status::Ok;
            if (self && status == Status::Ok)
                *target = password;
            finish(status);
        };
        if (password.isEmpty())
            m_store.remove(key, done);
        else
            m_store.write(key, password, done);
    };
    keep(kDefaultPasswordKey, defaultPassword, m_defaultPassword);
    keep(kFallbackPasswordKey, fallbackPassword, m_fallbackPassword);
}

bool ToolPasswords::isLoaded() const
{
    return m_loaded;
}

bool ToolPasswords::isStoreAvailable() const
{
    return m_storeAvailable;
}

QString ToolPasswords::defaultPassword() const
{
    return m_defaultPassword;
}

QString ToolPasswords::fallbackPassword() const
{
    return m_fallbackPassword;
}
