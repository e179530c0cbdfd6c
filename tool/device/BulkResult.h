#pragma once

#include <QMetaType>
#include <QString>

// Where one device's part of an action for all devices stands, as its row
// of the results shows it.
struct BulkResult
{
    enum class State
    {
        Running,
        Succeeded,
        Failed,
    };

    State state = State::Running;
    // "copying packages", "exit code 0", "connection lost: ...", "not connected", ...
    QString text;
};

Q_DECLARE_METATYPE(BulkResult)
