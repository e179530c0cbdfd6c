/*
 * Shows the results model in a table and sums it up in the window title and one line of text. The
 * window keeps no results itself: each reset or change of the model makes updateSummary() read the
 * counts again. The model is held by reference and must outlive its use here.
 */
#include "BulkResultsWindow.h"

#include <QHeaderView>

#include "BulkResultsModel.h"
#include "ToolFont.h"
#include "ui_BulkResultsWindow.h"

BulkResultsWindow::BulkResultsWindow(BulkResultsModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::BulkResultsWindow>()), m_model(model)
{
    m_ui->setupUi(this);
    setFont(toolFont(font()));
    m_ui->resultsView->setModel(&m_model);
    // The column modes can be set only after setModel(), because the header has no sections before
    // it knows the model's columns.
    m_ui->resultsView->horizontalHeader()->setSectionResizeMode(BulkResultsModel::DeviceColumn,
                                                                QHeaderView::ResizeToContents);
    m_ui->resultsView->horizontalHeader()->setSectionResizeMode(BulkResultsModel::StateColumn,
                                                                QHeaderView::ResizeToContents);
    connect(&m_model, &QAbstractItemModel::modelReset, this, &BulkResultsWindow::updateSummary);
    connect(&m_model, &QAbstractItemModel::dataChanged, this, &BulkResultsWindow::updateSummary);
    // The model has sent no signal to this window yet, so the first text is set by hand.
    updateSummary();
}

// Defined here because the unique_ptr needs the complete Ui class to delete it.
BulkResultsWindow::~BulkResultsWindow() = default;

void BulkResultsWindow::onActionStarted()
{
    show();
    raise();
    activateWindow();
}

void BulkResultsWindow::updateSummary()
{
    setWindowTitle(tr("Results: %1").arg(m_model.action()));
    const int devices = m_model.rowCount();
    m_ui->summaryLabel->setText(tr("%1: %2 of %3 devices done, %4 failed.")
                                    .arg(m_model.action())
                                    .arg(m_model.doneCount())
                                    .arg(devices)
                                    .arg(m_model.failedCount()));
}
