#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QVector>

#include "device/BulkResult.h"

class BulkCommand;

// The results of the last action for all devices: one row per device, in
// the order of the tabs, each following its device's BulkCommand while it runs.
class BulkResultsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        DeviceColumn,
        StateColumn,
        DetailColumn,
        ColumnCount,
    };

    explicit BulkResultsModel(QObject* parent = nullptr);

    // Replaces the rows with one per command, before the commands start.
    void begin(const QString& action, const QList<BulkCommand*>& commands);
    QString action() const;
    BulkResult result(int row) const;
    // Rows with their final result, and those of them that failed.
    int doneCount() const;
    int failedCount() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row
    {
        QString address;
        BulkResult result;
    };

    void update(int row, const BulkResult& result);

    QString m_action;
    QVector<Row> m_rows;
    // The commands of an earlier action must not write into these rows.
    QList<QMetaObject::Connection> m_connections;
};
