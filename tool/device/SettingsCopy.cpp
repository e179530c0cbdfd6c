/*
 * Fetches a device's settings file, offers some of its values for editing and sends the edited
 * file back. download() copies the file and, on exit code 0, hands it to load(), which keeps the
 * parsed settings in m_settings and emits the editable ones. save() puts the edits into that same
 * object, writes it to the local file and uploads it, so it needs a successful load() first. Both
 * directions use one local file and mark it as in use before their transfer starts.
 */
#include "device/SettingsCopy.h"

#include <QDir>
#include <QProcess>

#include "MainCtrl.h"
#include "ToolLog/LogStatement.h"
#include "device/MachineCtrl.h"
#include "settings/TVXSettings.h"

namespace
{

const QString kDeviceSettingsFile = QStringLiteral("/etc/tvx_config.json");
const QString kLocalSettingsDirectory = QStringLiteral("settings");
const QString kLocalSettingsFile = QStringLiteral("settings.json");
const QString kEditableSettingMarker = QStringLiteral("tvx.server");

QString localSettingsFile()
{
    return MachineCtrl::localPath(kLocalSettingsDirectory, kLocalSettingsFile);
}

}  // namespace

SettingsCopy::SettingsCopy(MachineCtrl& machine, MainCtrl& owner)
    : m_machine(machine), m_owner(owner)
{
}

SettingsCopy::~SettingsCopy() = default;

void SettingsCopy::download()
{
    // A second press while the download runs starts no second one: the rows
    // of the running one go into the editor that the page has just emptied.
    if (m_download)
        return;
    // Dropped before anything can fail or return early, so that save() then finds nothing to
    // upload rather than the previous download.
    m_settings.reset();
    if (m_owner.settingsFileInUse())
    {
        m_machine.report(ToolLogging::LogLevel::Warn,
                         tr("Another copy of device settings is still running; press Change "
                            "settings again when it has finished."));
        return;
    }
    const QString file = localSettingsFile();
    QDir::current().mkdir(kLocalSettingsDirectory);
    const QPointer<QProcess> copy = m_machine.createTransferProcess(
        [this, file](int exitCode)
        {
            m_download.clear();
            if (exitCode == 0)
                load(file);
        });
    // Set before the transfer starts, so that the callback clears it whenever it runs and a later
    // press can download again.
    m_download = copy;
    m_owner.useSettingsFile(copy);
    m_machine.startTransfer(copy, {m_machine.remotePath(kDeviceSettingsFile), file});
}

void SettingsCopy::load(const QString& path)
{
    auto settings = std::make_unique<TVXSettings>(path);
    if (!settings->isLoaded())
    {
        m_machine.report(ToolLogging::LogLevel::Warn,
                         tr("The settings file of %1 is not readable; it cannot be edited.")
                             .arg(m_machine.address()));
        return;
    }
    m_settings = std::move(settings);
    int offered = 0;
    const QStringList keys = m_settings->keys();
    for (const QString& key : keys)
    {
        const QJsonValue value = m_settings->value(key);
        // A numeric or boolean value is skipped even when its key matches, since the editor hands
        // back only strings. With two matching keys, one holding a string and one a number,
        // offered ends at 1.
        if (key.contains(kEditableSettingMarker) && value.isString())
        {
            emit newSetting(key, value.toString());
            ++offered;
        }
    }
    m_machine.report(
        ToolLogging::LogLevel::Info,
        tr("Settings of %1 downloaded; values to edit: %2.").arg(m_machine.address()).arg(offered));
}

void SettingsCopy::save(const QMap<QString, QString>& settings)
{
    // Also true while a download is still running, as download() resets the settings first.
    if (!m_settings)
    {
        m_machine.report(ToolLogging::LogLevel::Warn,
                         tr("Nothing was saved: the settings of %1 were not downloaded.")
                             .arg(m_machine.address()));
        emit uploaded();
        return;
    }
    // The editor stays open with its edits for another try.
    if (m_owner.settingsFileInUse())
    {
        m_machine.report(ToolLogging::LogLevel::Warn,
                         tr("Another copy of device settings is still running; press Save "
                            "again when it has finished."));
        return;
    }
    for (auto setting = settings.cbegin(); setting != settings.cend(); ++setting)
        m_settings->setStringValue(setting.key(), setting.value());
    // A successful save leaves m_settings in place, so a second Save needs no new download.
    if (!m_settings->save())
    {
        m_machine.report(
            ToolLogging::LogLevel::Warn,
            tr("The settings of %1 could not be written locally; nothing was uploaded.")
                .arg(m_machine.address()));
        emit uploaded();
        return;
    }
    // A failed upload is told by the copy itself.
    const QPointer<QProcess> copy = m_machine.createTransferProcess(
        [this](int exitCode)
        {
            if (exitCode == 0)
            {
                m_machine.report(
                    ToolLogging::LogLevel::Info,
                    tr("Settings saved on %1; Restart TVX2 makes the service read them.")
                        .arg(m_machine.address()));
            }
            // Sent after a failed upload too, so the editor closes either way.
            emit uploaded();
        });
    m_owner.useSettingsFile(copy);
    m_machine.startTransfer(copy, {localSettingsFile(), m_machine.remotePath(kDeviceSettingsFile)});
}
