#pragma once

#include <QString>

#include "PasswordStore.h"

// The platform's credential store through QtKeychain (the Windows credential
// manager, the macOS keychain, the Secret Service or KWallet). It never falls
// back to a plain file.
class KeychainPasswordStore : public PasswordStore
{
public:
    explicit KeychainPasswordStore(const QString& service);

    void read(const QString& key, ReadHandler handler) override;
    void write(const QString& key, const QString& password, DoneHandler handler) override;
    void remove(const QString& key, DoneHandler handler) override;

private:
    QString m_service;
};
