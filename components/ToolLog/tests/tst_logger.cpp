/*
 * Drives the process-wide Logger through formatLine, the TOOLLOG macro, LogStatement objects and
 * direct writes, and inspects what reaches a function destination. That destination is registered
 * once, before the first test, and appends to two file-level lists that init clears. The Logger's
 * level is shared state as well, so init puts it back to Trace before every test and data row.
 * Tests that look at message text cut off the first 30 characters, which hold the level and the
 * time stamp.
 */
#include <QDateTime>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <QtTest>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "ToolLog/LogStatement.h"
#include "ToolLog/Logger.h"

using namespace ToolLogging;

namespace
{

// Deliberately unsynchronised: the Logger's lock is what keeps it whole.
QStringList capturedLines;
// Runs parallel to capturedLines: entry i is the level that came with line i, so both lists are
// filled and cleared together.
QList<LogLevel> capturedLevels;

void capture(const QString& message, LogLevel level)
{
    capturedLines.append(message);
    capturedLevels.append(level);
}

int evaluations = 0;

// Has a visible side effect, so a test can tell whether a statement's operands were evaluated at
// all.
QString countedItem()
{
    ++evaluations;
    return QStringLiteral("item");
}

// Completes a statement of its own while the caller's statement is still collecting items.
QString itemThatLogs()
{
    TOOLLOG(LogLevel::Info) << "inner";
    return QStringLiteral("outer item");
}

}  // namespace

class LoggerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The initial level can only be checked here, because initTestCase runs before the first
        // init, which sets Trace.
        QCOMPARE(Logger::instance().level(), LogLevel::Info);
        Logger::instance().addDestination(createFunctorDestination(&capture));
    }

    void init()
    {
        Logger::instance().setLevel(LogLevel::Trace);
        capturedLines.clear();
        capturedLevels.clear();
    }

    void formatsLine_data();
    void formatsLine();
    void stampsLocalTime();
    void collectsItemsLikeQDebug();
    void writesCommonItemsAsQDebugDoes();
    void skipsStatementBelowThreshold();
    void startsEveryStatementAfresh();
    void writesUnfilteredToDestinations();
    void keepsLinesWholeAcrossThreads();
};

void LoggerTest::formatsLine_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("trace") << 0 << "TRACE ";
    QTest::newRow("debug") << 1 << "DEBUG ";
    QTest::newRow("info") << 2 << "INFO  ";
    QTest::newRow("warn") << 3 << "WARN  ";
    QTest::newRow("error") << 4 << "ERROR ";
    QTest::newRow("fatal") << 5 << "FATAL ";
    // Off has no name text, so only the separating space is left. The real levels are padded to
    // five characters, which gives them a prefix of six.
    QTest::newRow("off") << 6 << " ";
#ifdef QT_NO_DEBUG
    // Out of range asserts in a debug build and is written as Info otherwise.
    QTest::newRow("beyond off") << 7 << "INFO  ";
#endif
}

void LoggerTest::formatsLine()
{
    QFETCH(int, level);
    QFETCH(QString, prefix);

    const QString line = formatLine(static_cast<LogLevel>(level), QStringLiteral("the message"));

    // The anchored pattern has to match the whole line, so extra text before the level or after
    // the message fails the test too.
    const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(prefix) +
        QStringLiteral(
            R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} the message)")));
    QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
}

void LoggerTest::stampsLocalTime()
{
    // The stamp is cut to whole milliseconds, so the window is widened by one on either side.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    const QString line = formatLine(LogLevel::Debug, QString());
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);

    // The stamp starts after the six characters of "DEBUG " and is 23 long: 10 for the date, 1 for
    // the T and 12 for the time. Parsed without a zone it counts as local time, so a stamp in UTC
    // would fall outside the window wherever local time differs from it.
    const QDateTime stamp =
        QDateTime::fromString(line.mid(6, 23), QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
    QVERIFY2(stamp.isValid(), qPrintable(line));
    QVERIFY(before <= stamp && stamp <= after);
}

void LoggerTest::collectsItemsLikeQDebug()
{
    TOOLLOG(LogLevel::Debug) << "MainCtrl::scanNetwork" << QStringLiteral("10.0.0.0/24 \"x\"")
                             << 42;

    QCOMPARE(capturedLines.size(), 1);
    QCOMPARE(capturedLevels.first(), LogLevel::Debug);
    QVERIFY2(capturedLines.first().startsWith(QStringLiteral("DEBUG ")),
             qPrintable(capturedLines.first()));
    // Position 30 is 6 for the level, 23 for the stamp and 1 for the space. As with QDebug, C
    // strings stay bare, a QString is quoted and escaped, and every item is followed by a space,
    // the last one included.
    QCOMPARE(capturedLines.first().mid(30),
             QStringLiteral("MainCtrl::scanNetwork \"10.0.0.0/24 \\\"x\\\"\" 42 "));
}

// Numbers, C strings and strings are appended without the debug stream while
// its format is the default; the text must be the stream's own, also next to
// items that the stream writes and after one that changes its format.
void LoggerTest::writesCommonItemsAsQDebugDoes()
{
    const char* const noText = nullptr;
    // Each case sends the same items to a LogStatement and to a real QDebug, so the expected text
    // comes from Qt itself and not from literals that would have to follow its quoting rules.
    const std::vector<std::function<void(LogStatement&, QDebug&)>> cases = {
        [](LogStatement& log, QDebug& debug) {
            // The smallest int comes from numeric_limits because 2147483648 does not fit an int,
            // so its negated literal would have a wider type and select another overload.
            log << 0 << -7 << 2147483647 << std::numeric_limits<int>::min();
            debug << 0 << -7 << 2147483647 << std::numeric_limits<int>::min();
        },
        [&](LogStatement& log, QDebug& debug) {
            log << "ascii" << "" << "gr\xC3\xBC\xC3\x9F" << noText << "tab\tand \"quote\"";
            debug << "ascii" << "" << "gr\xC3\xBC\xC3\x9F" << noText << "tab\tand \"quote\"";
        },
        [](LogStatement& log, QDebug& debug) {
            const QString texts[] = {QStringLiteral("10.0.0.0/24"), QString(), QStringLiteral("say \"hi\""),
                                     QStringLiteral("C:\\dir"), QStringLiteral("line\nbreak"),
                                     QString::fromUtf8("caf\xC3\xA9"), QString::fromUtf8("\xF0\x9F\x98\x80"),
                                     QStringLiteral("~ end")};
            for (const QString& text : texts)
            {
                log << text;
                debug << text;
            }
        },
        [](LogStatement& log, QDebug& debug) {
            log << 1.5 << 3 << QByteArray("bytes") << "c" << QStringLiteral("s");
            debug << 1.5 << 3 << QByteArray("bytes") << "c" << QStringLiteral("s");
        },
        [](LogStatement& log, QDebug& debug) {
            // The base has to hold across items and then be restored: 10 is written as 10, the
            // first 255 as ff and the last as 255.
            log << 10 << Qt::hex << 255 << "x" << Qt::dec << 255;
            debug << 10 << Qt::hex << 255 << "x" << Qt::dec << 255;
        },
    };
    for (size_t index = 0; index < cases.size(); ++index)
    {
        QString expected;
        capturedLines.clear();
        {
            // Both objects live in this inner scope, so the statement has ended and its line has
            // been captured before the comparison below.
            QDebug debug(&expected);
            LogStatement statement(LogLevel::Info);
            cases[index](statement, debug);
        }
        QCOMPARE(capturedLines.size(), 1);
        QVERIFY2(capturedLines.first().mid(30) == expected,
                 qPrintable(QStringLiteral("case %1: %2 instead of %3")
                                .arg(index)
                                .arg(capturedLines.first().mid(30), expected)));
    }
}

void LoggerTest::skipsStatementBelowThreshold()
{
    Logger::instance().setLevel(LogLevel::Debug);
    evaluations = 0;

    // The count of zero shows that a statement below the threshold does not even evaluate its
    // operands. The threshold itself is inclusive: with Debug set, the Debug statement below is
    // written.
    TOOLLOG(LogLevel::Trace) << countedItem();
    QCOMPARE(evaluations, 0);
    QVERIFY(capturedLines.isEmpty());

    TOOLLOG(LogLevel::Debug) << countedItem();
    TOOLLOG(LogLevel::Error) << countedItem();
    QCOMPARE(evaluations, 2);
    QCOMPARE(capturedLevels, (QList<LogLevel>{LogLevel::Debug, LogLevel::Error}));
}

void LoggerTest::startsEveryStatementAfresh()
{
    // The inner statement finishes while the outer one is still waiting for its operand, so its
    // line comes first and must not mix with the outer items.
    TOOLLOG(LogLevel::Info) << "outer" << itemThatLogs();
    // Leaves a hexadecimal format behind on purpose: the next statement must write 255 again, not
    // ff.
    TOOLLOG(LogLevel::Info) << Qt::hex << 255;
    TOOLLOG(LogLevel::Info) << 255 << QStringLiteral("quoted");

    QStringList messages;
    for (const QString& line : qAsConst(capturedLines))
        messages.append(line.mid(30));
    QCOMPARE(messages,
             (QStringList{QStringLiteral("inner "), QStringLiteral("outer \"outer item\" "),
                          QStringLiteral("ff "), QStringLiteral("255 \"quoted\" ")}));
}

void LoggerTest::writesUnfilteredToDestinations()
{
    // The highest real level is set and the lowest one written: write applies no threshold and
    // adds no prefix, so the text arrives exactly as given.
    Logger::instance().setLevel(LogLevel::Fatal);
    Logger::instance().write(QStringLiteral("raw line"), LogLevel::Trace);
    QCOMPARE(capturedLines, QStringList{QStringLiteral("raw line")});
}

void LoggerTest::keepsLinesWholeAcrossThreads()
{
    constexpr int kThreads = 8;
    constexpr int kLinesPerThread = 2000;

    // Half the threads write finished lines, half build them through statements,
    // each of which collects its items in its own thread's buffer.
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(QThread::create(
            [t]
            {
                for (int i = 0; i < kLinesPerThread; ++i)
                {
                    if (t % 2 == 0)
                        Logger::instance().write(QStringLiteral("thread %1 line %2").arg(t).arg(i),
                                                 LogLevel::Info);
                    else
                        TOOLLOG(LogLevel::Info) << "thread" << t << "line" << i;
                }
            }));
    }
    for (auto& thread : threads)
        thread->start();
    // All threads must have ended before the lists are read below, since that reading takes no
    // lock.
    for (auto& thread : threads)
        QVERIFY(thread->wait(60000));

    QCOMPARE(capturedLines.size(), kThreads * kLinesPerThread);
    // Each thread's lines arrive complete and in its own order.
    QVector<int> nextLine(kThreads, 0);
    // One pattern covers both kinds of line: written ones have no prefix, while those from
    // statements carry "INFO  ", the 23-character stamp and a trailing space.
    const QRegularExpression shape(
        QStringLiteral(R"(^(?:INFO  \S{23} )?thread (\d+) line (\d+) ?$)"));
    for (const QString& line : qAsConst(capturedLines))
    {
        const QRegularExpressionMatch match = shape.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const int t = match.captured(1).toInt();
        // Each thread's numbers must run 0, 1, 2 and so on without a gap. Together with the total
        // of 16000 checked above, this rules out lost and repeated lines.
        QCOMPARE(match.captured(2).toInt(), nextLine[t]++);
    }
}

QTEST_GUILESS_MAIN(LoggerTest)
#include "tst_logger.moc"
