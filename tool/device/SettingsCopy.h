#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class MachineCtrl;
class MainCtrl;
class QProcess;
class TVXSettings;

// "Change settings" and Save for one device: the download of its settings
// file into the local working copy, the members offered for editing, and the
// upload of the edited copy. All devices share that one local file
// (MainCtrl::settingsFileInUse), so only one such copy runs at a time.
class SettingsCopy : public QObject
{
    Q_OBJECT
public:
    SettingsCopy(MachineCtrl& machine, MainCtrl& owner);
    ~SettingsCopy() override;

    void download();
    // Reads a downloaded settings file and offers its editable members.
    void load(const QString& path);
    void save(const QMap<QString, QString>& settings);

signals:
    void newSetting(QString key, QString value);
    // The editor can close: the upload has ended, or there was nothing to upload.
    void uploaded();

private:
    MachineCtrl& m_machine;
    MainCtrl& m_owner;
    // The settings last downloaded; none while a download is under way or
    // after one failed, so that Save never uploads stale or unreadable data.
    std::unique_ptr<TVXSettings> m_settings;
    // The download under way, if any.
    QPointer<QProcess> m_download;
};
