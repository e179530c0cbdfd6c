/*
 * Checks how host keys met for the first time are accepted, written to a file and held to
 * afterwards. HostKeyPrompt is fed a connection's text piece by piece and gives back the bytes to
 * answer with, while HostKeyStore keeps one fingerprint per address and turns it into command-line
 * arguments. Both are tested without a PuTTY process, on texts built here. Every test starts with
 * a path at which nothing exists yet, and opening another store on that path shows what really
 * reached the file.
 */
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

#include "device/HostKeyPrompt.h"
#include "device/HostKeyStore.h"

namespace
{

const QString kAddress = QStringLiteral("10.0.0.5");

// A well-formed fingerprint of its own for every seed text.
QString fingerprintOf(const QString& seed)
{
    // The 32 hash bytes give 44 base64 characters, the last one "="; without it 43 are left, 50
    // with the prefix. Equal seeds give equal fingerprints, so a writer and a later check can each
    // work them out.
    const QByteArray hash = QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(hash.toBase64(QByteArray::OmitTrailingEquals));
}

const QString kKey = fingerprintOf(QStringLiteral("first"));
const QString kOtherKey = fingerprintOf(QStringLiteral("second"));

// PuTTY 0.78's question about a key it has not met, as plink writes it.
QString question(const QString& fingerprint)
{
    return QStringLiteral(
               "The host key is not cached for this server:\n"
               "  10.0.0.5 (port 22)\n"
               "You have no guarantee that the server is the computer you\n"
               "think it is.\n"
               "The server's ssh-ed25519 key fingerprint is:\n"
               "  ssh-ed25519 255 %1\n"
               "If you trust this host, enter \"y\" to add the key to Plink's\n"
               "cache and carry on connecting.\n"
               "If you want to carry on connecting just once, without adding\n"
               "the key to the cache, enter \"n\".\n"
               "If you do not trust this host, press Return to abandon the\n"
               "connection.\n"
               "Store key in cache? (y/n, Return cancels connection, i for more info) ")
        .arg(fingerprint);
}

}  // namespace

class HostKeyStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void answersPuttysQuestion_data();
    void answersPuttysQuestion();
    void refusesAKeyOtherThanTheStoredOne();
    void keepsTheFirstKeyOfEachDevice();
    void storesOnlyFingerprints_data();
    void storesOnlyFingerprints();
    void skipsLinesItCannotRead();
    void keepsEveryKeyWhenManyStoreAtOnce();

private:
    std::unique_ptr<QTemporaryDir> m_directory;
    QString m_path;
};

// Runs before each test function and each data row; replacing the pointer also removes the
// directory of the run before.
void HostKeyStoreTest::init()
{
    m_directory = std::make_unique<QTemporaryDir>();
    QVERIFY(m_directory->isValid());
    // A directory the store has to make.
    m_path = m_directory->filePath(QStringLiteral("tool/hostkeys"));
}

void HostKeyStoreTest::answersPuttysQuestion_data()
{
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QByteArray>("lastAnswer");
    QTest::addColumn<QString>("stored");

    const QString whole = question(kKey);
    const int fingerprintAt = whole.indexOf(kKey);
    QTest::newRow("in one write") << QStringList{whole} << QByteArray("y\n") << kKey;
    // The first piece ends after 10 of the fingerprint's 50 characters and the second 200 further
    // on, still before the question. The key can be stored only if the pieces are joined before
    // they are searched.
    QTest::newRow("in three writes, one through the fingerprint")
        << QStringList{whole.left(fingerprintAt + 10), whole.mid(fingerprintAt + 10, 200),
                       whole.mid(fingerprintAt + 210)}
        << QByteArray("y\n") << kKey;
    QTest::newRow("behind other error text")
        << QStringList{QStringLiteral("Using username \"root\".\n"), whole} << QByteArray("y\n") << kKey;
    // Still first contact: accepted as PuTTY asks, but there is nothing to keep.
    QTest::newRow("without a fingerprint")
        << QStringList{QStringLiteral("Store key in cache? (y/n) ")} << QByteArray("y\n") << QString();
    // A fingerprint that has been read is neither answered nor stored until the question behind it
    // arrives.
    QTest::newRow("question not complete yet")
        << QStringList{whole.left(whole.indexOf(QStringLiteral("Store key")))} << QByteArray()
        << QString();
    // A changed key asks another question, which the tool leaves to the user.
    QTest::newRow("changed key warning")
        << QStringList{QStringLiteral("WARNING - POTENTIAL SECURITY BREACH!\nThe new ssh-ed25519 key "
                                      "fingerprint is:\n  ssh-ed25519 255 %1\nUpdate cached key? "
                                      "(y/n, Return cancels connection, i for more info) ")
                           .arg(kKey)}
        << QByteArray() << QString();
}

void HostKeyStoreTest::answersPuttysQuestion()
{
    QFETCH(QStringList, writes);
    QFETCH(QByteArray, lastAnswer);
    QFETCH(QString, stored);

    HostKeyStore store(m_path);
    HostKeyPrompt prompt(store, kAddress);
    QByteArray answer;
    for (int i = 0; i < writes.size(); ++i)
    {
        answer = prompt.answer(writes.at(i));
        // All pieces but the last must stay unanswered, as an early "y" would reach plink before
        // it asks.
        if (i < writes.size() - 1)
            QCOMPARE(answer, QByteArray());
    }
    QCOMPARE(answer, lastAnswer);
    QCOMPARE(store.fingerprint(kAddress), stored);
}

void HostKeyStoreTest::refusesAKeyOtherThanTheStoredOne()
{
    // Stored by another connection to the same device after this one started
    // without the key.
    HostKeyStore store(m_path);
    QVERIFY(store.remember(kAddress, kKey));
    HostKeyPrompt prompt(store, kAddress);
    // Return gives up the connection, as the question says; "n" would have carried on with the
    // other key.
    QCOMPARE(prompt.answer(question(kOtherKey)), QByteArray("\n"));
    QCOMPARE(store.fingerprint(kAddress), kKey);

    HostKeyPrompt samePrompt(store, kAddress);
    QCOMPARE(samePrompt.answer(question(kKey)), QByteArray("y\n"));

    QVERIFY(HostKeyPrompt::isRefusal(QStringLiteral("FATAL ERROR: Host key not in manually configured list\n")));
    QVERIFY(!HostKeyPrompt::isRefusal(question(kKey)));
}

void HostKeyStoreTest::keepsTheFirstKeyOfEachDevice()
{
    HostKeyStore store(m_path);
    QCOMPARE(store.fingerprint(kAddress), QString());
    QCOMPARE(store.puttyArguments(kAddress), QStringList());

    QVERIFY(store.remember(kAddress, kKey));
    // Storing the same key again succeeds, which matters when two connections to one device both
    // accept it; a different key is turned down and the first stays.
    QVERIFY(store.remember(kAddress, kKey));
    QVERIFY(!store.remember(kAddress, kOtherKey));
    QVERIFY(store.remember(QStringLiteral("10.0.0.6"), kOtherKey));

    // As the next start of the tool reads it.
    const HostKeyStore reopened(m_path);
    QCOMPARE(reopened.fingerprint(kAddress), kKey);
    QCOMPARE(reopened.fingerprint(QStringLiteral("10.0.0.6")), kOtherKey);
    // An address that merely begins with a stored one must not match.
    QCOMPARE(reopened.fingerprint(QStringLiteral("10.0.0.50")), QString());
    QCOMPARE(reopened.puttyArguments(kAddress), (QStringList{QStringLiteral("-hostkey"), kKey}));
}

void HostKeyStoreTest::storesOnlyFingerprints_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("fingerprint");

    QTest::newRow("empty") << kAddress << QString();
    // One character short of 50, then one too many: the length has to be exact.
    QTest::newRow("too short") << kAddress << kKey.chopped(1);
    QTest::newRow("too long") << kAddress << kKey + QLatin1Char('A');
    QTest::newRow("another hash") << kAddress << QStringLiteral("MD5:1e:3c:1d:42:9c:7e:2b:77:30:b5:e3:21:d8:aa:91:0f");
    // Begins with a complete fingerprint, so a check of the start alone would let it through into
    // puttyArguments().
    QTest::newRow("a second argument") << kAddress << kKey + QStringLiteral(" -proxycmd");
    // The file separates address and fingerprint by a blank, so this address could not be read
    // back as one.
    QTest::newRow("an address with a blank") << QStringLiteral("10.0.0.5 10.0.0.6") << kKey;
}

void HostKeyStoreTest::storesOnlyFingerprints()
{
    QFETCH(QString, address);
    QFETCH(QString, fingerprint);

    HostKeyStore store(m_path);
    QVERIFY(!store.remember(address, fingerprint));
    QVERIFY(!QFile::exists(m_path));
    QCOMPARE(store.puttyArguments(address), QStringList());
}

void HostKeyStoreTest::skipsLinesItCannotRead()
{
    // Done by hand, because init() leaves the directory unmade and QFile does not create one.
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Mixes CRLF and LF, and sets one good line among a comment, a word without a fingerprint, a
    // malformed fingerprint and an empty line.
    file.write(QStringLiteral("# comment\r\n10.0.0.5 %1\r\nnonsense\n10.0.0.7 SHA256:broken\n\n")
                   .arg(kKey)
                   .toUtf8());
    file.close();

    HostKeyStore store(m_path);
    QCOMPARE(store.fingerprint(kAddress), kKey);
    QCOMPARE(store.fingerprint(QStringLiteral("10.0.0.7")), QString());
    // The broken entry does not count as a first key, so the address is still free. Reading
    // through new stores then shows that the write kept the good line.
    QVERIFY(store.remember(QStringLiteral("10.0.0.7"), kOtherKey));
    QCOMPARE(HostKeyStore(m_path).fingerprint(kAddress), kKey);
    QCOMPARE(HostKeyStore(m_path).fingerprint(QStringLiteral("10.0.0.7")), kOtherKey);
}

void HostKeyStoreTest::keepsEveryKeyWhenManyStoreAtOnce()
{
    // Each writer has a store of its own, as tools running side by side do.
    constexpr int kWriters = 16;
    constexpr int kKeysPerWriter = 8;
    std::vector<std::unique_ptr<QThread>> writers;
    for (int writer = 0; writer < kWriters; ++writer)
    {
        // create() does not start the thread; starting them all in a loop of their own lets the
        // writes overlap. The index is captured by value, since it changes while the threads are
        // being made.
        writers.emplace_back(QThread::create(
            [this, writer]
            {
                HostKeyStore store(m_path);
                for (int key = 0; key < kKeysPerWriter; ++key)
                {
                    const QString address = QStringLiteral("10.1.%1.%2").arg(writer).arg(key);
                    store.remember(address, fingerprintOf(address));
                }
            }));
    }
    for (const auto& writer : writers)
        writer->start();
    for (const auto& writer : writers)
        QVERIFY(writer->wait(30000));

    const HostKeyStore store(m_path);
    int kept = 0;
    for (int writer = 0; writer < kWriters; ++writer)
    {
        for (int key = 0; key < kKeysPerWriter; ++key)
        {
            const QString address = QStringLiteral("10.1.%1.%2").arg(writer).arg(key);
            if (store.fingerprint(address) == fingerprintOf(address))
                ++kept;
        }
    }
    QCOMPARE(kept, kWriters * kKeysPerWriter);
}

QTEST_MAIN(HostKeyStoreTest)
#include "tst_hostkeystore.moc"
