#pragma once

#include <QObject>
#include <QString>

#include "PasswordStore.h"

// The tool's two password settings: defaultPassword (the first text of the
// main window's Password field) and fallbackPassword (answered when a device
// asks a second time). They live only in the credential store and in memory;
// without a store the tool runs without them.
class ToolPasswords : public QObject
{
    Q_OBJECT
public:
    explicit ToolPasswords(PasswordStore& store, QObject* parent = nullptr);

    // Reads both settings; changed() follows once both have answered.
    void load();
    // Stores both settings; an empty value removes the stored one. saved()
    // and changed() follow once both have answered.
    void save(const QString& defaultPassword, const QString& fallbackPassword);

    bool isLoaded() const;
    bool isStoreAvailable() const;
    QString defaultPassword() const;
    QString fallbackPassword() const;

signals:
    void changed();
    void saved(bool success);

private:
    PasswordStore& m_store;
    bool m_loaded = false;
    bool m_storeAvailable = true;
    QString m_defaultPassword;
    QString m_fallbackPassword;
};
