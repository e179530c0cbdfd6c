/*
 * Fills the form from the passwords ToolPasswords holds in memory, hands the edited texts back to
 * it and waits for its saved() signal to show the outcome. The fields and buttons are locked from
 * the click until that signal, so a second save cannot start from here meanwhile.
 */
#include "PasswordsDialog.h"

#include "ToolPasswords.h"
#include "ui_PasswordsDialog.h"

PasswordsDialog::PasswordsDialog(ToolPasswords& passwords, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::PasswordsDialog>()), m_passwords(passwords)
{
    // Also connects the on_..._clicked slots by name, so renaming a button or its slot breaks the
    // link without a compile error.
    m_ui->setupUi(this);
    m_ui->defaultPasswordEdit->setText(m_passwords.defaultPassword());
    m_ui->fallbackPasswordEdit->setText(m_passwords.fallbackPassword());
    connect(&m_passwords, &ToolPasswords::saved, this, &PasswordsDialog::onSaved);
    if (!m_passwords.isStoreAvailable())
        showStoreMissing();
}

PasswordsDialog::~PasswordsDialog() = default;

void PasswordsDialog::on_saveButton_clicked()
{
    setEditable(false);
    m_ui->statusLabel->setText(tr("Saving..."));
    m_passwords.save(m_ui->defaultPasswordEdit->text(), m_ui->fallbackPasswordEdit->text());
}

void PasswordsDialog::on_clearButton_clicked()
{
    m_ui->defaultPasswordEdit->clear();
    m_ui->fallbackPasswordEdit->clear();
    // Saving two empty texts makes ToolPasswords remove both stored settings.
    on_saveButton_clicked();
}

void PasswordsDialog::onSaved(bool success)
{
    setEditable(true);
    // Comes before the success check because a missing store must lock the form again, which the
    // line above has just unlocked.
    if (!m_passwords.isStoreAvailable())
        showStoreMissing();
    else if (success)
        m_ui->statusLabel->setText(tr("Saved."));
    else
        m_ui->statusLabel->setText(tr("The credential store did not keep the passwords."));
}

void PasswordsDialog::setEditable(bool editable)
{
    m_ui->defaultPasswordEdit->setEnabled(editable);
    m_ui->fallbackPasswordEdit->setEnabled(editable);
    m_ui->saveButton->setEnabled(editable);
    m_ui->clearButton->setEnabled(editable);
}

void PasswordsDialog::showStoreMissing()
{
    setEditable(false);
    m_ui->statusLabel->setText(
        tr("No credential store is available on this computer, so the passwords "
           "cannot be kept. The tool works without them."));
}
