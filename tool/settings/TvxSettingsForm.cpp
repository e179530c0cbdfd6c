#include "settings/TvxSettingsForm.h"

#include <QHeaderView>
#include <QTableWidgetItem>

#include "ToolFont.h"
#include "ui_TvxSettingsForm.h"

namespace
{

constexpr int kKeyColumn = 0;
constexpr int kValueColumn = 1;

}  // namespace

TvxSettingsForm::TvxSettingsForm(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::TvxSettingsForm>())
{
    m_ui->setupUi(this);
    // The same font as the other forms; the designed one is for Windows only.
    setFont(toolFont(font()));
    // Keys are read, not edited: each is shown whole, the values get the rest.
    m_ui->settingsTable->horizontalHeader()->setSectionResizeMode(kKeyColumn,
                                                                  QHeaderView::ResizeToContents);
    // Save and Cancel are the only ways out: the page decides when to hide it.
    // Without the customize hint the window manager would add the buttons anyway.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint) &
                   ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                     Qt::WindowCloseButtonHint));
}

TvxSettingsForm::~TvxSettingsForm() = default;

void TvxSettingsForm::addSetting(const QString& key, const QString& value)
{
    QTableWidget* table = m_ui->settingsTable;
    const int row = table->rowCount();
    table->insertRow(row);
    auto* keyItem = new QTableWidgetItem(key);
    keyItem->setFlags(keyItem->flags() & ~Qt::ItemIsEditable);
    table->setItem(row, kKeyColumn, keyItem);
    table->setItem(row, kValueColumn, new QTableWidgetItem(value));
}

void TvxSettingsForm::clearSettings()
{
    m_ui->settingsTable->setRowCount(0);
}

void TvxSettingsForm::on_saveButton_clicked()
{
    QMap<QString, QString> settings;
    const QTableWidget* table = m_ui->settingsTable;
    for (int row = 0; row < table->rowCount(); ++row)
    {
        settings.insert(table->item(row, kKeyColumn)->text(),
                        table->item(row, kValueColumn)->text());
    }
    emit saveSettings(settings);
}

void TvxSettingsForm::on_cancelButton_clicked()
{
    emit cancel();
}
