/*
 * Serves the download list to a Qt view without holding any row data: m_rows bounds what the view
 * may ask for, and data() looks the row up in the store on each request. publish() sets that bound
 * and tells the view what to redraw, so it has to follow a change of the store's rows. gidAt()
 * goes through data() as well and so reads the store's current content.
 */
#include "downloadlistmodel.h"

#include "downloads/downloadrows.h"
#include "downloads/downloadstore.h"
#include "shell/imagelists.h"
#include "shell/listcolumns.h"

#include <QBrush>
#include <QColor>
#include <QFont>

DownloadListModel::DownloadListModel(DownloadStore &store, QObject *parent)
    : QAbstractTableModel(parent), m_store(store)
{
}

int DownloadListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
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
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    DownloadRow row;
    // A row the store cannot deliver draws as an empty cell, even while m_rows still counts it.
    if (!DownloadRowAt(m_store, index.row(), row))
        return {};
    // The gid is the last sub item; value() turns a missing one into an empty string.
    const QString gid = row.subItems.value(row.subItems.size() - 1);
    switch (role) {
    case Qt::DisplayRole:
        // Sub items start at column 1, so column 3 reads subItems 2.
        return index.column() == 0 ? row.caption : row.subItems.value(index.column() - 1);
    case Qt::DecorationRole:
        return index.column() == 0 && row.imageIndex >= 0 ? QVariant(IcoSam(row.imageIndex)) : QVariant();
    case Qt::ForegroundRole:
        return QBrush(QColor::fromRgb(QRgb(RowStyleForGid(m_store, gid).rgb)));
    case Qt::FontRole:
        if (RowStyleForGid(m_store, gid).bold) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::ToolTipRole:
        return index.column() == 0 ? row.caption : QVariant();
    case GidRole:
        return gid;
    default:
        return {};
    }
}

void DownloadListModel::publish(int rows)
{
    // A new count needs a full reset, which drops the view's selection. With an equal count
    // dataChanged repaints the cells and leaves the selection alone.
    if (rows != m_rows) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
}

QString DownloadListModel::gidAt(int row) const
{
    return data(index(row, 0), GidRole).toString();
}
