#pragma once
// The rows of the download list: a model over the published show rows. It holds no
// items of its own beyond that tree; each cell is produced when the view asks for it.

#include "common/jsontree.h"
#include "downloads/downloadrows.h"

#include <QAbstractTableModel>

#include <vector>

class DownloadListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // The gid of a row (the list keeps it as an invisible last field).
    static constexpr int GidRole = Qt::UserRole + 1;

    explicit DownloadListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Shows these rows (named by gid, in list order). Only call it when they changed:
    // the view repaints every row it shows.
    void publish(JsonNode rows, std::vector<RowStyle> looks);
    void clear();

    // Gid of a row; empty when out of range.
    QString gidAt(int row) const;

private:
    JsonNode m_rows = JsonNode::object();
    std::vector<RowStyle> m_looks;
};
