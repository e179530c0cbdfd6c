/*
 * Keeps passwords in a map and queues each request as a zero-length timer, so a handler runs after
 * the requesting call has returned and needs a running event loop. A test can fill or inspect the
 * map directly and switch failures on and off between requests.
 */
#pragma once

#include <QMap>
#include <QObject>
#include <QTimer>

#include "PasswordStore.h"

// A credential store in memory that answers from the event loop, as the real
// one does. While `failure` is set, every request is answered with it and
// nothing changes.
class MemoryPasswordStore : public PasswordStore
{
public:
    explicit MemoryPasswordStore(Status failure = Status::Ok) : failure(failure) {}

    Status failure;
    QMap<QString, QString> entries;

    void read(const QString& key, ReadHandler handler) override
    {
        answerLater(
            [this, key, handler]
            {
                if (failure != Status::Ok)
                    handler(failure, QString());
                else if (!entries.contains(key))
                    handler(Status::NotFound, QString());
                else
                    handler(Status::Ok, entries.value(key));
            });
    }

    void write(const QString& key, const QString& password, DoneHandler handler) override
    {
        answerLater(
            [this, key, password, handler]
            {
                // `failure` is looked at when the answer runs, not when the request is made, so a
                // change in between still counts.
                if (failure == Status::Ok)
                    entries.insert(key, password);
                handler(failure);
            });
    }

    void remove(const QString& key, DoneHandler handler) override
    {
        answerLater(
            [this, key, handler]
            {
                if (failure != Status::Ok)
                    handler(failure);
                else
                    handler(entries.remove(key) > 0 ? Status::Ok : Status::NotFound);
            });
    }

private:
    template <typename Answer>
    void answerLater(Answer answer)
    {
        // With m_context as the timer's context, answers still pending are dropped when the store
        // is destroyed; they capture `this` and would otherwise use a dead object.
        QTimer::singleShot(0, &m_context, answer);
    }

    QObject m_context;
};
