#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <QTime>

// The exact bytes that the maintenance actions write into a device's shell.
namespace DeviceCommands
{

QByteArray updateFromInternet();
QByteArray restartSoftware();
QByteArray showSettings();
QByteArray clearCache();
// Sets the device's time of day (not its date) to `time`.
QByteArray updateTime(const QTime& time);
// A line typed by the user: sent as Latin-1, other characters become '?'.
QByteArray userInput(const QString& input);
// One byte, the character's Latin-1 code; a zero byte above code 255.
QByteArray controlCharacter(QChar character);
// Installs the packages at `paths` once they lie in /tmp on the device,
// naming each by its file name.
QByteArray installPackages(const QStringList& paths);

// The same two actions as single command lines for a session of their own,
// where their exit code is the session's: the first failing step ends them.
QString updateFromInternetCommand();
QString installPackagesCommand(const QStringList& paths);

}  // namespace DeviceCommands
