#include "device/DeviceCommands.h"

#include <QLocale>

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

}  // namespace DeviceCommands
