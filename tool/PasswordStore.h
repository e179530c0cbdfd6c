#pragma once

#include <QString>

#include <functional>

// Where the tool keeps its passwords: the platform's credential store in the
// tool, a map in the tests. Every operation answers later, from the event
// loop, never before it returns, so the GUI thread never waits for it.
class PasswordStore
{
public:
    enum class Status
    {
        Ok,
        NotFound,
        // No credential store exists on this computer (or none can be reached).
        Unavailable,
        Failed
    };

    using ReadHandler = std::function<void(Status status, const QString& password)>;
    using DoneHandler = std::function<void(Status status)>;

    virtual ~PasswordStore() = default;

    virtual void read(const QString& key, ReadHandler handler) = 0;
    virtual void write(const QString& key, const QString& password, DoneHandler handler) = 0;
    virtual void remove(const QString& key, DoneHandler handler) = 0;
};
