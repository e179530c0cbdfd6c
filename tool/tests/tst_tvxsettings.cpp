/*
 * Exercises TVXSettings against real files on disk. Before each test function, and before each row
 * of a data-driven one, init supplies an empty temporary directory and a path in it. A test writes
 * its starting content there, loads it, and then compares keys, values or the saved bytes with
 * what it expects. The tests share only that directory and path, so they can run in any order.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "settings/TVXSettings.h"

namespace
{

// The port is a number and the rotate flag a boolean, so a test can tell whether a value kept its
// JSON type. Version and Network lie outside Settings and show whether saving keeps foreign
// members.
const QByteArray kDeviceFile = R"({
    "Version": 3,
    "Network": {"Interface": "eth0"},
    "Settings": {
        "tvx.server.address": "10.0.0.1",
        "tvx.server.port": 7000,
        "tvx.display.rotate": false
    }
})";

// A failed check in here returns from this helper only: the calling test is marked as failed but
// carries on.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

}  // namespace

class TVXSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void readsSettingsMembers_data();
    void readsSettingsMembers();
    void setValueKeepsEverythingElse();
    void writesIndentedForm();
    void failedSaveLeavesFileAlone();

private:
    // Owns the directory on disk; replacing or destroying the object removes the directory with
    // its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TVXSettingsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("settings.json"));
}

void TVXSettingsTest::readsSettingsMembers_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QStringList>("keys");

    // In sorted order, not in the order of the file, because the comparison of the lists depends
    // on order.
    const QStringList deviceKeys{"tvx.display.rotate", "tvx.server.address", "tvx.server.port"};
    QTest::newRow("device file") << kDeviceFile << true << deviceKeys;
    // The explicit length of 8 covers the NUL and the seven letters; without it the byte array
    // would end at the NUL and add nothing.
    QTest::newRow("NUL after the document") << kDeviceFile + QByteArray("\0garbage", 8) << true
                                            << deviceKeys;
    // Index 10 is the closing quote of "Settings", so the NUL lands just before it and only an
    // unfinished document precedes it.
    QTest::newRow("NUL inside the document")
        << QByteArray(R"({"Settings": {"a": "b"}})").insert(10, '\0') << false << QStringList{};
    // Loading depends on the top level being an object: a Settings member of the wrong type, or
    // none, still counts as loaded but yields no keys.
    QTest::newRow("Settings is an array") << QByteArray(R"({"Settings": ["a", "b"]})") << true
                                          << QStringList{};
    QTest::newRow("no Settings") << QByteArray(R"({"Other": {"a": "b"}})") << true
                                 << QStringList{};
    QTest::newRow("not JSON") << QByteArray("Settings = a") << false << QStringList{};
    QTest::newRow("top level is an array") << QByteArray(R"([{"Settings": {"a": "b"}}])") << false
                                           << QStringList{};
    QTest::newRow("empty file") << QByteArray() << false << QStringList{};
    // The two escaped bytes are one letter in UTF-8, so a reader that took bytes for characters
    // would return a different key.
    QTest::newRow("UTF-8 key") << QByteArray("{\"Settings\": {\"tvx.server.n\xC3\xA4me\": \"x\"}}")
                               << true << QStringList{QString::fromUtf8("tvx.server.n\xC3\xA4me")};
}

void TVXSettingsTest::readsSettingsMembers()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, loaded);
    QFETCH(QStringList, keys);

    writeFile(m_path, content);
    const TVXSettings settings(m_path);
    QCOMPARE(settings.isLoaded(), loaded);
    QCOMPARE(settings.keys(), keys);
    // Holds for every row, so a lookup in settings that failed to load must also give an undefined
    // value.
    QVERIFY(settings.value(QStringLiteral("absent")).isUndefined());
}

void TVXSettingsTest::setValueKeepsEverythingElse()
{
    writeFile(m_path, kDeviceFile);
    TVXSettings settings(m_path);
    QCOMPARE(settings.value(QStringLiteral("tvx.server.port")), QJsonValue(7000));

    settings.setStringValue(QStringLiteral("tvx.server.address"), QStringLiteral("10.0.0.2"));
    settings.setStringValue(QStringLiteral("tvx.server.port"), QStringLiteral("8080"));
    settings.setStringValue(QStringLiteral("tvx.server.new"), QStringLiteral("added"));
    // QJsonValue compares type as well as content: the former number 7000 is now the string
    // "8080", and a number 8080 would not match.
    QCOMPARE(settings.value(QStringLiteral("tvx.server.port")), QJsonValue(QStringLiteral("8080")));
    QVERIFY(settings.save());

    QFile file(m_path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY2(written.contains(R"("tvx.server.port": "8080")"), written.constData());

    // The expectation starts from the original document, so a lost Version, Network or rotate
    // member makes the comparison fail.
    QJsonObject expected = QJsonDocument::fromJson(kDeviceFile).object();
    QJsonObject expectedSettings = expected.value(QStringLiteral("Settings")).toObject();
    expectedSettings.insert(QStringLiteral("tvx.server.address"), QStringLiteral("10.0.0.2"));
    expectedSettings.insert(QStringLiteral("tvx.server.port"), QStringLiteral("8080"));
    expectedSettings.insert(QStringLiteral("tvx.server.new"), QStringLiteral("added"));
    // toObject returned a copy, so the changed object has to be put back.
    expected.insert(QStringLiteral("Settings"), expectedSettings);
    QCOMPARE(QJsonDocument::fromJson(written).object(), expected);

    // What was written is what a fresh read finds.
    const TVXSettings reread(m_path);
    QCOMPARE(reread.keys(), settings.keys());
    QCOMPARE(reread.value(QStringLiteral("tvx.display.rotate")), QJsonValue(false));
}

void TVXSettingsTest::writesIndentedForm()
{
    // The input is compact and nothing is changed before saving, so the indentation can come only
    // from save.
    writeFile(m_path, R"({"Settings":{"tvx.server.address":"10.0.0.1"},"Version":3})");
    TVXSettings settings(m_path);
    QVERIFY(settings.save());

    QFile file(m_path);
    // Text mode turns CRLF into LF on reading, which lets one expected literal serve every
    // platform.
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(file.readAll(), QByteArray("{\n"
                                        "    \"Settings\": {\n"
                                        "        \"tvx.server.address\": \"10.0.0.1\"\n"
                                        "    },\n"
                                        "    \"Version\": 3\n"
                                        "}\n"));
}

void TVXSettingsTest::failedSaveLeavesFileAlone()
{
    // A directory in the file's place: the write cannot succeed.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("settings.json")));
    TVXSettings settings(m_path);
    QVERIFY(!settings.isLoaded());
    // Setting a value must work without a loaded file, and it gives save something to write.
    settings.setStringValue(QStringLiteral("tvx.server.address"), QStringLiteral("10.0.0.2"));
    QVERIFY(!settings.save());
    QVERIFY(QFileInfo(m_path).isDir());
}

QTEST_GUILESS_MAIN(TVXSettingsTest)
#include "tst_tvxsettings.moc"
