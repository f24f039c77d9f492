#pragma once
// The rows of `lst_press`, produced on demand from one immutable list of connections
// (thousands of sockets need no list items).

#include "netstat/connectionlist.h"

#include <QAbstractTableModel>

#include <memory>
#include <vector>

class ProcessListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit ProcessListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void publish(std::shared_ptr<const std::vector<ConnectionRow>> rows);
    void clear();
    const ConnectionRow *rowAt(int row) const;

private:
    std::shared_ptr<const std::vector<ConnectionRow>> m_rows;
};
