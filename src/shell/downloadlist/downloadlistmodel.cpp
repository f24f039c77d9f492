/*
 * Serves the download list from a shared read-only snapshot that publish() replaces as a whole.
 * publish() works in a fixed order: record the selection by gid, swap the snapshot while
 * announcing the change in row count, signal changed rows, then put the selection back. Rows are
 * thus tied to positions and the selection to downloads. clear() also goes through publish(), but
 * first sets the selection aside for the next non-empty snapshot.
 */
#include "downloadlistmodel.h"

#include "shell/widgets/imagelists.h"
#include "shell/widgets/listcolumns.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QItemSelectionModel>

#include <algorithm>
#include <utility>

namespace {

constexpr int kColumns = 6;

// One shared empty snapshot stands in for null, so `m_rows` can be read without a check from
// construction on.
const std::shared_ptr<const DownloadListSnapshot> &emptyRows()
{
    static const std::shared_ptr<const DownloadListSnapshot> empty = std::make_shared<DownloadListSnapshot>();
    return empty;
}

// Gives sizes and speed as numbers instead of formatted text, so they compare by value. Columns 4
// and 5 have text alone and give `texts[3]` and `texts[4]`, as column 0 is the caption and has no
// place in `texts`.
QVariant rawValue(const DownloadListRow &row, int column)
{
    switch (column) {
    case 0:
        return row.caption;
    case 1:
        return qlonglong(row.totalBytes);
    case 2:
        return qlonglong(row.completedBytes);
    case 3:
        return qlonglong(row.speed);
    default:
        return row.texts[std::size_t(column - 1)];
    }
}

} // namespace

// The selected rows and the current one, by gid.
struct DownloadListModel::KeptSelection
{
    // The row allows a quick check whether anything moved; the gid finds the download again if it
    // did.
    QList<std::pair<int, QString>> selected;  // row, gid
    int currentRow = -1, currentColumn = 0;
    QString currentGid;

    bool empty() const { return selected.isEmpty() && currentGid.isEmpty(); }
};

DownloadListModel::DownloadListModel(QObject *parent) : QAbstractTableModel(parent), m_rows(emptyRows()) {}

DownloadListModel::~DownloadListModel() = default;

int DownloadListModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows->rows.size());
}

int DownloadListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant DownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return ListColumnHeader(u"lv_downlist", section, orientation, role);
}

QVariant DownloadListModel::data(const QModelIndex &index, int role) const
{
    // Checked before the snapshot is indexed, as an index taken from a longer list may point past
    // the end.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumns)
        return {};
    const DownloadListRow &row = m_rows->rows[std::size_t(index.row())];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return column == 0 ? row.caption : row.texts[std::size_t(column - 1)];
    case Qt::DecorationRole:
        return column == 0 && row.imageIndex >= 0 ? QVariant(IcoSam(row.imageIndex)) : QVariant();
    case Qt::ForegroundRole:
        return QBrush(QColor::fromRgb(QRgb(row.rgb)));
    case Qt::FontRole:
        if (row.bold) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::ToolTipRole:
        return column == 0 ? row.caption : QVariant();
    case RawRole:
        return rawValue(row, column);
    case GidRole:
        return row.gid;
    default:
        return {};
    }
}

// Growth and shrinkage are announced at the tail, wherever the real change was; the rows common to
// both lists are repainted instead. From 10 rows to 12, rows 10 and 11 are inserted and changes
// are signalled within 0 to 9.
void DownloadListModel::publish(std::shared_ptr<const DownloadListSnapshot> rows)
{
    if (!rows)
        rows = emptyRows();
    const int before = rowCount();
    const int after = int(rows->rows.size());
    const int common = std::min(before, after);
    // Rows before firstChanged are known equal only when `rows` was built from ours.
    const bool fromOurs = m_rows->serial != 0 && rows->base == m_rows->serial;
    // Clamped so that the signalled range stays inside the common rows. With 10 common rows,
    // firstChanged 7 repaints rows 7 to 9, while 4 would leave 6 to repaint, more than half, and
    // so becomes 0.
    int firstChanged = fromOurs ? std::clamp(rows->firstChanged, 0, common) : 0;
    // Repainting everything costs no more than most of it.
    if (common - firstChanged > common / 2)
        firstChanged = 0;

    // Has to be read before the swap: afterwards the same rows may hold other downloads, and
    // removed rows drop out of the selection.
    KeptSelection kept = selectionBefore();
    if (after > 0 && m_clearedSelection) {
        // Nobody could select in the empty list: what was selected before it emptied comes back.
        if (kept.empty())
            kept = std::move(*m_clearedSelection);
        // Used once; later snapshots go by the live selection.
        m_clearedSelection.reset();
    }
    if (after > before) {
        // The snapshot is swapped between begin and end, so rowCount() changes exactly where views
        // expect it to.
        beginInsertRows({}, before, after - 1);
        m_rows = std::move(rows);
        endInsertRows();
    } else if (after < before) {
        beginRemoveRows({}, after, before - 1);
        m_rows = std::move(rows);
        endRemoveRows();
    } else {
        m_rows = std::move(rows);
    }
    // False when no rows are common or nothing changed; appended rows are left out, as their
    // insertion already makes views read them.
    if (firstChanged < common)
        emit dataChanged(index(firstChanged, 0), index(common - 1, kColumns - 1));
    restoreSelection(kept);
}

void DownloadListModel::clear()
{
    // On an already empty list the selection set aside earlier is kept, so clearing twice does not
    // lose it.
    if (rowCount() > 0) {
        KeptSelection kept = selectionBefore();
        m_clearedSelection = kept.empty() ? nullptr : std::make_unique<KeptSelection>(std::move(kept));
    }
    publish(emptyRows());
}

void DownloadListModel::keepSelectionOf(QItemSelectionModel *selection)
{
    m_selection = selection;
}

// Out of range gives an empty string, which restoreSelection() relies on to see that a kept row is
// gone.
QString DownloadListModel::gidAt(int row) const
{
    return row >= 0 && row < rowCount() ? m_rows->rows[std::size_t(row)].gid : QString();
}

// Empty when there is no selection model or it serves another model. The current cell is recorded
// apart from the selected rows, since it can lie outside them.
DownloadListModel::KeptSelection DownloadListModel::selectionBefore() const
{
    KeptSelection kept;
    if (!m_selection || m_selection->model() != this)
        return kept;
    for (const QModelIndex &i : m_selection->selectedRows())
        kept.selected.append({i.row(), gidAt(i.row())});
    const QModelIndex current = m_selection->currentIndex();
    if (current.isValid()) {
        kept.currentRow = current.row();
        kept.currentColumn = current.column();
        kept.currentGid = gidAt(current.row());
    }
    return kept;
}

void DownloadListModel::restoreSelection(const KeptSelection &kept)
{
    if (!m_selection || m_selection->model() != this || kept.empty())
        return;
    // Nothing to do while every kept row still holds its download.
    const auto stayed = [this](int row, const QString &gid) { return gidAt(row) == gid; };
    bool moved = !kept.currentGid.isEmpty() && !stayed(kept.currentRow, kept.currentGid);
    for (const auto &[row, gid] : kept.selected)
        moved = moved || !stayed(row, gid);
    // The count catches what the gids cannot: after clear() and a republish of the same rows,
    // every gid matches but nothing is selected any more.
    if (!moved && m_selection->selectedRows().size() == kept.selected.size())
        return;

    // One pass builds the lookup, instead of a scan of the list per kept row.
    QHash<QString, int> rowOf;
    rowOf.reserve(rowCount());
    for (int r = 0; r < rowCount(); ++r)
        rowOf.insert(m_rows->rows[std::size_t(r)].gid, r);
    QItemSelection selection;
    for (const auto &[row, gid] : kept.selected) {
        const auto at = rowOf.constFind(gid);
        // Downloads that have left the list drop out of the selection.
        if (at != rowOf.constEnd())
            selection.select(index(*at, 0), index(*at, kColumns - 1));
    }
    const auto current = rowOf.constFind(kept.currentGid);
    // NoUpdate moves the current cell without touching the selection, which the next call then
    // replaces in one step.
    if (!kept.currentGid.isEmpty() && current != rowOf.constEnd())
        m_selection->setCurrentIndex(index(*current, kept.currentColumn), QItemSelectionModel::NoUpdate);
    m_selection->select(selection, QItemSelectionModel::ClearAndSelect);
}
