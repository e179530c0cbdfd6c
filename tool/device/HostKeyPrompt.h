#pragma once

#include <QByteArray>
#include <QString>

class HostKeyStore;

// Answers PuTTY's host-key question for one connection to one device. PuTTY
// asks only about a key it was not given (HostKeyStore::puttyArguments), that
// is on first contact: the key is then stored and accepted. The question
// arrives on the error channel in several writes; the text is kept until it is
// complete.
class HostKeyPrompt
{
public:
    HostKeyPrompt(HostKeyStore& store, const QString& address);

    // What to write to PuTTY for the error text that has just arrived: "y\n"
    // once a first-contact question is complete, "\n" (cancel) when its key
    // differs from one stored meanwhile, nothing otherwise.
    QByteArray answer(const QString& errorText);

    // Whether PuTTY refused the device's key because it is not the stored one.
    static bool isRefusal(const QString& errorText);

private:
    HostKeyStore& m_store;
    QString m_address;
    QString m_text;
};
