#pragma once
// The rows of the download history `lv_histdown`: 时间, 状态, 名称, Dir, 信息, coloured by
// status, with the record's gid as data of GidRole (empty on a day separator). A publish
// replaces every row at once; the page puts the selection back by position.

#include "downloads/history/historyrows.h"

#include <QAbstractTableModel>

class HistoryListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int GidRole = Qt::UserRole + 1;
    // True on the empty row between two days.
    static constexpr int SeparatorRole = Qt::UserRole + 2;

    explicit HistoryListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void publish(HistoryRows rows);

    // The row's gid; empty for a separator or a row out of range.
    QString gidAt(int row) const;
    bool isSeparator(int row) const;
    // Rows that show a record.
    int recordRows() const { return m_rows.recordRows; }

private:
    HistoryRows m_rows;
};
