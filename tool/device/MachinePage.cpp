/*
 * Ties the widgets of a device's tab to signals and slots: button clicks go out as signals, while
 * shell output, errors and notices come in through slots and land in the console. Typed lines
 * leave through userInput, which the log button also uses to run its command in the same shell.
 * The shell's state decides which controls can be used. Settings rows go to a separate editor
 * window, emptied when opened and hidden on cancel or once the upload is reported.
 */
#include "device/MachinePage.h"

#include "device/DeviceConsole.h"
#include "settings/TvxSettingsForm.h"
#include "ui_MachinePage.h"

namespace
{

// With -F, tail follows the file by name and so keeps up when the log is rotated. It holds the
// shell's foreground until interrupted, which is what controlButton's character does.
const QString kFollowLogCommand = QStringLiteral("tail -F /var/log/tvx/tvx.log");
// What Ctrl+C sends on a terminal: ETX, which interrupts the foreground command.
constexpr char16_t kEndOfText = 3;

}  // namespace

MachinePage::MachinePage(QWidget* parent)
    : QWidget(parent),
      m_ui(std::make_unique<Ui::MachinePage>()),
      m_settingsForm(std::make_unique<TvxSettingsForm>())
{
    m_ui->setupUi(this);
    // The console takes a reference to outputEdit, which exists only after setupUi().
    m_console = std::make_unique<DeviceConsole>(*m_ui->outputEdit);
    m_ui->reconnectButton->hide();

    connect(m_settingsForm.get(), &TvxSettingsForm::saveSettings, this, &MachinePage::onSaveSettings);
    connect(m_settingsForm.get(), &TvxSettingsForm::cancel, this, &MachinePage::onCancel);
}

MachinePage::~MachinePage() = default;

void MachinePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A tab opened again shows the end of what came while it was behind another.
    m_console->shown();
}

void MachinePage::onInputMessage(QString message)
{
    m_console->showOutput(message);
}

void MachinePage::onErrorMessage(QString message)
{
    m_console->showErrors(message);
}

void MachinePage::onNotice(QString line)
{
    m_console->showNotice(line);
}

void MachinePage::onNewSetting(QString key, QString value)
{
    m_settingsForm->addSetting(key, value);
}

// The editor stays open here; onSettingsUploaded() hides it later, so a save that is turned away
// keeps the edits on screen.
void MachinePage::onSaveSettings(QMap<QString, QString> settings)
{
    emit saveSettings(settings);
}

void MachinePage::onCancel()
{
    m_settingsForm->hide();
}

void MachinePage::onSettingsUploaded()
{
    m_settingsForm->hide();
}

void MachinePage::onShellStateChanged(ShellState state)
{
    const QList<QPushButton*> actions = m_ui->groupBox_2->findChildren<QPushButton*>();
    for (QPushButton* action : actions)
        action->setEnabled(state == ShellState::Connected);
    // Must follow the loop: were this button inside groupBox_2, the loop would have disabled it in
    // Ended, the one state that shows it.
    m_ui->reconnectButton->setEnabled(true);
    m_ui->reconnectButton->setVisible(state == ShellState::Ended);
    // While connecting, a question of the device's may wait for a typed answer.
    m_ui->inputEdit->setEnabled(state != ShellState::Ended);
    m_ui->groupBox->setTitle(tr("Console (%1)").arg(shellStateName(state)));
}

void MachinePage::onPasswordAsked()
{
    m_ui->inputEdit->setEchoMode(QLineEdit::Password);
}

void MachinePage::on_packageUpdateButton_clicked()
{
    emit updateFromPackages();
}

void MachinePage::on_internetUpdateButton_clicked()
{
    emit updateFromInternet();
}

void MachinePage::on_restartButton_clicked()
{
    emit restartSoftware();
}

void MachinePage::on_downloadLogsButton_clicked()
{
    emit downloadLogs();
}

void MachinePage::on_pushButton_clicked()
{
    emit showSettings();
}

void MachinePage::on_inputEdit_returnPressed()
{
    // An empty line is sent too: Enter alone answers many a prompt.
    emit userInput(m_ui->inputEdit->text());
    // Cleared before the echo returns to normal, so that a typed password does not appear in plain
    // text.
    m_ui->inputEdit->clear();
    m_ui->inputEdit->setEchoMode(QLineEdit::Normal);
}

void MachinePage::on_controlButton_clicked()
{
    emit controlCharacter(QChar(kEndOfText));
}

void MachinePage::on_realtimeLogsButton_clicked()
{
    emit userInput(kFollowLogCommand);
}

void MachinePage::on_changeSettingsButton_clicked()
{
    // The rows arrive when the download has finished.
    m_settingsForm->clearSettings();
    emit downloadSettings();
    m_settingsForm->show();
}

void MachinePage::on_clearCacheButton_clicked()
{
    emit clearCache();
}

void MachinePage::on_updateTimeButton_clicked()
{
    emit updateTime();
}

void MachinePage::on_reconnectButton_clicked()
{
    emit reconnect();
}
