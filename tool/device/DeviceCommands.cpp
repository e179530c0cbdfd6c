#include "device/DeviceCommands.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

namespace
{

// A word the device's shell takes as it is; anything else is quoted, so that
// a blank or a shell character in a file name stays part of that one name.
QString shellWord(const QString& word)
{
    static const QRegularExpression plainWord(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plainWord.match(word).hasMatch())
        return word;
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The packages' file names as words of the device's shell.
QString packageNames(const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths)
        names.append(shellWord(QFileInfo(path).fileName()));
    return names.join(QLatin1Char(' '));
}

}  // namespace

namespace DeviceCommands
{

QByteArray updateFromInternet()
{
    return QByteArrayLiteral("apt-get update\napt-get -y dist-upgrade\n");
}

QByteArray restartSoftware()
{
    return QByteArrayLiteral("killall tvx2\n");
}

QByteArray showSettings()
{
    return QByteArrayLiteral("cat /etc/tvx_config.json\n");
}

QByteArray clearCache()
{
    return QByteArrayLiteral("cd /var/cache/tvx/\nrm events.db\nrm tvx_cache.db\n");
}

QByteArray updateTime(const QTime& time)
{
    // ASCII digits whatever the computer's locale writes.
    const QString timeOfDay = QLocale::c().toString(time, QStringLiteral("HH:mm:ss"));
    return QStringLiteral("date +%T -s \"%1\"\n").arg(timeOfDay).toLatin1();
}

QByteArray userInput(const QString& input)
{
    return (input + QLatin1Char('\n')).toLatin1();
}

QByteArray controlCharacter(QChar character)
{
    return QByteArray(1, character.toLatin1());
}

QByteArray installPackages(const QStringList& paths)
{
    return QStringLiteral("cd /tmp/\ndpkg -i %1\n").arg(packageNames(paths)).toLatin1();
}

QString updateFromInternetCommand()
{
    return QStringLiteral("apt-get update && apt-get -y dist-upgrade");
}

QString installPackagesCommand(const QStringList& paths)
{
    return QStringLiteral("cd /tmp/ && dpkg -i %1").arg(packageNames(paths));
}

}  // namespace DeviceCommands
