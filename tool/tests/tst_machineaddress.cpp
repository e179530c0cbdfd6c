/*
 * Feeds one line of text at a time to machineAddress() and compares the dotted address that comes
 * back. QtTest runs readsLine() once for each row of readsLine_data(), and an empty expected
 * string marks a line that yields no address.
 */
#include <QtTest>

#include "MachineAddress.h"

class MachineAddressTest : public QObject
{
    Q_OBJECT

private slots:
    void readsLine_data();
    void readsLine();
};

void MachineAddressTest::readsLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");

    QTest::newRow("dotted") << "192.168.1.20" << "192.168.1.20";
    QTest::newRow("leading blank") << " 10.0.0.6" << "10.0.0.6";
    QTest::newRow("trailing blank") << "10.0.0.7 " << "10.0.0.7";
    QTest::newRow("tabs and carriage return") << "\t10.0.0.8\t\r" << "10.0.0.8";
    // With fewer than four parts, the last number fills the bytes that are left: the 3 of 1.2.3
    // covers two bytes and becomes 0.3.
    QTest::newRow("three parts") << "1.2.3" << "1.2.0.3";
    QTest::newRow("two parts") << "10.1" << "10.0.0.1";
    // 167772161 is 10 * 16777216 + 1, which spreads over four bytes as 10.0.0.1.
    QTest::newRow("one number") << "167772161" << "10.0.0.1";
    QTest::newRow("hexadecimal") << "0x0a000001" << "10.0.0.1";
    // Read as the C library reads it, so the tab shows the octal parts decoded.
    QTest::newRow("leading zeros") << "010.000.000.001" << "8.0.0.1";
    QTest::newRow("part too large") << "10.0.0.256" << "";
    QTest::newRow("host name") << "host.local" << "";
    QTest::newRow("IPv6") << "::1" << "";
    QTest::newRow("IPv4-mapped IPv6") << "::ffff:10.0.0.1" << "";
    QTest::newRow("only blanks") << "   " << "";
    QTest::newRow("options for the SSH client") << "-P 2222 10.0.0.1" << "";
}

void MachineAddressTest::readsLine()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);

    QCOMPARE(machineAddress(line), expected);
}

QTEST_GUILESS_MAIN(MachineAddressTest)
#include "tst_machineaddress.moc"
