/*
 * Checks how formatAddressRanges() turns address entries into a comma-separated list of ranges,
 * first with made-up entries and then with those localAddressEntries() reads from the computer
 * running the test.
 */
#include <QtTest>

#include "NetworkRanges.h"

class NetworkRangesTest : public QObject
{
    Q_OBJECT

private slots:
    void formatsRanges_data();
    void formatsRanges();
    void readsThisComputer();
};

void NetworkRangesTest::formatsRanges_data()
{
    // Entries as "address/prefix"; an entry without a prefix has no known one.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("expected");

    QTest::newRow("two adapters") << QStringList{"192.168.1.17/24", "10.0.0.5/8"}
                                  << "192.168.1.17/24,10.0.0.5/8";
    QTest::newRow("only loopback") << QStringList{"127.0.0.1/8", "::1/128"} << "";
    QTest::newRow("no entries") << QStringList{} << "";
    // The entries on either side of the IPv4 one are dropped without leaving a stray comma.
    QTest::newRow("IPv6 skipped") << QStringList{"fe80::1/64", "172.16.0.2/16", "2001:db8::5/64"}
                                  << "172.16.0.2/16";
    QTest::newRow("unknown prefix skipped")
        << QStringList{"10.1.2.3", "10.1.2.4/30"} << "10.1.2.4/30";
    QTest::newRow("other loopback address kept") << QStringList{"127.0.0.2/8"} << "127.0.0.2/8";
}

void NetworkRangesTest::formatsRanges()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, expected);

    QList<QNetworkAddressEntry> addressEntries;
    for (const QString& text : entries)
    {
        QNetworkAddressEntry entry;
        entry.setIp(QHostAddress(text.section(QLatin1Char('/'), 0, 0)));
        // An entry whose prefix length is never set reports -1, Qt's value for an unknown one.
        // Setting 0 instead would be a valid prefix and test something else.
        if (text.contains(QLatin1Char('/')))
            entry.setPrefixLength(text.section(QLatin1Char('/'), 1).toInt());
        addressEntries.append(entry);
    }
    QCOMPARE(formatAddressRanges(addressEntries), expected);
}

void NetworkRangesTest::readsThisComputer()
{
    // Every computer has a loopback interface, and it never becomes a range.
    const QList<QNetworkAddressEntry> entries = localAddressEntries();
    // Makes sure the real list contains a loopback entry, so the next check has something to
    // filter out.
    QVERIFY(std::any_of(entries.begin(), entries.end(),
                        [](const QNetworkAddressEntry& entry) { return entry.ip().isLoopback(); }));
    QVERIFY(!formatAddressRanges(entries).contains(QStringLiteral("127.0.0.1/")));
}

QTEST_GUILESS_MAIN(NetworkRangesTest)
#include "tst_networkranges.moc"
