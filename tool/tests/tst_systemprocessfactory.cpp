#include <QDir>
#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <vector>

#include "OpenFileLimit.h"
#include "SystemProcessFactory.h"

#include <signal.h>
#include <sys/resource.h>

namespace
{

constexpr int kChildTimeoutMs = 10000;
// Set when this test program runs as the stand-in tool of childEndsWithTheTool.
const char kHoldChildVariable[] = "TVX_TEST_HOLD_CHILD";

// Gone, or a zombie that only waits for whoever adopted it.
bool ended(qint64 processId)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray fields = stat.readAll();
    return fields.mid(fields.lastIndexOf(')') + 2, 1) == "Z";
}

// The stand-in tool: starts a long sleep as the tool starts PuTTY's tools,
// says the sleep's process id and waits to be killed.
int holdChild(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    SystemProcessFactory factory;
    std::unique_ptr<QProcess> child(factory.create());
    factory.start(*child, QStringLiteral("sleep"), {QStringLiteral("120")});
    if (!child->waitForStarted(kChildTimeoutMs))
        return 1;
    std::printf("%lld\n", static_cast<long long>(child->processId()));
    std::fflush(stdout);
    return application.exec();
}

}  // namespace

class SystemProcessFactoryTest : public QObject
{
    Q_OBJECT

private slots:
    void childHasASessionOfItsOwnAndNoTerminal();
    void childEndsWithTheTool();
    void raisesTheOpenFileLimitToTheHardLimit();
    void startsOneChildPerTurnOfTheEventLoop();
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

// A tool killed outright (a signal, the display gone) gets no chance to end
// its children: they have to end by themselves.
void SystemProcessFactoryTest::childEndsWithTheTool()
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kHoldChildVariable), QStringLiteral("1"));
    tool.setProcessEnvironment(environment);
    tool.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(tool.waitForReadyRead(kChildTimeoutMs));
    const qint64 childId = tool.readLine().trimmed().toLongLong();
    QVERIFY(childId > 0);
    QVERIFY(!ended(childId));

    ::kill(static_cast<pid_t>(tool.processId()), SIGKILL);
    QVERIFY(tool.waitForFinished(kChildTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(ended(childId), kChildTimeoutMs);
}

void SystemProcessFactoryTest::raisesTheOpenFileLimitToTheHardLimit()
{
    rlimit files{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max < 512)
        QSKIP("The hard open-file limit is too low to lower the soft one below it.");
    const rlim_t lowered = 256;
    files.rlim_cur = lowered;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &files), 0);

    const OpenFileLimit limit = raiseOpenFileLimit();
    QCOMPARE(limit.before, static_cast<long long>(lowered));
    QCOMPARE(limit.after, static_cast<long long>(files.rlim_max));
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &files), 0);
    QCOMPARE(files.rlim_cur, files.rlim_max);
    // Already at the hard limit: nothing to raise.
    QCOMPARE(raiseOpenFileLimit().before, limit.after);
}

void SystemProcessFactoryTest::startsOneChildPerTurnOfTheEventLoop()
{
    SystemProcessFactory factory;
    std::vector<std::unique_ptr<QProcess>> children;
    int finished = 0;
    for (int i = 0; i < 4; ++i)
    {
        children.emplace_back(factory.create());
        connect(children.back().get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
                [&finished](int exitCode, QProcess::ExitStatus status)
                { finished += exitCode == 0 && status == QProcess::NormalExit ? 1 : 0; });
        factory.start(*children.back(), QStringLiteral("true"), {});
    }
    // The first at once, the others later, one at a time.
    QVERIFY(children.at(0)->state() != QProcess::NotRunning);
    for (size_t i = 1; i < children.size(); ++i)
        QCOMPARE(children.at(i)->state(), QProcess::NotRunning);
    // One deleted while it waits is not started, and holds up nobody.
    children.at(2).reset();
    QTRY_COMPARE_WITH_TIMEOUT(finished, 3, kChildTimeoutMs);
}

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsSet(kHoldChildVariable))
        return holdChild(argc, argv);
    QCoreApplication application(argc, argv);
    SystemProcessFactoryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_systemprocessfactory.moc"
