/*
 * Decides how a shell's state follows from an event and names the state for display; both
 * functions are pure lookups that keep nothing between calls.
 */
#include "device/ShellState.h"

#include <QCoreApplication>

ShellState nextShellState(ShellState state, ShellEvent event)
{
    switch (event)
    {
        case ShellEvent::Started:
            // A running shell is never started again; a new one replaces an ended one.
            return state == ShellState::Ended ? ShellState::Connecting : state;
        case ShellEvent::LoggedIn:
            // Later output reports LoggedIn again and leaves Connected as it is; output read after
            // the end does not revive an Ended shell.
            return state == ShellState::Connecting ? ShellState::Connected : state;
        case ShellEvent::Finished:
            return ShellState::Ended;
    }
    return state;
}

QString shellStateName(ShellState state)
{
    switch (state)
    {
        case ShellState::Connecting:
            return QCoreApplication::translate("ShellState", "connecting");
        case ShellState::Connected:
            return QCoreApplication::translate("ShellState", "connected");
        case ShellState::Ended:
            return QCoreApplication::translate("ShellState", "ended");
    }
    return QString();
}
