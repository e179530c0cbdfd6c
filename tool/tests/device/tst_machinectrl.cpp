/*
 * Drives one device's controller and its page with fake processes instead of plink, and checks
 * what is written to the shell, shown in the console, logged and enabled. init() connects a new
 * MainCtrl to one address, which starts one fake shell; a test then plays the remote side with
 * sendOutput(), sendError() and finish(), or the technician with clicks and keys. What the tool
 * sends collects in the process's written bytes, which are compared as a whole. Output is what
 * turns a connecting shell into a connected one, so tests of the page's buttons log in first. The
 * host keys are shared by all tests, unlike the controller.
 */
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "FakeProcessFactory.h"
#include "LogCapture.h"
#include "TemporaryHostKeys.h"
#include "MainCtrl.h"
#include "device/DeviceCommands.h"
#include "device/MachineCtrl.h"
#include "device/MachinePage.h"
#include "device/PuttyTools.h"

namespace
{

const QString kAddress = QStringLiteral("10.0.0.5");
const QString kTypedPassword = QStringLiteral("typed-pw");
const QString kPrompt = QStringLiteral("root@10.0.0.5's password: ");
const QString kFingerprint = QStringLiteral("SHA256:8HQ1MROSiixm0HdyQU4iV9eixk8NGb932FmyO/iV/eI");

// Reads the widget's text, in which line breaks are plain "\n" whatever the shell sent.
QString consoleOf(const MachineCtrl& machine)
{
    return machine.page()->findChild<QPlainTextEdit*>(QStringLiteral("outputEdit"))->toPlainText();
}

}  // namespace

class MachineCtrlTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsPlinkWithTheLoginTarget();
    void answersPasswordPrompts_data();
    void answersPasswordPrompts();
    void keepsTheFirstContactHostKey();
    void reportsRebootNoticeOncePerChunk();
    void passesShellTextToTheConsole_data();
    void passesShellTextToTheConsole();
    void pageActionsWriteTheirCommands_data();
    void pageActionsWriteTheirCommands();
    void updateTimeSendsTimeOfDay();
    void everyActionLeavesALogLineWithTheAddress();
    void showsWhenTheShellEnds();
    void saysWhenTheShellCannotStart();
    void tabFollowsTheShellsState();
    void passwordPromptHidesTheNextLine_data();
    void passwordPromptHidesTheNextLine();
    void deletionClosesTheShell();

private:
    // Looked up on each call instead of being kept, so it follows what the controller holds at
    // index 0 after a new connect.
    MachineCtrl& machine() { return *m_mainCtrl->machineAt(0); }
    // The process started last, which is the shell only as long as no copy has been started after
    // it; a test that starts one has to keep its own reference.
    FakeProcess& shell() { return *m_processes.starts.last().process; }
    // The shell's first output after the login: the page's actions wait for it.
    void logIn() { shell().sendOutput("\r\n"); }
    template <typename T>
    T* pageChild(const char* name)
    {
        return machine().page()->findChild<T*>(QLatin1String(name));
    }
    // Which of the page's controls the technician can use now.
    QStringList usableControls();

    FakeProcessFactory m_processes;
    // Not emptied by init(), so the key stored by keepsTheFirstContactHostKey() stays for the
    // functions after it. startsPlinkWithTheLoginTarget() expects a command line without a key and
    // therefore has to run earlier.
    TemporaryHostKeys m_hostKeys;
    // Declared after the factory and the host keys it is built from, so it is destroyed before
    // them.
    std::unique_ptr<MainCtrl> m_mainCtrl;
};

void MachineCtrlTest::initTestCase()
{
    captureLogLines();
}

void MachineCtrlTest::init()
{
    // Both records outlive a single test, so they are emptied before the connect; otherwise the
    // count of one start below, and every look at the last log line, would include older entries.
    capturedLogLines().clear();
    m_processes.starts.clear();
    m_mainCtrl = std::make_unique<MainCtrl>(m_processes, m_hostKeys.store);
    m_mainCtrl->connectToMachines(kAddress, kTypedPassword);
    QCOMPARE(m_processes.starts.size(), 1);
}

void MachineCtrlTest::cleanup()
{
    // No event loop runs between tests, so whatever the controller handed to deleteLater() is
    // deleted here and cannot reach into the next test.
    m_mainCtrl.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QStringList MachineCtrlTest::usableControls()
{
    QStringList usable;
    const QList<QWidget*> controls = machine().page()->findChildren<QWidget*>();
    for (const QWidget* control : controls)
    {
        // Labels, frames and the console itself are widgets too and are left out. isVisibleTo()
        // asks whether the control would show if the page did, so the page need not be on screen.
        const bool isControl = qobject_cast<const QPushButton*>(control) ||
                               qobject_cast<const QLineEdit*>(control);
        if (isControl && control->isEnabled() && control->isVisibleTo(machine().page().data()))
            usable << control->objectName();
    }
    // findChildren() follows the widget tree, so sorting by name keeps the expected lists
    // independent of the layout.
    usable.sort();
    return usable;
}

void MachineCtrlTest::startsPlinkWithTheLoginTarget()
{
    QCOMPARE(m_processes.starts.first().program, QString(kPlinkProgram));
    // The login target is the only argument: no key is known yet, and the typed password is not
    // put on the command line.
    QCOMPARE(m_processes.starts.first().arguments, QStringList{QStringLiteral("root@10.0.0.5")});
    QVERIFY(machine().page());
    QCOMPARE(consoleOf(machine()), QString());
}

void MachineCtrlTest::answersPasswordPrompts_data()
{
    QTest::addColumn<QStringList>("chunks");  // "out:" or "err:" and the text
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<bool>("fallbackSent");

    const QString out = QStringLiteral("out:");
    const QString err = QStringLiteral("err:");
    // The first prompt gets the password given at the connect, even though a fallback is set.
    QTest::newRow("exact prompt") << QStringList{out + kPrompt} << "fb" << QByteArray("typed-pw\n")
                                  << false;
    // On the output channel only a chunk that is exactly the prompt is answered; the line break in
    // front is enough to leave it to the user.
    QTest::newRow("prompt after a line break is only shown")
        << QStringList{out + "\r\n" + kPrompt} << "fb" << QByteArray() << false;
    QTest::newRow("prompt of another address")
        << QStringList{out + "root@10.0.0.50's password: "} << "fb" << QByteArray() << false;
    // The first prompt takes "typed-pw" and both later ones "fb", so the fallback is not used up
    // by being sent once.
    QTest::newRow("second and third prompts get the fallback")
        << QStringList{out + kPrompt, out + kPrompt, out + kPrompt} << "fb"
        << QByteArray("typed-pw\nfb\nfb\n") << true;
    // Without a fallback the typed password is not repeated, so two prompts lead to a single
    // write.
    QTest::newRow("no fallback password: second prompt waits")
        << QStringList{out + kPrompt, out + kPrompt} << "" << QByteArray("typed-pw\n") << false;
    // Where plink asks on its error channel, behind what it wrote just before.
    QTest::newRow("error channel")
        << QStringList{err + "Using username \"root\".\r\n" + kPrompt,
                       err + "Access denied\r\n" + kPrompt}
        << "fb" << QByteArray("typed-pw\nfb\n") << true;
    // On the error channel text may stand in front of the prompt, but nothing may follow it, not
    // even a line break.
    QTest::newRow("error channel, prompt not at the end")
        << QStringList{err + kPrompt + "\r\n"} << "fb" << QByteArray() << false;
}

void MachineCtrlTest::answersPasswordPrompts()
{
    QFETCH(QStringList, chunks);
    QFETCH(QString, fallback);
    QFETCH(QByteArray, written);
    QFETCH(bool, fallbackSent);

    // Set after the connect in init() but before any prompt, so the running shell has to pick up a
    // fallback that came later.
    m_mainCtrl->setFallbackPassword(fallback);
    QString shown;
    for (const QString& chunk : chunks)
    {
        // Both channel marks, "out:" and "err:", are four characters long.
        const QString text = chunk.mid(4);
        if (chunk.startsWith(QLatin1String("out:")))
            shell().sendOutput(text.toUtf8());
        else
            shell().sendError(text.toUtf8());
        shown += text;
    }
    QCOMPARE(shell().written, written);
    QCOMPARE(machine().fallbackSent(), fallbackSent);
    // Prompts are shown like any other text; passwords never are.
    QCOMPARE(consoleOf(machine()), shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void MachineCtrlTest::keepsTheFirstContactHostKey()
{
    QSignalSpy errors(&machine(), &MachineCtrl::onErrorMessage);
    const QByteArray question =
        "The host key is not cached for this server:\r\n  10.0.0.5 (port 22)\r\n"
        "The server's ssh-ed25519 key fingerprint is:\r\n  ssh-ed25519 255 " +
        kFingerprint.toLatin1() +
        "\r\nStore key in cache? (y/n, Return cancels connection, i for more info) ";
    // PuTTY writes its question in pieces.
    shell().sendError(question.left(100));
    // The first 100 characters stop inside the word "fingerprint", ahead of the key itself, so
    // there is nothing to answer yet.
    QCOMPARE(shell().written, QByteArray());
    shell().sendError(question.mid(100));
    QCOMPARE(shell().written, QByteArray("y\n"));
    QCOMPARE(m_hostKeys.store.fingerprint(kAddress), kFingerprint);
    // One signal per piece, and joined they are the question unchanged, carriage returns included:
    // answering takes nothing away from what is shown.
    QCOMPARE(errors.size(), 2);
    QCOMPARE(errors.at(0).first().toString() + errors.at(1).first().toString(), QString::fromUtf8(question));

    // A changed key is the user's business.
    shell().sendError("WARNING - POTENTIAL SECURITY BREACH!\r\nUpdate cached key? (y/n) ");
    // Still only the first answer, although this text also ends in "(y/n) ".
    QCOMPARE(shell().written, QByteArray("y\n"));

    // From now on PuTTY gets the key, for the shell and for every copy.
    m_mainCtrl->connectToMachines(kAddress, kTypedPassword);
    QCOMPARE(m_processes.starts.last().arguments,
             (QStringList{QStringLiteral("-hostkey"), kFingerprint, QStringLiteral("root@10.0.0.5")}));
    // Kept now, because the download below starts pscp, and shell() would then give that process.
    FakeProcess& secondShell = *m_processes.starts.last().process;
    machine().onDownloadSettings();
    QCOMPARE(m_processes.starts.last().program, QString(kPscpProgram));
    // Only the two leading arguments matter here; the key has to come before whatever else the
    // copy needs.
    QCOMPARE(m_processes.starts.last().arguments.mid(0, 2),
             (QStringList{QStringLiteral("-hostkey"), kFingerprint}));

    // PuTTY refuses any other key; the tab says what to do about it.
    secondShell.sendError("FATAL ERROR: Host key not in manually configured list\r\n");
    QVERIFY(consoleOf(machine()).contains(QStringLiteral("connection was refused")));
    QVERIFY(consoleOf(machine()).contains(m_hostKeys.store.path()));
    // A refusal leaves the stored key alone; replacing it is up to the user, who is shown the path
    // of the file for that.
    QCOMPARE(m_hostKeys.store.fingerprint(kAddress), kFingerprint);
}

void MachineCtrlTest::reportsRebootNoticeOncePerChunk()
{
    QSignalSpy restarts(&machine(), &MachineCtrl::restart);
    // Two notices in one chunk make one signal. The next chunk makes another, although it has no
    // line break at its end, so the count goes from 1 to 2.
    shell().sendOutput("\r\nBroadcast message from root@tvx (pts/0):\r\n\r\n"
                       "The system is going down for reboot NOW!\r\n"
                       "The system is going down for reboot NOW!\r\n");
    QCOMPARE(restarts.size(), 1);
    shell().sendOutput("The system is going down for reboot NOW!");
    QCOMPARE(restarts.size(), 2);
    // On the error channel the notice is only text.
    shell().sendError("The system is going down for reboot NOW!");
    QCOMPARE(restarts.size(), 2);
}

void MachineCtrlTest::passesShellTextToTheConsole_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QString>("shown");

    QTest::newRow("blank line survives") << QByteArray("a\r\n\r\nb") << "a\n\nb";
    QTest::newRow("line feeds alone") << QByteArray("a\n\nb") << "a\n\nb";
    // The carriage return goes back to the start of the line, and the four characters of "100%"
    // write over the three of "10%".
    QTest::newRow("carriage return redraws the line") << QByteArray("10%\r100%\r\n") << "100%\n";
    // The length is given because the bytes contain a NUL, at which the constructor would
    // otherwise stop: 6 bytes of text, the NUL and 4 more make 11. Nothing from the NUL on is
    // shown.
    QTest::newRow("UTF-8 up to the first NUL") << QByteArray("gr\xc3\xbc\xc3\x9f\0rest", 11) << "grüß";
}

void MachineCtrlTest::passesShellTextToTheConsole()
{
    QFETCH(QByteArray, chunk);
    QFETCH(QString, shown);

    // Both channels reach the console as they came; the console reads them as a terminal.
    QSignalSpy output(&machine(), &MachineCtrl::onInputMessage);
    QSignalSpy errors(&machine(), &MachineCtrl::onErrorMessage);
    shell().sendOutput(chunk);
    // Compared before the same chunk goes to the error channel, which would add it to the console
    // a second time.
    QCOMPARE(consoleOf(machine()), shown);
    shell().sendError(chunk);
    const int nul = chunk.indexOf('\0');
    // The signals carry the decoded text with its carriage returns still in it; only the console
    // acts on them. For the row with the NUL at index 6 just the first six bytes are decoded.
    const QString decoded = QString::fromUtf8(nul < 0 ? chunk : chunk.left(nul));
    QCOMPARE(output.size(), 1);
    QCOMPARE(output.first().first().toString(), decoded);
    QCOMPARE(errors.first().first().toString(), decoded);
}

// A row names either a button or a typed line; with an empty button name the text goes through the
// input line.
void MachineCtrlTest::pageActionsWriteTheirCommands_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("Update from Internet")
        << "internetUpdateButton" << "" << QByteArray("apt-get update\napt-get -y dist-upgrade\n");
    QTest::newRow("Restart TVX2") << "restartButton" << "" << QByteArray("killall tvx2\n");
    QTest::newRow("Show settings") << "pushButton" << "" << QByteArray("cat /etc/tvx_config.json\n");
    QTest::newRow("Clear cache") << "clearCacheButton" << ""
                                 << QByteArray("cd /var/cache/tvx/\nrm events.db\nrm tvx_cache.db\n");
    QTest::newRow("Show real time logs")
        << "realtimeLogsButton" << "" << QByteArray("tail -F /var/log/tvx/tvx.log\n");
    // A single control byte without a line feed: the terminal acts on it at once, and a line feed
    // would enter an empty line as well.
    QTest::newRow("Ctrl+C") << "controlButton" << "" << QByteArray("\x03");
    QTest::newRow("typed line") << "" << "ls -l /tmp" << QByteArray("ls -l /tmp\n");
    QTest::newRow("empty line") << "" << "" << QByteArray("\n");
    // Typed text leaves as Latin-1. A letter outside it becomes "?", while the one in the next row
    // becomes the single byte E9 instead of its two UTF-8 bytes.
    QTest::newRow("Cyrillic letter") << "" << QString::fromUtf8("echo \xd0\x96!") << QByteArray("echo ?!\n");
    QTest::newRow("Latin-1 letter") << "" << QString::fromUtf8("echo \xc3\xa9") << QByteArray("echo \xe9\n");
}

void MachineCtrlTest::pageActionsWriteTheirCommands()
{
    QFETCH(QString, button);
    QFETCH(QString, typed);
    QFETCH(QByteArray, written);

    // The buttons are disabled while the shell is connecting, and a click on a disabled button
    // does nothing. Logging in writes nothing itself, so the comparison below sees the action
    // alone.
    logIn();
    MachinePage& page = *machine().page();
    if (button.isEmpty())
    {
        auto* input = page.findChild<QLineEdit*>(QStringLiteral("inputEdit"));
        input->setText(typed);
        QTest::keyClick(input, Qt::Key_Return);
    }
    else
    {
        QTest::mouseClick(page.findChild<QPushButton*>(button), Qt::LeftButton);
    }
    // Each action is a single write.
    QCOMPARE(shell().written, written);
}

void MachineCtrlTest::updateTimeSendsTimeOfDay()
{
    // Hours, minutes and seconds are padded to two digits each, so 9:05:07 is sent as "09:05:07".
    QCOMPARE(DeviceCommands::updateTime(QTime(9, 5, 7)), QByteArray("date +%T -s \"09:05:07\"\n"));
    QCOMPARE(DeviceCommands::updateTime(QTime(23, 59, 0)), QByteArray("date +%T -s \"23:59:00\"\n"));
    // A character without a Latin-1 form gives a zero byte, not the "?" that typed text gets.
    QCOMPARE(DeviceCommands::controlCharacter(QChar(0x416)), QByteArray(1, '\0'));

    logIn();
    // The time is taken on both sides of the click, because a second may pass in between; the
    // command has to match one of the two.
    const QTime before = QTime::currentTime();
    QTest::mouseClick(machine().page()->findChild<QPushButton*>(QStringLiteral("updateTimeButton")),
                      Qt::LeftButton);
    const QTime after = QTime::currentTime();
    QVERIFY(shell().written == DeviceCommands::updateTime(before) ||
            shell().written == DeviceCommands::updateTime(after));
}

void MachineCtrlTest::everyActionLeavesALogLineWithTheAddress()
{
    logIn();
    const char* const buttons[] = {"internetUpdateButton", "packageUpdateButton", "pushButton",
                                   "changeSettingsButton", "clearCacheButton",    "updateTimeButton",
                                   "restartButton",        "realtimeLogsButton",  "controlButton"};
    for (const char* button : buttons)
    {
        // Counted anew for each button, so a line left by the button before cannot pass for this
        // one's.
        const int before = capturedLogLines().size();
        QTest::mouseClick(pageChild<QPushButton>(button), Qt::LeftButton);
        QVERIFY2(capturedLogLines().size() > before, button);
        QVERIFY2(capturedLogLines().last().contains(QStringLiteral("\"10.0.0.5\"")),
                 qPrintable(capturedLogLines().last()));
    }
    // What is typed is not logged: it may be a password.
    auto* input = pageChild<QLineEdit>("inputEdit");
    input->setText(QStringLiteral("s3cret"));
    QTest::keyClick(input, Qt::Key_Return);
    QVERIFY(capturedLogLines().last().contains(QStringLiteral("10.0.0.5")));
    // Searches every line since init() emptied the record, not only the last one.
    QVERIFY(!capturedLogLines().join(QLatin1Char('\n')).contains(QStringLiteral("s3cret")));
}

void MachineCtrlTest::showsWhenTheShellEnds()
{
    shell().sendOutput("logout\r\n");
    shell().finish(0);
    // The closing message starts on a line of its own, after the shell's last output.
    QCOMPARE(consoleOf(machine()), QStringLiteral("logout\nThe connection to 10.0.0.5 has ended.\n"));
    // The tab stays, and writes to the dead shell go nowhere.
    QVERIFY(m_mainCtrl->machineAt(0));
    QTest::mouseClick(machine().page()->findChild<QPushButton*>(QStringLiteral("restartButton")),
                      Qt::LeftButton);
}

void MachineCtrlTest::saysWhenTheShellCannotStart()
{
    // The failure comes after the connect has returned and the page exists, which is why it can be
    // told in the console and leave the page usable for another try.
    shell().failToStart(QStringLiteral("Resource error (fork failure): Too many open files"));
    QVERIFY(consoleOf(machine()).startsWith(
        QStringLiteral("The remote shell for 10.0.0.5 could not be started: Resource error "
                       "(fork failure): Too many open files\n")));
    QCOMPARE(machine().shellState(), ShellState::Ended);
    QCOMPARE(usableControls(), QStringList{"reconnectButton"});
    const QStringList logged = capturedLogLines().filter(QStringLiteral("could not be started"));
    // Exactly one line, so the failure is not logged again on its way through the controllers.
    QCOMPARE(logged.size(), 1);
    QVERIFY(logged.first().contains(kAddress));
    QVERIFY(logged.first().contains(QStringLiteral("Too many open files")));
}

void MachineCtrlTest::tabFollowsTheShellsState()
{
    // Sorted, as usableControls() gives them.
    const QStringList connected{"changeSettingsButton", "clearCacheButton",     "controlButton",
                                "downloadLogsButton",   "inputEdit",            "internetUpdateButton",
                                "packageUpdateButton",  "pushButton",           "realtimeLogsButton",
                                "restartButton",        "updateTimeButton"};
    QSignalSpy states(&machine(), &MachineCtrl::shellStateChanged);
    auto* console = pageChild<QGroupBox>("groupBox");

    // Connecting: only the input line, for questions the tool leaves to the technician.
    QCOMPARE(machine().shellState(), ShellState::Connecting);
    QCOMPARE(usableControls(), QStringList{"inputEdit"});
    QCOMPARE(console->title(), QStringLiteral("Console (connecting)"));
    // A password prompt on the error channel is not a login: the state stays Connecting and no
    // change is signalled. It also uses up the typed password for this shell, which matters for
    // the reconnect below.
    shell().sendError(kPrompt.toUtf8());
    QCOMPARE(states.size(), 0);

    logIn();
    QCOMPARE(machine().shellState(), ShellState::Connected);
    QCOMPARE(usableControls(), connected);
    QCOMPARE(console->title(), QStringLiteral("Console (connected)"));

    shell().finish(0);
    QCOMPARE(machine().shellState(), ShellState::Ended);
    QCOMPARE(usableControls(), QStringList{"reconnectButton"});
    QCOMPARE(console->title(), QStringLiteral("Console (ended)"));
    // Two changes in all, Connecting to Connected and Connected to Ended; the starting state is
    // not signalled.
    QCOMPARE(states.size(), 2);
    QCOMPARE(states.at(0).first().value<ShellState>(), ShellState::Connected);
    QCOMPARE(states.at(1).first().value<ShellState>(), ShellState::Ended);

    // Reconnect: a new shell to the same device, logging in with the typed password again.
    const QPointer<FakeProcess> ended = &shell();
    // With a fallback set, a reconnect that went on counting the old shell's prompts would send
    // "fb" at the next one. The new shell has to begin with the typed password again.
    m_mainCtrl->setFallbackPassword(QStringLiteral("fb"));
    QTest::mouseClick(pageChild<QPushButton>("reconnectButton"), Qt::LeftButton);
    QCOMPARE(m_processes.starts.size(), 2);
    QCOMPARE(m_processes.starts.last().arguments, m_processes.starts.first().arguments);
    QVERIFY(&shell() != ended);
    QCOMPARE(machine().shellState(), ShellState::Connecting);
    QCOMPARE(usableControls(), QStringList{"inputEdit"});
    shell().sendError(kPrompt.toUtf8());
    QCOMPARE(shell().written, QByteArray("typed-pw\n"));
    QVERIFY(!machine().fallbackSent());
    logIn();
    QCOMPARE(machine().shellState(), ShellState::Connected);
    QTest::mouseClick(pageChild<QPushButton>("restartButton"), Qt::LeftButton);
    // The new shell's record holds the login and the command, which shows that the page's buttons
    // now write to it.
    QCOMPARE(shell().written, QByteArray("typed-pw\nkillall tvx2\n"));
    // What the old shell might still say is no longer heard.
    QVERIFY(ended);
    // The old process still exists, as its deletion has not been carried out yet, so its end can
    // really be reported late. It must not turn the new shell's state to Ended.
    ended->finish(0);
    QCOMPARE(machine().shellState(), ShellState::Connected);
}

void MachineCtrlTest::passwordPromptHidesTheNextLine_data()
{
    QTest::addColumn<QStringList>("chunks");  // "out:" or "err:" and the text
    QTest::addColumn<bool>("hidden");

    // The first chunk is the login; the prompt then arrives as ordinary shell output.
    QTest::newRow("passwd") << QStringList{"out:\r\n", "out:New password: "} << true;
    QTest::newRow("su") << QStringList{"out:\r\n", "out:su - tvx\r\nPassword:"} << true;
    // The tool sends the typed password itself, so the technician has nothing secret to enter.
    QTest::newRow("prompt the tool answers") << QStringList{"err:" + kPrompt} << false;
    // The first prompt uses up the typed password and init() sets no fallback, so the second one
    // waits for the technician and the line has to be hidden.
    QTest::newRow("repeated prompt without a fallback password")
        << QStringList{"err:" + kPrompt, "err:Access denied\r\n" + kPrompt} << true;
    QTest::newRow("not at the end") << QStringList{"out:password: none set\r\n"} << false;
    // The text ends in "passwords:", which is not the word "password" followed by a colon.
    QTest::newRow("another word") << QStringList{"out:Enter the passwords:"} << false;
}

void MachineCtrlTest::passwordPromptHidesTheNextLine()
{
    QFETCH(QStringList, chunks);
    QFETCH(bool, hidden);

    for (const QString& chunk : chunks)
    {
        const QByteArray text = chunk.mid(4).toUtf8();
        if (chunk.startsWith(QLatin1String("out:")))
            shell().sendOutput(text);
        else
            shell().sendError(text);
    }
    auto* input = pageChild<QLineEdit>("inputEdit");
    // Depends on the last chunk having been handled completely, since nothing here waits for the
    // event loop.
    QCOMPARE(input->echoMode(), hidden ? QLineEdit::Password : QLineEdit::Normal);
    // For the next line only.
    input->setText(QStringLiteral("s3cret"));
    QTest::keyClick(input, Qt::Key_Return);
    QCOMPARE(input->echoMode(), QLineEdit::Normal);
}

void MachineCtrlTest::deletionClosesTheShell()
{
    // QPointer turns null when its object is deleted, so the checks below can ask about objects
    // that may be gone.
    const QPointer<FakeProcess> process = &shell();
    const QPointer<MachinePage> page = machine().page().data();

    // Counts differently from machineAt(): 1 removes the machine that machineAt() gives for 0.
    m_mainCtrl->removeMachine(1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!process || !process->isOpen());
    // Deleting an object in the first round may hand others to deleteLater(), and those need a
    // round of their own. After the first the process only has to be closed or gone, after the
    // second it has to be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!process);
    QVERIFY(!page);
}

// The pages are widgets, so the tests need the application object that this macro's main()
// creates.
QTEST_MAIN(MachineCtrlTest)
#include "tst_machinectrl.moc"
