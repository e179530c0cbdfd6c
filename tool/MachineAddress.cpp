/*
 * Lets QHostAddress parse the trimmed line and write it back in normal form.
 */
#include "MachineAddress.h"

#include <QAbstractSocket>
#include <QHostAddress>

QString machineAddress(const QString& line)
{
    const QHostAddress address(line.trimmed());
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return QString();
    return address.toString();
}
