#pragma once

#include <QList>
#include <QNetworkAddressEntry>
#include <QString>

// "address/prefix" for every IPv4 entry other than 127.0.0.1 with a known
// prefix length, comma-separated, in the order given: the scan ranges the
// main window offers at start.
QString formatAddressRanges(const QList<QNetworkAddressEntry>& entries);

// The address entries of all network interfaces of this computer, in the
// order the platform lists them.
QList<QNetworkAddressEntry> localAddressEntries();
