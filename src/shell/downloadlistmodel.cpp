#include "downloadlistmodel.h"

#include "shell/imagelists.h"
#include "shell/listcolumns.h"

#include <QBrush>
#include <QColor>
#include <QFont>

DownloadListModel::DownloadListModel(QObject *parent) : QAbstractTableModel(parent) {}

int DownloadListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int DownloadListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 6;
}

QVariant DownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    const QList<ListColumn> &columns = ListColumnsOf(u"lv_downlist");
    if (section < 0 || section >= columns.size())
        return {};
    if (role == Qt::DisplayRole)
        return columns[section].caption;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(columns[section].alignment);
    return {};
}

QVariant DownloadListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const JsonNode &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole: {
        const DownloadRow shown = RowFromShowRow(m_rows.nameAt(index.row()), row);
        return index.column() == 0 ? shown.caption : shown.subItems.value(index.column() - 1);
    }
    case Qt::DecorationRole:
        return index.column() == 0 ? QVariant(IcoSam(int(row.integer("ico")))) : QVariant();
    case Qt::ForegroundRole:
        return std::size_t(index.row()) < m_looks.size() ? QBrush(QColor::fromRgb(QRgb(m_looks[std::size_t(index.row())].rgb)))
                                                         : QVariant();
    case Qt::FontRole:
        if (std::size_t(index.row()) < m_looks.size() && m_looks[std::size_t(index.row())].bold) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::ToolTipRole:
        return index.column() == 0 ? row.text("name") : QVariant();
    case GidRole:
        return gidAt(index.row());
    default:
        return {};
    }
}

void DownloadListModel::publish(JsonNode rows, std::vector<RowStyle> looks)
{
    const int before = m_rows.size();
    const int after = rows.size();
    if (before != after) {
        beginResetModel();
        m_rows = std::move(rows);
        m_looks = std::move(looks);
        endResetModel();
        return;
    }
    m_rows = std::move(rows);
    m_looks = std::move(looks);
    if (after > 0)
        emit dataChanged(index(0, 0), index(after - 1, columnCount() - 1));
}

void DownloadListModel::clear()
{
    publish(JsonNode::object(), {});
}

QString DownloadListModel::gidAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.nameAt(row) : QString();
}
