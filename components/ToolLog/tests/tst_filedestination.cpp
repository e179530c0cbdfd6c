/*
 * Exercises file destinations, built through the factory, on real files in a temporary directory.
 * A typical test plants a log and perhaps some backups, writes through the destination and
 * compares the whole directory with a map of names to contents, so a stray or missing file fails
 * as surely as wrong text. The cases cover truncation, the size limit, the shifting of backups and
 * a path that cannot be opened.
 */
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include "StandardErrorCapture.h"
#include "ToolLog/DestinationFactory.h"

using namespace ToolLogging;

using FileContents = QMap<QString, QByteArray>;

class FileDestinationTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void truncatesWithoutRotation();
    void rotatesPastMaximum_data();
    void rotatesPastMaximum();
    void shiftsBackups_data();
    void shiftsBackups();
    void losesLinesWhenFileCannotOpen_data();
    void losesLinesWhenFileCannotOpen();

private:
    QString logPath() const { return m_dir->filePath(QStringLiteral("debug.log")); }
    void writeFile(const QString& name, const QByteArray& contents) const;
    FileContents directoryContents() const;

    std::unique_ptr<QTemporaryDir> m_dir;
};

void FileDestinationTest::init()
{
    // Qt Test calls init() before each test function and each data row. Replacing the pointer
    // deletes the previous directory, so no row sees another's files.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void FileDestinationTest::writeFile(const QString& name, const QByteArray& contents) const
{
    // Opened without text mode, so the planted bytes, and with them the sizes the tests count on,
    // are exact.
    QFile file(m_dir->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), contents.size());
}

FileContents FileDestinationTest::directoryContents() const
{
    FileContents contents;
    const QDir dir(m_dir->path());
    for (const QString& name : dir.entryList(QDir::Files))
    {
        // A file that cannot be read is left out and so shows up in the comparison as missing.
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            contents.insert(name, file.readAll());
    }
    return contents;
}

void FileDestinationTest::truncatesWithoutRotation()
{
    writeFile(QStringLiteral("debug.log"), "an earlier run\n");

    // Rotation is off, so the maximum of 1 byte and the 5 backups have no effect.
    DestinationPtr destination = createFileDestination(logPath(), false, 1, 5);
    QVERIFY(destination->isUsable());
    // Nothing has been written yet, so opening alone must have emptied the file.
    QCOMPARE(QFileInfo(logPath()).size(), 0);

    // Each line has 34 bytes, far past the maximum of 1, yet all three must stay in one file.
    for (int i = 0; i < 3; ++i)
        destination->write(QStringLiteral("a line that would pass any maximum"), LogLevel::Info);
    QCOMPARE(directoryContents(),
             (FileContents{{QStringLiteral("debug.log"),
                            QByteArray("a line that would pass any maximum\n").repeated(3)}}));
}

void FileDestinationTest::rotatesPastMaximum_data()
{
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("rotates");

    // Maximum 30 bytes. The file's size counts when it is attached; a message
    // counts its UTF-8 bytes without the line break.
    const QByteArray twenty(20, 'x');
    // 20 + 10 = 30, and only a size above the maximum rotates.
    QTest::newRow("exactly at the maximum") << twenty << QStringLiteral("0123456789") << false;
    // 21 + 10 = 31, one more than allowed.
    QTest::newRow("one byte past") << twenty + 'x' << QStringLiteral("0123456789") << true;
    // Five characters of two bytes each: 20 + 10 = 30.
    QTest::newRow("multi-byte exactly at") << twenty << QStringLiteral("äöüßé") << false;
    // 20 + 11 = 31 bytes rotates; counting characters would give 26 and miss it.
    QTest::newRow("multi-byte one past") << twenty << QStringLiteral("äöüßé!") << true;
    // Qt writes a lone surrogate as a single '?'.
    QTest::newRow("lone surrogate exactly at")
        << twenty << QStringLiteral("012345678") + QChar(0xDC00) << false;
}

void FileDestinationTest::rotatesPastMaximum()
{
    QFETCH(QByteArray, existing);
    QFETCH(QString, message);
    QFETCH(bool, rotates);

    writeFile(QStringLiteral("debug.log"), existing);
    DestinationPtr destination = createFileDestination(logPath(), true, 30, 5);
    // The message is counted before it is written, so the line that passes the maximum is the
    // first in the new file and the backup holds only the earlier content.
    destination->write(message, LogLevel::Info);

    const QByteArray line = message.toUtf8() + '\n';
    const FileContents expected =
        rotates ? FileContents{{QStringLiteral("debug.log"), line},
                               {QStringLiteral("debug.log.1"), existing}}
                : FileContents{{QStringLiteral("debug.log"), existing + line}};
    QCOMPARE(directoryContents(), expected);
}

void FileDestinationTest::shiftsBackups_data()
{
    QTest::addColumn<int>("backupCount");
    QTest::addColumn<QList<int>>("present");
    QTest::addColumn<FileContents>("expected");

    const auto backup = [](int n) { return QStringLiteral("debug.log.%1").arg(n); };
    // Each backup's content names its original number, "b3" for debug.log.3, so the expected maps
    // show which file moved where.
    const auto content = [](int n) { return QByteArray("b") + QByteArray::number(n); };
    const QString log = QStringLiteral("debug.log");

    // Backups 4 to 1 each move up by one, highest first. The old b5 is replaced by b4 and is lost.
    QTest::newRow("all five present")
        << 5 << QList<int>{1, 2, 3, 4, 5}
        << FileContents{{log, "new\n"},          {backup(1), "old"},      {backup(2), content(1)},
                        {backup(3), content(2)}, {backup(4), content(3)}, {backup(5), content(4)}};
    // The run ends at the missing 2, so only backup 1 moves, and 3 keeps its content.
    QTest::newRow("one and three present") << 5 << QList<int>{1, 3}
                                           << FileContents{{log, "new\n"},
                                                           {backup(1), "old"},
                                                           {backup(2), content(1)},
                                                           {backup(3), content(3)}};
    QTest::newRow("no backups yet")
        << 5 << QList<int>{} << FileContents{{log, "new\n"}, {backup(1), "old"}};
    // With one backup kept nothing shifts: the old log replaces backup 1, and 2 lies beyond the
    // count and stays.
    QTest::newRow("one kept") << 1 << QList<int>{1, 2}
                              << FileContents{
                                     {log, "new\n"}, {backup(1), "old"}, {backup(2), content(2)}};
    // With no backups kept the old log is deleted, and an existing backup 1 is left alone.
    QTest::newRow("none kept") << 0 << QList<int>{1}
                               << FileContents{{log, "new\n"}, {backup(1), content(1)}};

    // The count of 12 is capped at 10, so b1 to b9 end up in backups 2 to 10, b10 is lost and 11
    // is never touched.
    FileContents tenKept{{log, "new\n"}, {backup(1), "old"}, {backup(11), content(11)}};
    for (int n = 2; n <= 10; ++n)
        tenKept.insert(backup(n), content(n - 1));
    QTest::newRow("twelve acts as ten")
        << 12 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11} << tenKept;
}

void FileDestinationTest::shiftsBackups()
{
    QFETCH(int, backupCount);
    QFETCH(QList<int>, present);
    QFETCH(FileContents, expected);

    writeFile(QStringLiteral("debug.log"), "old");
    for (int n : present)
        writeFile(QStringLiteral("debug.log.%1").arg(n), QByteArray("b") + QByteArray::number(n));

    // The planted "old" has 3 bytes, already over the maximum of 2, so the first write is certain
    // to rotate.
    DestinationPtr destination = createFileDestination(logPath(), true, 2, backupCount);
    destination->write(QStringLiteral("new"), LogLevel::Info);

    QCOMPARE(directoryContents(), expected);
    // Still usable means that the log was reopened after the rotation.
    QVERIFY(destination->isUsable());
}

void FileDestinationTest::losesLinesWhenFileCannotOpen_data()
{
    QTest::addColumn<qint64>("maximumSize");
    QTest::addColumn<bool>("rotates");

    // Two lines of 19 bytes count 38 in all, so no rotation is tried and the lines vanish
    // silently.
    QTest::newRow("below the maximum") << qint64(1000) << false;
    // Every line passes the maximum, so each one tries to rotate and reopen.
    QTest::newRow("past the maximum") << qint64(10) << true;
}

void FileDestinationTest::losesLinesWhenFileCannotOpen()
{
    QFETCH(qint64, maximumSize);
    QFETCH(bool, rotates);

    // The folder "missing" is never created, and QFile does not create parent folders, so every
    // open fails.
    const QString path = m_dir->filePath(QStringLiteral("missing/debug.log"));
    DestinationPtr destination;
    const QByteArray complaint = captureStandardError(
        [&] { destination = createFileDestination(path, true, maximumSize, 1); });
    QCOMPARE(complaint, "ToolLog: could not open log file " + path.toLocal8Bit());
    QVERIFY(!destination->isUsable());

    // Only the component speaks: no warning of Qt's about a file that is not open.
    static QStringList qtMessages;
    // The message handler has to be a plain function, so its lambda captures nothing and the list
    // is static; it must be emptied for each data row.
    qtMessages.clear();
    const QtMessageHandler testHandler = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message)
        { qtMessages.append(message); });
    const QByteArray failures = captureStandardError(
        [&]
        {
            for (int i = 0; i < 2; ++i)
                destination->write(QStringLiteral("more than ten bytes"), LogLevel::Error);
        });
    // Restored before the comparisons, because a failing one returns from the test at once and
    // would leave the handler installed.
    qInstallMessageHandler(testHandler);

    QCOMPARE(qtMessages, QStringList());
    const QByteArray name = path.toLocal8Bit();
    // Per line, renaming the absent log fails first and reopening it second. The messages end
    // without a line break, so they run together.
    const QByteArray complaintPerLine =
        rotates ? "ToolLog: could not rename log " + name + " to " + name +
                      ".1ToolLog: could not reopen log file " + name
                : QByteArray();
    QCOMPARE(failures, complaintPerLine.repeated(2));
    QVERIFY(!QFile::exists(path));
    QVERIFY(directoryContents().isEmpty());
}

QTEST_GUILESS_MAIN(FileDestinationTest)
#include "tst_filedestination.moc"
