/*
 * Serves table cells straight from a shared, immutable vector of connections, so a refresh swaps
 * one pointer instead of filling items. publish replaces the vector inside a model reset, and
 * clear publishes null, which rowCount and rowAt both treat as an empty list.
 */
#include "processlistmodel.h"

#include "shell/widgets/listcolumns.h"

#include <QColor>

namespace {

const QList<ListColumn> &columns()
{
    return ListColumnsOf(u"lst_press");
}

} // namespace

ProcessListModel::ProcessListModel(QObject *parent) : QAbstractTableModel(parent) {}

int ProcessListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_rows ? 0 : int(m_rows->size());
}

int ProcessListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columns().size());
}

QVariant ProcessListModel::data(const QModelIndex &index, int role) const
{
    // An invalid index has row -1, for which rowAt returns null, so no separate validity check is
    // needed.
    const ConnectionRow *row = rowAt(index.row());
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return ConnectionList::columnTexts(*row).value(index.column());
    case Qt::ForegroundRole:
        if (row->ours)
            return QColor(Qt::red);
        return {};
    default:
        return {};
    }
}

QVariant ProcessListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return ListColumnHeader(u"lst_press", section, orientation, role);
}

void ProcessListModel::publish(std::shared_ptr<const std::vector<ConnectionRow>> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void ProcessListModel::clear()
{
    publish(nullptr);
}

const ConnectionRow *ProcessListModel::rowAt(int row) const
{
    // The pointer refers into the current vector: do not keep it across publish or clear.
    return m_rows && row >= 0 && row < int(m_rows->size()) ? &(*m_rows)[size_t(row)] : nullptr;
}
