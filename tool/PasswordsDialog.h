#pragma once

#include <QDialog>

#include <memory>

namespace Ui
{
class PasswordsDialog;
}

class ToolPasswords;

// Sets or clears the tool's two stored passwords. Saving runs in the
// background; the dialog stays responsive and reports the outcome.
class PasswordsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PasswordsDialog(ToolPasswords& passwords, QWidget* parent = nullptr);
    ~PasswordsDialog() override;

private slots:
    void on_saveButton_clicked();
    void on_clearButton_clicked();
    void onSaved(bool success);

private:
    void setEditable(bool editable);
    void showStoreMissing();

    std::unique_ptr<Ui::PasswordsDialog> m_ui;
    ToolPasswords& m_passwords;
};
