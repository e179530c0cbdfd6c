/*
 * Holds a table of one row per command and keeps it current while the commands run. begin() fills
 * the rows and ties each command's signals to its row number; update() then stores every later
 * result and tells the views. The counts are worked out from the rows on each call, so there is no
 * separate tally to keep in step. A row counts as done as soon as its state is no longer Running.
 */
#include "BulkResultsModel.h"

#include <QColor>

#include <algorithm>

#include "device/BulkCommand.h"

namespace
{

const QColor kSucceededColour(0, 128, 0);
const QColor kFailedColour(192, 0, 0);

}  // namespace

BulkResultsModel::BulkResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

void BulkResultsModel::begin(const QString& action, const QList<BulkCommand*>& commands)
{
    // Views must not read the rows between here and endResetModel(). The action is set inside the
    // reset too, so a slot on modelReset already sees the new action with its new rows.
    beginResetModel();
    for (const QMetaObject::Connection& connection : qAsConst(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_action = action;
    m_rows.clear();
    for (int row = 0; row < commands.size(); ++row)
    {
        BulkCommand* command = commands.at(row);
        m_rows.append({command->address(), command->result()});
        // The lambda keeps the row number, not the command. That number stays right because rows
        // are added or removed only in begin(), which first cuts these connections.
        m_connections.append(connect(command, &BulkCommand::changed, this,
                                     [this, row](const BulkResult& result) { update(row, result); }));
        // A tab closed while its command runs leaves no result to wait for.
        m_connections.append(connect(command, &QObject::destroyed, this,
                                     [this, row]
                                     {
                                         // A command that has already reported keeps its result
                                         // when it is destroyed; only a row still Running turns
                                         // into a failure.
                                         if (m_rows.at(row).result.state == BulkResult::State::Running)
                                             update(row, {BulkResult::State::Failed, tr("tab closed")});
                                     }));
    }
    endResetModel();
}

QString BulkResultsModel::action() const
{
    return m_action;
}

BulkResult BulkResultsModel::result(int row) const
{
    // A row outside the table gives a default-constructed result instead of an assertion.
    return m_rows.value(row).result;
}

int BulkResultsModel::doneCount() const
{
    // Failed rows count as done. With five rows, two running and one failed, this gives 3 and
    // failedCount() gives 1.
    return static_cast<int>(std::count_if(m_rows.cbegin(), m_rows.cend(), [](const Row& row)
                                          { return row.result.state != BulkResult::State::Running; }));
}

int BulkResultsModel::failedCount() const
{
    return static_cast<int>(std::count_if(m_rows.cbegin(), m_rows.cend(), [](const Row& row)
                                          { return row.result.state == BulkResult::State::Failed; }));
}

int BulkResultsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : m_rows.size();
}

int BulkResultsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BulkResultsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows.at(index.row());
    const BulkResult::State state = row.result.state;
    // A running row falls through to the empty answer below, so the view paints it in its normal
    // text colour.
    if (role == Qt::ForegroundRole && index.column() == StateColumn && state != BulkResult::State::Running)
        return state == BulkResult::State::Succeeded ? kSucceededColour : kFailedColour;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column())
    {
    case DeviceColumn:
        return row.address;
    case StateColumn:
        if (state == BulkResult::State::Running)
            return tr("running");
        return state == BulkResult::State::Succeeded ? tr("finished") : tr("failed");
    case DetailColumn:
        return row.result.text;
    default:
        return {};
    }
}

QVariant BulkResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section)
    {
    case DeviceColumn:
        return tr("Device");
    case StateColumn:
        return tr("State");
    case DetailColumn:
        return tr("Result");
    default:
        return {};
    }
}

void BulkResultsModel::update(int row, const BulkResult& result)
{
    m_rows[row].result = result;
    // The whole row is announced because the state text, its colour and the detail text all come
    // from the result.
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}
