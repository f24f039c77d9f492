/*
 * Keeps the published history rows by value and answers the view from that copy, so drawing a cell
 * never reads the download store. publish() replaces the copy inside a model reset, and gidAt()
 * and isSeparator() let the page turn a row position back into a record.
 */
#include "historylistmodel.h"

#include "shell/widgets/listcolumns.h"

#include <QBrush>
#include <QColor>

namespace {

constexpr int kColumns = 5;

const QString &cellText(const HistoryRow &row, int column)
{
    switch (column) {
    case 0:
        return row.date;
    case 1:
        return row.status;
    case 2:
        return row.name;
    case 3:
        return row.dir;
    default:
        return row.info;
    }
}

} // namespace

HistoryListModel::HistoryListModel(QObject *parent) : QAbstractTableModel(parent) {}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.rows.size());
}

int HistoryListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant HistoryListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return ListColumnHeader(u"lv_histdown", section, orientation, role);
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    // The column check matters because cellText() returns the info text for whatever column it
    // does not know.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumns)
        return {};
    const HistoryRow &row = m_rows.rows[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return cellText(row, index.column());
    case Qt::ToolTipRole:
        // Names and paths are often wider than their columns.
        return index.column() == 2 || index.column() == 3 ? cellText(row, index.column()) : QVariant();
    case Qt::ForegroundRole:
        // A row without a colour of its own returns an empty variant, and the view falls back to
        // its palette.
        return row.rgb ? QVariant(QBrush(QColor::fromRgb(QRgb(*row.rgb)))) : QVariant();
    case GidRole:
        return row.gid;
    case SeparatorRole:
        return row.isSeparator();
    default:
        return {};
    }
}

void HistoryListModel::publish(HistoryRows rows)
{
    // The reset makes the view drop its selection and old indexes, so callers restore what they
    // want to keep.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

QString HistoryListModel::gidAt(int row) const
{
    // Negative rows are refused before the cast: -1 as size_t would be a huge index.
    return row >= 0 && row < rowCount() ? m_rows.rows[std::size_t(row)].gid : QString();
}

bool HistoryListModel::isSeparator(int row) const
{
    return row >= 0 && row < rowCount() && m_rows.rows[std::size_t(row)].isSeparator();
}
