/*
 * Checks both ways a destination can deliver a line: a plain function called inside write, and a
 * receiver object's slot reached through the event loop. The function case records into the
 * file-level list received, which init empties before each test and data row, so its counts start
 * from zero. The slot case keeps its lines in its own Receiver.
 */
#include <QSignalSpy>
#include <QtTest>

#include "ToolLog/DestinationFactory.h"

using namespace ToolLogging;

namespace
{

QList<QPair<QString, LogLevel>> received;

void receive(const QString& message, LogLevel level)
{
    received.append({message, level});
}

}  // namespace

class Receiver : public QObject
{
    Q_OBJECT
public slots:
    void onLogMessage(const QString& message, int level) { lines.append({message, level}); }

public:
    QList<QPair<QString, int>> lines;
};

class FunctorDestinationTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { received.clear(); }

    void callsFunctionAndEmitsAboveTrace_data();
    void callsFunctionAndEmitsAboveTrace();
    void deliversToReceiverQueued();
};

void FunctorDestinationTest::callsFunctionAndEmitsAboveTrace_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("emits");
    QTest::newRow("trace") << 0 << false;
    QTest::newRow("debug") << 1 << true;
    QTest::newRow("info") << 2 << true;
    QTest::newRow("fatal") << 5 << true;
}

void FunctorDestinationTest::callsFunctionAndEmitsAboveTrace()
{
    QFETCH(int, level);
    QFETCH(bool, emits);

    FunctorDestination destination(&receive);
    // The spy has to exist before write, since it records only signals emitted after its
    // construction.
    QSignalSpy spy(&destination, &FunctorDestination::logMessageReady);
    destination.write(QStringLiteral("line"), static_cast<LogLevel>(level));

    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().first, QStringLiteral("line"));
    QCOMPARE(static_cast<int>(received.first().second), level);
    QCOMPARE(spy.size(), emits ? 1 : 0);
    if (emits)
        QCOMPARE(spy.first(), (QVariantList{QStringLiteral("line"), level}));
}

void FunctorDestinationTest::deliversToReceiverQueued()
{
    Receiver receiver;
    DestinationPtr destination =
        createFunctorDestination(&receiver, SLOT(onLogMessage(QString, int)));

    destination->write(QStringLiteral("hidden"), LogLevel::Trace);
    destination->write(QStringLiteral("shown"), LogLevel::Warn);
    QVERIFY(destination->isUsable());
    // Nothing has arrived although write has returned: delivery is queued, and the event
    // processing inside QTRY_COMPARE brings the line in. The final count of one also shows that
    // the Trace line was dropped.
    QVERIFY(receiver.lines.isEmpty());

    QTRY_COMPARE(receiver.lines.size(), 1);
    QCOMPARE(receiver.lines.first(), qMakePair(QStringLiteral("shown"), 3));
}

QTEST_GUILESS_MAIN(FunctorDestinationTest)
#include "tst_functordestination.moc"
