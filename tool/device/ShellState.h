#pragma once

#include <QMetaType>
#include <QString>

// Where a device's remote shell stands, as its tab shows it. A new shell is
// Connecting until it has logged in; it is Ended once its process has ended
// or could not start, until Reconnect starts a new one.
enum class ShellState
{
    Connecting,
    Connected,
    Ended,
};

// What happens to a shell.
enum class ShellEvent
{
    Started,   // a new shell process was started
    LoggedIn,  // the shell printed its first output after the login
    Finished,  // the process ended, or never started
};

// The one table of the shell's transitions: the state after `event`.
ShellState nextShellState(ShellState state, ShellEvent event);

// "connecting", "connected", "ended", translated.
QString shellStateName(ShellState state);

Q_DECLARE_METATYPE(ShellState)
