/*
 * Gathers PuTTY's error text until the question whether to store a key turns up, then picks the
 * key's fingerprint out of it and decides the reply by what HostKeyStore knows. The gathered text
 * belongs to one connection, so each connection needs its own object. Spotting a refusal needs no
 * state and works on a single piece of text.
 */
#include "device/HostKeyPrompt.h"

#include <QRegularExpression>

#include "ToolLog/LogStatement.h"
#include "device/HostKeyStore.h"

namespace
{

const QString kQuestion = QStringLiteral("Store key in cache?");
const QString kRefusal = QStringLiteral("Host key not in manually configured list");
// Far more than PuTTY's whole question: what came before it is of no use.
constexpr int kMaxKeptText = 4096;

}  // namespace

HostKeyPrompt::HostKeyPrompt(HostKeyStore& store, const QString& address)
    : m_store(store), m_address(address)
{
}

QByteArray HostKeyPrompt::answer(const QString& errorText)
{
    m_text += errorText;
    if (!errorText.contains(kQuestion))
    {
        m_text = m_text.right(kMaxKeptText);
        return {};
    }
    // Takes in "key fingerprint is:", a key type, its bit count and the hash, and captures from
    // "SHA256:" on. The closing \s ensures that exactly 43 characters follow the colon.
    static const QRegularExpression fingerprintLine(
        QStringLiteral("key fingerprint is:\\s+\\S+ \\d+ (SHA256:[A-Za-z0-9+/]{43})\\s"));
    const QString fingerprint = fingerprintLine.match(m_text).captured(1);
    m_text.clear();

    // Looked up again because the key may have been stored after this connection started. An empty
    // fingerprint also differs from a stored one, so an unreadable question is then refused.
    const QString stored = m_store.fingerprint(m_address);
    if (!stored.isEmpty() && stored != fingerprint)
    {
        TOOLLOG(ToolLogging::LogLevel::Warn)
            << "HostKeyPrompt:" << m_address << "offers the key" << fingerprint
            << "instead of the stored" << stored << "; refused";
        return QByteArrayLiteral("\n");
    }
    if (fingerprint.isEmpty())
    {
        // Still the first contact: accepted as before, but not kept.
        TOOLLOG(ToolLogging::LogLevel::Warn)
            << "HostKeyPrompt: no fingerprint found in PuTTY's question about" << m_address;
    }
    else if (m_store.remember(m_address, fingerprint))
    {
        TOOLLOG(ToolLogging::LogLevel::Info)
            << "HostKeyPrompt: first contact with" << m_address << "; stored its key" << fingerprint;
    }
    return QByteArrayLiteral("y\n");
}

bool HostKeyPrompt::isRefusal(const QString& errorText)
{
    return errorText.contains(kRefusal);
}
