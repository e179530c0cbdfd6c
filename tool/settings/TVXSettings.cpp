/*
 * Loads a settings file into a JSON document plus a working copy of its "Settings" object; reads
 * use the copy, and a change goes into both, so that save() can write the document alone.
 */
#include "settings/TVXSettings.h"

#include <QFile>
#include <QSaveFile>

#include "ChildOutput.h"

namespace
{

const QString kSettingsMember = QStringLiteral("Settings");

}  // namespace

TVXSettings::TVXSettings(const QString& fileName) : m_fileName(fileName)
{
    QFile file(m_fileName);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text))
        m_document = QJsonDocument::fromJson(decodeUtf8UntilNul(file.readAll()).toUtf8());
    m_settings = m_document.object().value(kSettingsMember).toObject();
}

TVXSettings::~TVXSettings() = default;

bool TVXSettings::isLoaded() const
{
    // An object without a "Settings" member counts as loaded too; keys() is then empty.
    return m_document.isObject();
}

QStringList TVXSettings::keys() const
{
    return m_settings.keys();
}

QJsonValue TVXSettings::value(const QString& key) const
{
    return m_settings.value(key);
}

void TVXSettings::setStringValue(const QString& key, const QString& value)
{
    m_settings.remove(key);
    m_settings.insert(key, value);

    QJsonObject topLevel = m_document.object();
    topLevel.insert(kSettingsMember, m_settings);
    m_document.setObject(topLevel);
    m_settings = m_document.object().value(kSettingsMember).toObject();
}

bool TVXSettings::save() const
{
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    file.write(m_document.toJson(QJsonDocument::Indented));
    // commit() also reports an earlier failed write, which is why the result of write() is not
    // checked.
    return file.commit();
}
