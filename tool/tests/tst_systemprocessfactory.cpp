#include <QDir>
#include <QProcess>
#include <QtTest>

#include <memory>

#include "SystemProcessFactory.h"

namespace
{

constexpr int kChildTimeoutMs = 10000;

}  // namespace

class SystemProcessFactoryTest : public QObject
{
    Q_OBJECT

private slots:
    void childHasASessionOfItsOwnAndNoTerminal();
};

// PuTTY's tools ask on a controlling terminal when they find one and then
// ignore the answers written to their input; a test run from a terminal
// would show it, one without a terminal would not.
void SystemProcessFactoryTest::childHasASessionOfItsOwnAndNoTerminal()
{
    SystemProcessFactory factory;
    std::unique_ptr<QProcess> child(factory.create());
    factory.start(*child, QStringLiteral("sh"),
                  {QStringLiteral("-c"), QStringLiteral("cat /proc/self/stat; pwd")});
    QVERIFY(child->waitForStarted(kChildTimeoutMs));
    const qint64 childId = child->processId();
    QVERIFY(child->waitForFinished(kChildTimeoutMs));
    const QStringList lines = QString::fromLatin1(child->readAllStandardOutput()).split(QLatin1Char('\n'));
    QVERIFY(lines.size() >= 2);

    // After the command name in parentheses: state, parent, group, session, terminal.
    const QString& stat = lines.at(0);
    const QStringList fields = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
    QVERIFY2(fields.size() > 4, qPrintable(stat));
    QCOMPARE(fields.at(3).toLongLong(), childId);
    QCOMPARE(fields.at(4), QStringLiteral("0"));
    QCOMPARE(lines.at(1), QDir::currentPath());
}

QTEST_MAIN(SystemProcessFactoryTest)
#include "tst_systemprocessfactory.moc"
