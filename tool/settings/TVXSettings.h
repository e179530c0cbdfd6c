#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// The local copy of a device's /etc/tvx_config.json: the members of its
// "Settings" object, changed one at a time and written back for the upload.
// Members beside "Settings" are carried through untouched, since the device
// may rely on them even though the tool never reads them.
class TVXSettings
{
public:
    explicit TVXSettings(const QString& fileName);
    virtual ~TVXSettings();

    // False when the file could not be read or held no JSON object: writing
    // such a model back would replace the device's file with an empty one.
    bool isLoaded() const;

    QStringList keys() const;
    QJsonValue value(const QString& key) const;
    void setStringValue(const QString& key, const QString& value);
    // Replaces the file as a whole or not at all, so a failed write never
    // leaves a truncated file behind to be uploaded.
    bool save() const;

private:
    QString m_fileName;
    QJsonDocument m_document;
    QJsonObject m_settings;
};
