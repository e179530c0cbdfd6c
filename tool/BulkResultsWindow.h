#pragma once

#include <QWidget>

#include <memory>

namespace Ui
{
class BulkResultsWindow;
}

class BulkResultsModel;

// A window of its own beside the main window (the General page keeps its
// layout) with one row per device of the last action for all devices and a
// line that counts how many are done and failed, updated while it runs.
class BulkResultsWindow : public QWidget
{
    Q_OBJECT
public:
    BulkResultsWindow(BulkResultsModel& model, QWidget* parent);
    ~BulkResultsWindow() override;

public slots:
    // Shows the window in front for a new action.
    void onActionStarted();

private:
    void updateSummary();

    std::unique_ptr<Ui::BulkResultsWindow> m_ui;
    BulkResultsModel& m_model;
};
