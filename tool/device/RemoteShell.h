#pragma once

#include <QByteArray>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>

#include "device/ShellState.h"

class HostKeyPrompt;
class MainCtrl;
class QProcess;

// The remote shell of one device: a plink logged in as root. It answers the
// password prompt (the typed password first, then the fallback password) and
// the first-contact host-key question, and keeps the shell's ShellState.
// After the end, start() opens a new shell just like the first one.
class RemoteShell : public QObject
{
    Q_OBJECT
public:
    RemoteShell(MainCtrl& owner, const QString& address, const QString& password);
    ~RemoteShell() override;

    // Starts the shell unless one is still running.
    void start();
    // Nothing is checked or awaited: a shell that has ended loses the bytes.
    void write(const QByteArray& bytes);
    ShellState state() const;
    // Whether the fallback password has been answered: the credential that
    // file copies answer with.
    bool fallbackSent() const;

    // What plink and pscp ask: "root@address's password: ".
    static QString passwordPrompt(const QString& address);

signals:
    // What the shell printed, after any answer to it was written.
    void output(QString text);
    void errorOutput(QString text);
    void stateChanged(ShellState state);
    // Something asked for a password that the tool does not answer itself.
    void passwordAsked();
    void hostKeyRefused();
    void failedToStart(QString reason);

private:
    void readOutput();
    void readError();
    // Returns whether a password was written.
    bool answerPasswordPrompt();
    void apply(ShellEvent event);

    MainCtrl& m_owner;
    const QString m_address;
    const QString m_password;
    QSharedPointer<QProcess> m_process;
    std::unique_ptr<HostKeyPrompt> m_hostKeyPrompt;
    ShellState m_state = ShellState::Connecting;
    bool m_passwordSent = false;
    bool m_fallbackSent = false;
};
