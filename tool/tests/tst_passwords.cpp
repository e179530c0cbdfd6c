/*
 * Follows the default and the fallback password from a store in memory, through the object that
 * loads and saves them, to the dialog that edits them and the window that uses them. Loading and
 * saving answer later by signal, so the tests wait for "changed" or "saved" before they look at
 * values. All tests share one working directory and one log file, set up in initTestCase(). The
 * last test searches that file for the passwords the earlier ones have used, so the order of the
 * slots matters.
 */
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "FakeProcessFactory.h"
#include "TemporaryHostKeys.h"
#include "MainWindow.h"
#include "MemoryPasswordStore.h"
#include "PasswordsDialog.h"
#include "ToolLog/LogStatement.h"
#include "ToolPasswords.h"

namespace
{

// The "ä" makes the encoding count: it is one byte in Latin-1, as the shell gets it, and two in
// UTF-8.
const QString kDefaultPassword = QStringLiteral("Def4ult-pässword");
const QString kFallbackPassword = QStringLiteral("Fallb4ck-secret");

// Ends the whole program when the widget is missing, so callers can use the result without a null
// check. QVERIFY is no choice here: it returns without a value, which this return type does not
// allow.
template <typename T>
T* child(QWidget& parent, const char* name)
{
    T* widget = parent.findChild<T*>(QLatin1String(name));
    if (!widget)
        qFatal("no %s", name);
    return widget;
}

// The spy has to exist before load() is called. Being loaded says that the store has answered, not
// that it works: the rows "no store" and "store failing" below expect true here as well.
bool loadFrom(ToolPasswords& passwords)
{
    QSignalSpy changed(&passwords, &ToolPasswords::changed);
    passwords.load();
    return changed.wait(5000) && passwords.isLoaded();
}

}  // namespace

// Lets the enum travel in a QVariant, which the "failure" column of the test data needs.
Q_DECLARE_METATYPE(PasswordStore::Status)

class PasswordsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void loadsWhatTheStoreHolds_data();
    void loadsWhatTheStoreHolds();
    void dialogSetsReadsBackAndClears();
    void dialogSaysWhenNoStoreExists();
    void windowShowsStoredDefaultUnlessTyped();
    void logHoldsNoPassword();

private:
    // Kept for the whole run, because the log file in it is written by all tests and read by the
    // last.
    QTemporaryDir m_workingDir;
};

void PasswordsTest::initTestCase()
{
    // As at start-up: everything down to Trace into "debug.log" in the working directory.
    QVERIFY(m_workingDir.isValid());
    // Comes before the log destination is added, whose relative file name is meant for this
    // directory.
    QVERIFY(QDir::setCurrent(m_workingDir.path()));
    // At a higher level the detailed lines would be missing from the file, and the search for
    // passwords would prove less.
    ToolLogging::Logger::instance().setLevel(ToolLogging::LogLevel::Trace);
    ToolLogging::Logger::instance().addDestination(
        ToolLogging::createFileDestination(QStringLiteral("debug.log"), true, 512000, 5));
}

// In both lists the default password comes first and the fallback second; an empty string stands
// for no entry.
void PasswordsTest::loadsWhatTheStoreHolds_data()
{
    QTest::addColumn<PasswordStore::Status>("failure");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("loaded");

    QTest::newRow("both stored") << PasswordStore::Status::Ok << true << QStringList{"d", "f"}
                                 << QStringList{"d", "f"};
    QTest::newRow("only fallback")
        << PasswordStore::Status::Ok << true << QStringList{"", "f"} << QStringList{"", "f"};
    QTest::newRow("nothing stored")
        << PasswordStore::Status::Ok << true << QStringList{"", ""} << QStringList{"", ""};
    // The entries are put into the store all the same, so empty results show that nothing of them
    // gets through.
    QTest::newRow("no store") << PasswordStore::Status::Unavailable << false
                              << QStringList{"d", "f"} << QStringList{"", ""};
    // A store that cannot be reached (no session bus, for one) is no store.
    QTest::newRow("store failing")
        << PasswordStore::Status::Failed << false << QStringList{"d", "f"} << QStringList{"", ""};
}

void PasswordsTest::loadsWhatTheStoreHolds()
{
    QFETCH(PasswordStore::Status, failure);
    QFETCH(bool, available);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, loaded);

    MemoryPasswordStore store(failure);
    // No entry is made for an empty string, so the test covers a missing entry and not one that
    // holds an empty value.
    if (!stored.at(0).isEmpty())
        store.entries.insert(QStringLiteral("defaultPassword"), stored.at(0));
    if (!stored.at(1).isEmpty())
        store.entries.insert(QStringLiteral("fallbackPassword"), stored.at(1));

    ToolPasswords passwords(store);
    // The constructor does not load by itself.
    QVERIFY(!passwords.isLoaded());
    QVERIFY(loadFrom(passwords));
    QCOMPARE(passwords.isStoreAvailable(), available);
    // The inner parentheses keep the macro from taking the commas between the braces as separators
    // of its arguments.
    QCOMPARE((QStringList{passwords.defaultPassword(), passwords.fallbackPassword()}), loaded);
}

// Two ToolPasswords objects work on one store in turn. The second has not seen the typing, so what
// it returns must have come from the store.
void PasswordsTest::dialogSetsReadsBackAndClears()
{
    MemoryPasswordStore store;
    ToolPasswords passwords(store);
    QVERIFY(loadFrom(passwords));

    {
        PasswordsDialog dialog(passwords);
        QSignalSpy saved(&passwords, &ToolPasswords::saved);
        child<QLineEdit>(dialog, "defaultPasswordEdit")
            ->insert(kDefaultPassword);  // keyClicks knows no umlauts
        QTest::keyClicks(child<QLineEdit>(dialog, "fallbackPasswordEdit"), kFallbackPassword);
        QTest::mouseClick(child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
        // The store answers later; meanwhile nothing can be changed twice.
        QVERIFY(!child<QPushButton>(dialog, "saveButton")->isEnabled());
        QVERIFY(saved.wait(5000));
        // The first argument of saved() tells whether the store took the change.
        QCOMPARE(saved.first().first().toBool(), true);
        QCOMPARE(child<QLabel>(dialog, "statusLabel")->text(), QStringLiteral("Saved."));
        QVERIFY(child<QPushButton>(dialog, "saveButton")->isEnabled());
    }
    // Comparing the whole map also shows that no other entry was written.
    QCOMPARE(store.entries, (QMap<QString, QString>{{"defaultPassword", kDefaultPassword},
                                                    {"fallbackPassword", kFallbackPassword}}));

    ToolPasswords readBack(store);
    QVERIFY(loadFrom(readBack));
    QCOMPARE(readBack.defaultPassword(), kDefaultPassword);
    QCOMPARE(readBack.fallbackPassword(), kFallbackPassword);

    {
        // The dialog shows what is stored, hidden; clearing one field removes that one.
        PasswordsDialog dialog(readBack);
        auto* fallbackEdit = child<QLineEdit>(dialog, "fallbackPasswordEdit");
        // The field is filled as soon as the dialog is built, so the passwords must be loaded
        // before that.
        QCOMPARE(fallbackEdit->text(), kFallbackPassword);
        QCOMPARE(fallbackEdit->echoMode(), QLineEdit::Password);
        QSignalSpy saved(&readBack, &ToolPasswords::saved);
        fallbackEdit->clear();
        QTest::mouseClick(child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
        QVERIFY(saved.wait(5000));
        // An empty field removes its entry instead of storing an empty string: one entry is left
        // out of two.
        QCOMPARE(store.entries, (QMap<QString, QString>{{"defaultPassword", kDefaultPassword}}));
        QCOMPARE(readBack.fallbackPassword(), QString());

        QTest::mouseClick(child<QPushButton>(dialog, "clearButton"), Qt::LeftButton);
        // The spy already holds the signal of the first save. wait() waits for a new one, and
        // last() reads that one where first() would return the old result.
        QVERIFY(saved.wait(5000));
        QCOMPARE(saved.last().first().toBool(), true);
    }
    QVERIFY(store.entries.isEmpty());
    QCOMPARE(readBack.defaultPassword(), QString());
}

void PasswordsTest::dialogSaysWhenNoStoreExists()
{
    MemoryPasswordStore store(PasswordStore::Status::Unavailable);
    ToolPasswords passwords(store);
    // Loading completes without a store too; the dialog learns of it from the loaded object.
    QVERIFY(loadFrom(passwords));

    PasswordsDialog dialog(passwords);
    QVERIFY(child<QLabel>(dialog, "statusLabel")
                ->text()
                .contains(QStringLiteral("No credential store")));
    QVERIFY(!child<QPushButton>(dialog, "saveButton")->isEnabled());
    QVERIFY(!child<QPushButton>(dialog, "clearButton")->isEnabled());
    QVERIFY(!child<QLineEdit>(dialog, "defaultPasswordEdit")->isEnabled());

    // A store that goes away between start and saving is reported the same way.
    MemoryPasswordStore vanishing;
    // Loaded while the store still works, so the dialog opens with its fields and buttons enabled.
    // The failure is switched on after that and meets the save alone.
    ToolPasswords later(vanishing);
    QVERIFY(loadFrom(later));
    PasswordsDialog laterDialog(later);
    vanishing.failure = PasswordStore::Status::Unavailable;
    child<QLineEdit>(laterDialog, "defaultPasswordEdit")->setText(kDefaultPassword);
    QSignalSpy saved(&later, &ToolPasswords::saved);
    QTest::mouseClick(child<QPushButton>(laterDialog, "saveButton"), Qt::LeftButton);
    QVERIFY(saved.wait(5000));
    QCOMPARE(saved.first().first().toBool(), false);
    QVERIFY(child<QLabel>(laterDialog, "statusLabel")
                ->text()
                .contains(QStringLiteral("No credential store")));
    // A failed save must not leave the typed password in memory as if it had been stored.
    QCOMPARE(later.defaultPassword(), QString());
}

void PasswordsTest::windowShowsStoredDefaultUnlessTyped()
{
    MemoryPasswordStore store;
    store.entries.insert(QStringLiteral("defaultPassword"), kDefaultPassword);

    FakeProcessFactory processes;
    TemporaryHostKeys hostKeys;
    MainWindow window(store, processes, hostKeys.store);
    auto* passwordEdit = child<QLineEdit>(window, "passwordEdit");
    // The window loads the passwords by itself, and the store answers later, hence the polling.
    QTRY_COMPARE(passwordEdit->text(), kDefaultPassword);

    MainWindow typedFirst(store, processes, hostKeys.store);
    // Typed before the event loop runs again, so the stored password arrives after the text and
    // must not replace it.
    child<QLineEdit>(typedFirst, "passwordEdit")->setText(QStringLiteral("typed"));
    // Gives the store time to answer; without this wait the comparison would hold even if the
    // answer overwrote the field.
    QTest::qWait(50);
    QCOMPARE(child<QLineEdit>(typedFirst, "passwordEdit")->text(), QStringLiteral("typed"));
}

void PasswordsTest::logHoldsNoPassword()
{
    // Runs last: everything above has logged what it logs.
    MemoryPasswordStore store;
    store.entries.insert(QStringLiteral("defaultPassword"), kDefaultPassword);
    store.entries.insert(QStringLiteral("fallbackPassword"), kFallbackPassword);
    FakeProcessFactory processes;
    TemporaryHostKeys hostKeys;
    MainWindow window(store, processes, hostKeys.store);
    // Connecting uses the password in this field, so the stored one has to be there before the
    // click.
    QTRY_COMPARE(child<QLineEdit>(window, "passwordEdit")->text(), kDefaultPassword);
    child<QPlainTextEdit>(window, "addressEdit")->setPlainText(QStringLiteral("10.0.0.1"));
    QTest::mouseClick(child<QPushButton>(window, "connectButton"), Qt::LeftButton);
    // Started for the sake of its log line, which is looked for below as proof that the file is
    // being written.
    QTest::mouseClick(child<QPushButton>(window, "scanButton"), Qt::LeftButton);

    // The device asks twice: the typed password, then the stored fallback go
    // to the shell, and the prompts to the log.
    QCOMPARE(processes.starts.size(), 1);
    FakeProcess* shell = processes.starts.first().process;
    const QByteArray prompt = "Using username \"root\".\r\nroot@10.0.0.1's password: ";
    shell->sendError(prompt);
    shell->sendError("Access denied\r\n" + prompt.mid(prompt.indexOf("root@")));
    // Each prompt is answered once, with a line feed after the password. A third answer or a
    // changed order would fail here.
    QCOMPARE(shell->written, (kDefaultPassword + "\n" + kFallbackPassword + "\n").toLatin1());

    QFile log(QStringLiteral("debug.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Decoded first, so that the "ä" in the default password is compared as a character and not as
    // bytes.
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(text.contains(QStringLiteral("MainCtrl::scanNetwork")), "the log is written at all");
    QVERIFY(!text.contains(kDefaultPassword));
    QVERIFY(!text.contains(kFallbackPassword));
}

QTEST_MAIN(PasswordsTest)
#include "tst_passwords.moc"
