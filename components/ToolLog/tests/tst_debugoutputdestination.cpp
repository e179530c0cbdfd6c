/*
 * Checks that lines written to the debug output destination reach standard error in order, each
 * with its own line break, on systems where that is where they go.
 */
#include <QtTest>

#include "StandardErrorCapture.h"
#include "ToolLog/DestinationFactory.h"

using namespace ToolLogging;

class DebugOutputDestinationTest : public QObject
{
    Q_OBJECT

private slots:
    void writesEachLineToStandardError();
};

void DebugOutputDestinationTest::writesEachLineToStandardError()
{
#ifdef Q_OS_WIN
    // QSKIP returns from the test, so nothing below it runs on Windows.
    QSKIP("On Windows the lines go to the debugger output, which a test cannot read back.");
#endif
    DestinationPtr destination = createDebugOutputDestination();
    QVERIFY(destination->isUsable());

    const QByteArray written = captureStandardError(
        [&]
        {
            destination->write(QStringLiteral("DEBUG first"), LogLevel::Debug);
            // The umlauts show that the text goes out as UTF-8, and the Trace level that no line
            // is filtered out.
            destination->write(QStringLiteral("TRACE zweite Zeile äö"), LogLevel::Trace);
        });
    QCOMPARE(written, QStringLiteral("DEBUG first\nTRACE zweite Zeile äö\n").toUtf8());
}

QTEST_GUILESS_MAIN(DebugOutputDestinationTest)
#include "tst_debugoutputdestination.moc"
