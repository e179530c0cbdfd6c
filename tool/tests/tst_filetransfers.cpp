/*
 * Plays the copy client for device pages: a test presses a button or emits a page's signal, looks
 * at the arguments of the process started, and ends it with an exit code to see what the shell,
 * the notices, the settings editor and the local file do. init() makes a temporary directory the
 * current one and logs one device in, so start 0 is its shell and, with that one device, later
 * starts are copies. Settings travel through settings/settings.json in that directory, which the
 * test itself writes before it ends a download.
 */
#include <QApplication>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "FakeProcessFactory.h"
#include "TemporaryHostKeys.h"
#include "MainCtrl.h"
#include "device/MachineCtrl.h"
#include "device/MachinePage.h"
#include "settings/TvxSettingsForm.h"

namespace
{

const QString kAddress = QStringLiteral("10.0.0.5");
const QString kPassword = QStringLiteral("secret");
const QByteArray kPrompt = QByteArrayLiteral("root@10.0.0.5's password: ");

// Gives two editable rows out of four settings: the port is a number and tvx.client.name has
// another prefix. Those two and "Version" are here to show that saving keeps what the editor does
// not offer.
const QByteArray kDeviceSettings = R"({
    "Version": 3,
    "Settings": {
        "tvx.server.address": "10.0.0.1",
        "tvx.server.port": 7000,
        "tvx.client.name": "hall",
        "tvx.server.name": "main"
    }
})";

// The tests run outside an event loop that would carry out deleteLater(), so a test that checks
// for a deleted object has to call this first.
void runDeferredDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

class FileTransfersTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void uploadsPackagesThenInstalls_data();
    void uploadsPackagesThenInstalls();
    void emptyPackageListStartsNoCopy();
    void answersPromptsOfACopy_data();
    void answersPromptsOfACopy();
    void copyThatCannotStartCountsAsFailed();
    void downloadsLogsIntoChosenDirectory();
    void cancelledChooserCopiesNothing();
    void editsDownloadedSettings();
    void changeSettingsPressedTwiceFillsTheEditorOnce();
    void settingsCopiesOfTwoDevicesNeverOverlap();
    void savesEvenWithoutRows();
    void saveWithoutUsableDownloadUploadsNothing_data();
    void saveWithoutUsableDownloadUploadsNothing();

private:
    MachineCtrl& machine() const { return *m_mainCtrl->machineAt(0); }
    MachinePage& page() const { return *machine().page(); }
    // Holds as long as the shell is the first start after init() has emptied the list; copies()
    // relies on the same order.
    FakeProcess& shell() const { return *m_processes.starts.at(0).process; }
    // The copies started since the shell, in order.
    QList<FakeProcessFactory::Start> copies() const { return m_processes.starts.mid(1); }
    void click(const char* button) const;
    TvxSettingsForm* settingsForm() const;
    static QFileDialog* visibleChooser();
    QStringList settingsRows() const;
    QString settingsFile() const;
    void downloadSettings(const QByteArray& content, int exitCode);

    // The current directory belongs to the whole process, so the one found at the start is kept
    // and restored after the test.
    QString m_originalDirectory;
    std::unique_ptr<QTemporaryDir> m_workDir;
    FakeProcessFactory m_processes;
    TemporaryHostKeys m_hostKeys;
    std::unique_ptr<MainCtrl> m_mainCtrl;
    // The answer to the controller's package request. It is read at the moment of the request, so
    // a test fills it before pressing the button.
    QStringList m_packages;
};

void FileTransfersTest::init()
{
    m_originalDirectory = QDir::currentPath();
    m_workDir = std::make_unique<QTemporaryDir>();
    // A failed check in init() makes Qt Test skip the test function, so no test runs with the
    // wrong current directory.
    QVERIFY(m_workDir->isValid());
    QVERIFY(QDir::setCurrent(m_workDir->path()));

    m_processes.starts.clear();
    // Empty unless a test fills it, which is what emptyPackageListStartsNoCopy() relies on.
    m_packages.clear();
    m_mainCtrl = std::make_unique<MainCtrl>(m_processes, m_hostKeys.store);
    // Stands in for the main window, which answers with its package list.
    connect(m_mainCtrl.get(), &MainCtrl::requestLatestPackages, this,
            [this] { m_mainCtrl->setPackages(m_packages); });
    m_mainCtrl->connectToMachines(kAddress, kPassword);
    QCOMPARE(m_processes.starts.size(), 1);
    // Logged in: the page's actions wait for that.
    shell().sendOutput("\r\n");
}

void FileTransfersTest::cleanup()
{
    m_mainCtrl.reset();
    runDeferredDeletions();
    // A second pass picks up deletions that may still be posted after the first, such as those
    // asked for by objects that were just destroyed.
    runDeferredDeletions();
    // Leave the directory before removing it: Windows does not delete a directory that is some
    // process's current one.
    QVERIFY(QDir::setCurrent(m_originalDirectory));
    m_workDir.reset();
}

void FileTransfersTest::click(const char* button) const
{
    // Finds the button by its object name. A failed QVERIFY leaves just this helper and not the
    // calling test, but the test is still recorded as failed.
    auto* widget = page().findChild<QPushButton*>(QLatin1String(button));
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton);
}

// Searches the top-level windows and returns the first editor, hidden or not, so that a test can
// also check that it was closed. Nothing ties the result to a device, which makes this fit for
// tests with one device. It is null if no editor has been created.
TvxSettingsForm* FileTransfersTest::settingsForm() const
{
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
    {
        if (auto* form = qobject_cast<TvxSettingsForm*>(window))
            return form;
    }
    return nullptr;
}

// Returns null while no file dialog is on screen, so callers poll it with QTRY_VERIFY, which lets
// events run until the dialog appears. Hidden dialogs are passed over.
QFileDialog* FileTransfersTest::visibleChooser()
{
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
    {
        auto* chooser = qobject_cast<QFileDialog*>(window);
        if (chooser && chooser->isVisible())
            return chooser;
    }
    return nullptr;
}

QStringList FileTransfersTest::settingsRows() const
{
    // Needs an existing editor and an item in both columns of each row. Keys are in column 0 and
    // values in column 1, giving texts such as "tvx.server.name=main".
    auto* table = settingsForm()->findChild<QTableWidget*>(QStringLiteral("settingsTable"));
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row)
        rows.append(table->item(row, 0)->text() + QLatin1Char('=') + table->item(row, 1)->text());
    return rows;
}

QString FileTransfersTest::settingsFile() const
{
    // Uses native separators because it is compared with the copy client's arguments; QFile
    // accepts this form too.
    return QDir::toNativeSeparators(m_workDir->filePath(QStringLiteral("settings/settings.json")));
}

// "Change settings" as the user presses it, with the copy client's work
// played by the test.
void FileTransfersTest::downloadSettings(const QByteArray& content, int exitCode)
{
    // Counted relative to the starts so far, so this can be called again later in a test.
    const int before = m_processes.starts.size();
    click("changeSettingsButton");
    QCOMPARE(m_processes.starts.size(), before + 1);
    const FakeProcessFactory::Start download = m_processes.starts.last();
    QCOMPARE(download.arguments,
             (QStringList{QStringLiteral("root@10.0.0.5:/etc/tvx_config.json"), settingsFile()}));
    QVERIFY(settingsForm()->isVisible());
    // The editor opens at once and without rows, even if an earlier download had filled it; the
    // rows come when the copy has ended.
    QCOMPARE(settingsRows(), QStringList{});

    QFile file(settingsFile());
    // Opening a file does not create its directory, so this succeeds only if the settings
    // directory has been made by now.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // Comes after the file is written and closed, because the file is read when the copy ends.
    // Content and exit code are independent, so a copy can fail and still leave a file behind.
    download.process->finish(exitCode);
}

void FileTransfersTest::uploadsPackagesThenInstalls_data()
{
    QTest::addColumn<QStringList>("packages");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("install");

    const QStringList two{"C:/pkgs/a.deb", "C:/pkgs/b.deb"};
    QTest::newRow("two packages") << two << 0 << QByteArray("cd /tmp/\ndpkg -i a.deb b.deb\n");
    // After a failed copy nothing may be typed in the shell, hence the empty text.
    QTest::newRow("failed copy") << two << 1 << QByteArray();
    // Plus signs, dots, hyphens and underscores need no quoting, so the name stays bare.
    QTest::newRow("Debian file names")
        << QStringList{"/home/tech/tvx2_2.1-1+deb12u1_armhf.deb"} << 0
        << QByteArray("cd /tmp/\ndpkg -i tvx2_2.1-1+deb12u1_armhf.deb\n");
    // Quotes go around the name that needs them and not around its neighbour. The local directory,
    // with its own blank, is dropped because the files are in /tmp by then.
    QTest::newRow("blank in a file name")
        << QStringList{"C:/my pkgs/tvx 2.deb", "C:/pkgs/b.deb"} << 0
        << QByteArray("cd /tmp/\ndpkg -i 'tvx 2.deb' b.deb\n");
    // Inside single quotes the shell takes $( ) and ; literally. The apostrophe closes the quotes,
    // is added as \' and opens them again, so it's.deb ends up as it'\''s.deb within the quoted
    // name.
    QTest::newRow("shell characters in a file name")
        << QStringList{"/pkgs/$(reboot);it's.deb"} << 0
        << QByteArray("cd /tmp/\ndpkg -i '$(reboot);it'\\''s.deb'\n");
}

void FileTransfersTest::uploadsPackagesThenInstalls()
{
    QFETCH(QStringList, packages);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, install);

    // Set before the click, since the page's request for packages is answered from this list
    // during the click.
    m_packages = packages;
    QSignalSpy console(&machine(), &MachineCtrl::onInputMessage);
    QSignalSpy errors(&machine(), &MachineCtrl::onErrorMessage);
    QSignalSpy notices(&machine(), &MachineCtrl::notice);
    click("packageUpdateButton");

    QCOMPARE(copies().size(), 1);
    QCOMPARE(copies().at(0).program, QStringLiteral("pscp"));
    // Paths go to the copy client as they are, one argument each.
    QCOMPARE(copies().at(0).arguments, packages + QStringList{"root@10.0.0.5:/tmp"});

    // The QPointer turns null when the process is deleted, which the last check of this test uses.
    const QPointer<FakeProcess> copy = copies().at(0).process;
    copy->sendOutput("a.deb | 1 kB | 1.0 kB/s | ETA: 00:00:00 | 100%\r\n");
    QCOMPARE(console.count(), 1);
    // As it came: the console redraws the progress line at each carriage return.
    QCOMPARE(console.at(0).at(0).toString(),
             QStringLiteral("a.deb | 1 kB | 1.0 kB/s | ETA: 00:00:00 | 100%\r\n"));
    // The install has to wait for the copy: dpkg would otherwise run before the files are in /tmp.
    QVERIFY(shell().written.isEmpty());

    copy->finish(exitCode);
    QCOMPARE(shell().written, install);
    // The outcome is told in the console; the copy client's own words are not.
    QCOMPARE(errors.count(), 0);
    QCOMPARE(notices.count(), 1);
    const QString notice = notices.first().first().toString();
    QVERIFY2(notice.contains(exitCode == 0 ? QStringLiteral("copied to /tmp on 10.0.0.5")
                                           : QStringLiteral("failed (exit code 1)")),
             qPrintable(notice));
    // The process is deleted through deleteLater(), so it is still there until this call.
    runDeferredDeletions();
    QVERIFY(!copy);
}

void FileTransfersTest::emptyPackageListStartsNoCopy()
{
    QSignalSpy notices(&machine(), &MachineCtrl::notice);
    click("packageUpdateButton");
    QCOMPARE(copies().size(), 0);
    QVERIFY(shell().written.isEmpty());
    QCOMPARE(notices.count(), 1);
    QVERIFY(notices.first().first().toString().startsWith(QStringLiteral("No packages chosen")));
}

void FileTransfersTest::answersPromptsOfACopy_data()
{
    QTest::addColumn<bool>("shellUsedFallback");
    QTest::addColumn<bool>("promptOnErrorChannel");
    QTest::addColumn<QByteArray>("answer");

    // The first flag decides which password the copy is expected to give: the one that the
    // device's shell used last.
    QTest::newRow("typed password") << false << false << QByteArray("secret\n");
    QTest::newRow("fallback password") << true << false << QByteArray("fallback\n");
#ifndef Q_OS_WIN
    // PuTTY's tools on Linux ask on their error channel.
    QTest::newRow("typed password, error channel") << false << true << QByteArray("secret\n");
    QTest::newRow("fallback password, error channel") << true << true << QByteArray("fallback\n");
#endif
}

void FileTransfersTest::answersPromptsOfACopy()
{
    QFETCH(bool, shellUsedFallback);
    QFETCH(bool, promptOnErrorChannel);
    QFETCH(QByteArray, answer);

    // Set for each row, so the typed password rows also show that having a fallback is not enough
    // for a copy to use it.
    m_mainCtrl->setFallbackPassword(QStringLiteral("fallback"));
    if (shellUsedFallback)
    {
        // The second prompt means that the first answer was refused, and it is then that the shell
        // turns to the fallback.
        shell().sendOutput(kPrompt);
        shell().sendOutput(kPrompt);
        QVERIFY(machine().fallbackSent());
    }
    m_packages = QStringList{"C:/pkgs/a.deb"};
    QSignalSpy console(&machine(), &MachineCtrl::onInputMessage);
    QSignalSpy errors(&machine(), &MachineCtrl::onErrorMessage);
    QSignalSpy notices(&machine(), &MachineCtrl::notice);
    click("packageUpdateButton");
    FakeProcess* copy = copies().at(0).process;

    // The host key question comes on the error channel in each row, whatever channel the password
    // prompts use.
    copy->sendError(
        "The host key is not cached for this server:\n...\n"
        "Store key in cache? (y/n, Return cancels connection, i for more info) ");
    QCOMPARE(copy->written, QByteArray("y\n"));
    // Asks twice because a repeated prompt is what moves the shell to its fallback; a copy must
    // not switch. With the typed password the process ends up with "y\nsecret\nsecret\n" written
    // to it.
    for (int prompt = 0; prompt < 2; ++prompt)
    {
        if (promptOnErrorChannel)
            copy->sendError("Access denied\r\n" + kPrompt);
        else
            copy->sendOutput(kPrompt);
    }
    // Every prompt is answered, always with the same password.
    QCOMPARE(copy->written, "y\n" + answer + answer);
    // Neither the prompt nor the error channel reaches the console.
    QCOMPARE(console.count(), 0);
    QCOMPARE(errors.count(), 0);
}

void FileTransfersTest::copyThatCannotStartCountsAsFailed()
{
    m_packages = QStringList{"C:/pkgs/a.deb"};
    QSignalSpy errors(&machine(), &MachineCtrl::notice);
    click("packageUpdateButton");
    QPointer<FakeProcess> copy = copies().at(0).process;
    // QProcess reports a failed start through this signal and sends no finished() after it, so the
    // code has to end the copy here or the page would wait for good.
    emit copy->errorOccurred(QProcess::FailedToStart);
    QVERIFY(shell().written.isEmpty());
    QCOMPARE(errors.count(), 1);
    QVERIFY(errors.at(0).at(0).toString().contains(QStringLiteral("could not be started")));
    runDeferredDeletions();
    QVERIFY(!copy);

    // A settings upload that never starts still closes the editor.
    downloadSettings(kDeviceSettings, 0);
    // This signal tells that the upload has ended, not that it succeeded: it comes for a failed
    // start as well, and the editor closes on it.
    QSignalSpy uploaded(&machine(), &MachineCtrl::settingsUploaded);
    QTest::mouseClick(settingsForm()->findChild<QPushButton*>(QStringLiteral("saveButton")),
                      Qt::LeftButton);
    emit m_processes.starts.last().process->errorOccurred(QProcess::FailedToStart);
    QCOMPARE(uploaded.count(), 1);
    QVERIFY(!settingsForm()->isVisible());
}

void FileTransfersTest::downloadsLogsIntoChosenDirectory()
{
    QTemporaryDir target;
    QVERIFY(target.isValid());
    click("downloadLogsButton");
    QFileDialog* chooser = nullptr;
    // The dialog may appear after the click has returned, so this waits for it instead of looking
    // once.
    QTRY_VERIFY((chooser = visibleChooser()));
    QCOMPARE(chooser->windowTitle(), QStringLiteral("Select Directory"));
    QCOMPARE(chooser->fileMode(), QFileDialog::Directory);
    QVERIFY(chooser->testOption(QFileDialog::ShowDirsOnly));
    chooser->setDirectory(target.path());
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(chooser)->accept();

    QCOMPARE(copies().size(), 1);
    // The asterisk is handed over as it is, for the copy client to expand on the device.
    QCOMPARE(copies().at(0).arguments, (QStringList{"root@10.0.0.5:/var/log/tvx/*",
                                                    QDir::toNativeSeparators(target.path())}));
    QSignalSpy console(&machine(), &MachineCtrl::onInputMessage);
    QSignalSpy notices(&machine(), &MachineCtrl::notice);
    copies().at(0).process->sendOutput("tvx.log | 3 kB | 3.0 kB/s | ETA: 00:00:00 | 100%\r\n");
    QCOMPARE(console.count(), 1);
    copies().at(0).process->finish(0);
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.first().first().toString(),
             QStringLiteral("Logs of 10.0.0.5 copied to %1.").arg(QDir::toNativeSeparators(target.path())));
}

void FileTransfersTest::cancelledChooserCopiesNothing()
{
    click("downloadLogsButton");
    QFileDialog* chooser = nullptr;
    QTRY_VERIFY((chooser = visibleChooser()));
    chooser->reject();
    QCOMPARE(copies().size(), 0);
}

void FileTransfersTest::editsDownloadedSettings()
{
    QSignalSpy downloaded(&machine(), &MachineCtrl::notice);
    downloadSettings(kDeviceSettings, 0);
    QCOMPARE(downloaded.count(), 1);
    QCOMPARE(downloaded.first().first().toString(),
             QStringLiteral("Settings of 10.0.0.5 downloaded; values to edit: 2."));
    QVERIFY(QFileInfo(m_workDir->filePath(QStringLiteral("settings"))).isDir());
    // Only string members whose key names tvx.server are offered, in key order.
    QCOMPARE(settingsRows(), (QStringList{"tvx.server.address=10.0.0.1", "tvx.server.name=main"}));

    auto* table = settingsForm()->findChild<QTableWidget*>(QStringLiteral("settingsTable"));
    // Row 0 is tvx.server.address, as the rows are in key order, and column 1 holds its value.
    table->item(0, 1)->setText(QStringLiteral("10.0.0.2"));
    QSignalSpy uploaded(&machine(), &MachineCtrl::settingsUploaded);
    const int before = m_processes.starts.size();
    QTest::mouseClick(settingsForm()->findChild<QPushButton*>(QStringLiteral("saveButton")),
                      Qt::LeftButton);

    QCOMPARE(m_processes.starts.size(), before + 1);
    QCOMPARE(m_processes.starts.last().arguments,
             (QStringList{settingsFile(), "root@10.0.0.5:/etc/tvx_config.json"}));
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonObject expected = QJsonDocument::fromJson(kDeviceSettings).object();
    // toObject() returns a copy, so the changed settings have to be inserted into the document
    // again below.
    QJsonObject expectedSettings = expected.value(QStringLiteral("Settings")).toObject();
    expectedSettings.insert(QStringLiteral("tvx.server.address"), QStringLiteral("10.0.0.2"));
    expected.insert(QStringLiteral("Settings"), expectedSettings);
    // Compared as JSON objects, so layout and key order do not matter, but a lost or altered
    // member would show, the port and "Version" included.
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).object(), expected);

    // The editor stays until the upload has ended, whatever its outcome;
    // a failed one is not passed off as saved.
    QVERIFY(settingsForm()->isVisible());
    // Created after the download so that its notice is not counted; the one notice left is that of
    // the failed upload.
    QSignalSpy errors(&machine(), &MachineCtrl::notice);
    m_processes.starts.last().process->finish(1);
    QCOMPARE(uploaded.count(), 1);
    QVERIFY(!settingsForm()->isVisible());
    QCOMPARE(errors.count(), 1);
    QVERIFY2(errors.at(0).at(0).toString().contains(kAddress),
             qPrintable(errors.at(0).at(0).toString()));
}

void FileTransfersTest::changeSettingsPressedTwiceFillsTheEditorOnce()
{
    // Both presses come before a download has ended, which is the case where the rows could be
    // filled in twice.
    click("changeSettingsButton");
    click("changeSettingsButton");
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kDeviceSettings);
    file.close();
    // Ends however many copies the two presses started; the check is on the rows, which must be
    // there once.
    for (const FakeProcessFactory::Start& copy : copies())
        copy.process->finish(0);
    QCOMPARE(settingsRows(), (QStringList{"tvx.server.address=10.0.0.1", "tvx.server.name=main"}));

    // Once that download has ended, the button fetches the file afresh.
    const int before = m_processes.starts.size();
    click("changeSettingsButton");
    QCOMPARE(m_processes.starts.size(), before + 1);
}

void FileTransfersTest::settingsCopiesOfTwoDevicesNeverOverlap()
{
    // Both devices' settings pass through the one local file.
    m_mainCtrl->connectToMachines(QStringLiteral("10.0.0.5\n10.0.0.6"), kPassword);
    MachineCtrl& first = *m_mainCtrl->machineAt(0);
    MachineCtrl& second = *m_mainCtrl->machineAt(1);
    QSignalSpy firstNotices(&first, &MachineCtrl::notice);
    QSignalSpy secondNotices(&second, &MachineCtrl::notice);
    // Counts just the notices that a copy is still running, because the same signal also carries
    // the outcome of finished copies.
    const auto complaints = [](const QSignalSpy& notices)
    {
        int count = 0;
        for (const QList<QVariant>& notice : notices)
            count += notice.first().toString().contains(QStringLiteral("still running")) ? 1 : 0;
        return count;
    };
    QSignalSpy firstUploaded(&first, &MachineCtrl::settingsUploaded);
    // Includes the starts from init(), so the numbers below are steps from here: +1 first
    // download, +2 first upload, +3 second download.
    const int shells = m_processes.starts.size();

    // Emitted on the page instead of clicked, because the second device's shell has sent nothing
    // here and the buttons wait for a login.
    emit first.page()->downloadSettings();
    emit second.page()->downloadSettings();
    QCOMPARE(m_processes.starts.size(), shells + 1);
    // The second device's request is refused with a notice and not queued: no download of its own
    // starts when the first one ends.
    QCOMPARE(complaints(secondNotices), 1);
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kDeviceSettings);
    file.close();
    m_processes.starts.last().process->finish(0);

    emit first.page()->saveSettings({{QStringLiteral("tvx.server.name"), QStringLiteral("hall")}});
    QCOMPARE(m_processes.starts.size(), shells + 2);
    emit second.page()->downloadSettings();
    QCOMPARE(m_processes.starts.size(), shells + 2);
    QCOMPARE(complaints(secondNotices), 2);
    // The refused download added no start, so the last one is still the first device's upload.
    m_processes.starts.last().process->finish(0);
    QCOMPARE(firstUploaded.count(), 1);

    // Once the upload has ended the second device's download runs, and now
    // the first device's next Save waits, leaving the file to the download.
    emit second.page()->downloadSettings();
    QCOMPARE(m_processes.starts.size(), shells + 3);
    // The source argument shows that this start belongs to the second device.
    QCOMPARE(m_processes.starts.last().arguments.first(),
             QStringLiteral("root@10.0.0.6:/etc/tvx_config.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // What the file holds before the refused Save; the comparison at the end shows that the Save
    // did not write its "x" into it.
    const QByteArray downloading = file.readAll();
    file.close();
    emit first.page()->saveSettings({{QStringLiteral("tvx.server.name"), QStringLiteral("x")}});
    QCOMPARE(m_processes.starts.size(), shells + 3);
    QCOMPARE(complaints(firstNotices), 1);
    // A Save refused because another copy is running does not count as ended, so settingsUploaded
    // is not sent a second time.
    QCOMPARE(firstUploaded.count(), 1);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), downloading);
}

void FileTransfersTest::savesEvenWithoutRows()
{
    // A valid document without a tvx.server member: the editor has nothing to show, yet Save must
    // upload the document unchanged.
    downloadSettings(R"({"Settings": {"tvx.client.name": "hall"}, "Version": 3})", 0);
    QCOMPARE(settingsRows(), QStringList{});
    const int before = m_processes.starts.size();
    QTest::mouseClick(settingsForm()->findChild<QPushButton*>(QStringLiteral("saveButton")),
                      Qt::LeftButton);
    QCOMPARE(m_processes.starts.size(), before + 1);
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).object(),
             QJsonDocument::fromJson(R"({"Settings": {"tvx.client.name": "hall"}, "Version": 3})")
                 .object());
    QSignalSpy notices(&machine(), &MachineCtrl::notice);
    m_processes.starts.last().process->finish(0);
    QCOMPARE(notices.count(), 1);
    QVERIFY(notices.first().first().toString().startsWith(QStringLiteral("Settings saved on 10.0.0.5")));
}

void FileTransfersTest::saveWithoutUsableDownloadUploadsNothing_data()
{
    QTest::addColumn<bool>("downloadedBefore");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("exitCode");

    // Content and exit code are not used in this row, as the test skips both downloads.
    QTest::newRow("no download yet") << false << QByteArray() << 0;
    // Fails on both counts: the exit code is not 0 and the text breaks off before its closing
    // brace.
    QTest::newRow("failed download") << true << QByteArray("{\"Settings\": {}") << 1;
    QTest::newRow("not JSON") << true << QByteArray("tvx.server.address=10.0.0.1") << 0;
    QTest::newRow("NUL inside") << true << QByteArray("{\"Settings\"\0: {}}", 16) << 0;
}

void FileTransfersTest::saveWithoutUsableDownloadUploadsNothing()
{
    QFETCH(bool, downloadedBefore);
    QFETCH(QByteArray, content);
    QFETCH(int, exitCode);

    if (downloadedBefore)
    {
        // A good download first: a later failure must not leave it to be saved.
        downloadSettings(kDeviceSettings, 0);
        QCOMPARE(settingsRows().size(), 2);
        // The bad copy replaces the good file on disk, so neither the rows nor the remembered
        // document of the first download may be used any more.
        downloadSettings(content, exitCode);
        QCOMPARE(settingsRows(), QStringList{});
    }

    QSignalSpy uploaded(&machine(), &MachineCtrl::settingsUploaded);
    const int before = m_processes.starts.size();
    // Read before the Save and empty if there is no file. The last check falls back in the same
    // way, so "no file before and none after" compares equal.
    const QByteArray onDisk = [this]
    {
        QFile file(settingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // Emitted directly because the first row never opens an editor whose button could be pressed.
    emit page().saveSettings({{QStringLiteral("tvx.server.address"), QStringLiteral("x")}});

    // The signal comes although nothing is uploaded, so what waits for the end of a Save is not
    // left waiting; the unchanged number of starts shows that no copy ran.
    QCOMPARE(uploaded.count(), 1);
    QCOMPARE(m_processes.starts.size(), before);
    QFile file(settingsFile());
    QCOMPARE(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), onDisk);
}

QTEST_MAIN(FileTransfersTest)
#include "tst_filetransfers.moc"
