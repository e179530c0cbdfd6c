/*
 * Lists the address entries of this computer's network interfaces and turns such a list into range
 * text; the result of the one fits the argument of the other.
 */
#include "NetworkRanges.h"

#include <QHostAddress>
#include <QNetworkInterface>

QString formatAddressRanges(const QList<QNetworkAddressEntry>& entries)
{
    QStringList ranges;
    for (const QNetworkAddressEntry& entry : entries)
    {
        const QHostAddress address = entry.ip();
        if (address.protocol() != QAbstractSocket::IPv4Protocol ||
            address == QHostAddress(QHostAddress::LocalHost) || entry.prefixLength() < 0)
            continue;
        ranges.append(QStringLiteral("%1/%2").arg(address.toString()).arg(entry.prefixLength()));
    }
    return ranges.join(QLatin1Char(','));
}

QList<QNetworkAddressEntry> localAddressEntries()
{
    QList<QNetworkAddressEntry> entries;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& networkInterface : interfaces)
        entries.append(networkInterface.addressEntries());
    return entries;
}
