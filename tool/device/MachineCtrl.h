#pragma once

#include <QChar>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>

class MachinePage;
class MainCtrl;
class QProcess;

// The controller of one device: its tab page and its remote shell, a plink
// logged in as root. Page actions become lines written to the shell; what the
// shell prints goes to the page's console. It answers the password prompt
// (the typed password first, then the fallback password) and the first-contact
// host-key question itself, and announces the device's reboot with restart().
class MachineCtrl : public QObject
{
    Q_OBJECT
public:
    MachineCtrl(MainCtrl* owner, QObject* parent);
    ~MachineCtrl() override;

    void setAddress(const QString& address);
    void setPassword(const QString& password);
    QString address() const;
    QString password() const;
    QSharedPointer<MachinePage> page() const;
    // Whether the fallback password has been answered to the shell's prompt:
    // the credential that file copies answer with.
    bool fallbackSent() const;

    // Creates the page and starts the remote shell.
    void start();

    // Handlers of the shell's output and error channels.
    void processOutput(const QString& text);
    void processError(const QString& text);

public slots:
    void onUpdateFromInternet();
    void onUpdateFromPackages();
    void onRestartSoftware();
    void onDownloadLogs();
    void onShowSettings();
    void onUserInput(QString input);
    void onControlCharacter(QChar input);
    void onDownloadSettings();
    void onSaveSettings(QMap<QString, QString> settings);
    void onClearCache();
    void onUpdateTime();

signals:
    void onInputMessage(QString message);
    void onErrorMessage(QString message);
    void newSetting(QString key, QString value);
    void settingsUploaded();
    void onRequestUpdateFromPackages();
    void restart();

private:
    QString passwordPrompt() const;
    QString fallbackPassword() const;
    void answerPasswordPrompt();
    void writeToShell(const QByteArray& bytes);
    void onShellFinished();

    MainCtrl* m_owner;
    QString m_address;
    QString m_password;
    QSharedPointer<MachinePage> m_page;
    QSharedPointer<QProcess> m_shell;
    bool m_passwordSent = false;
    bool m_fallbackSent = false;
};
