/*
 * Presents the format rows as a table with a tick box in column 0. setRows replaces the whole list
 * in a model reset, while ticks, status and the downloading name change in place and are announced
 * with dataChanged. Colour and weight are not stored: data works them out on each request from the
 * row and m_downloading, so a new name needs only a signal to redraw.
 */
#include "formatlistmodel.h"

#include "shell/widgets/listcolumns.h"

#include <QColor>
#include <QFont>

namespace {

constexpr int kColumns = 7;

// Colour and weight come from one rule, so ForegroundRole and FontRole cannot disagree about a
// row.
struct RowLook
{
    QColor colour;
    bool bold = false;
};

// Format rows only; the first matching rule wins.
RowLook lookOf(const FormatRow &row, const QString &downloading)
{
    // The order matters: a row of height 1080 with status "已下载" is drawn blue, not green, and
    // turns red while its caption is the downloading name.
    const QString status = row.values.value(FormatRow::Status);
    if (row.caption == downloading)
        return {QColor(255, 0, 0), true};
    if (status == u"已下载")
        return {QColor(0, 0, 255), true};
    if (status == u"已合并")
        return {QColor(255, 0, 255), true};
    if (row.height >= 1080)
        return {QColor(0, 128, 0), true};
    if (row.resolution == u"audio only")
        return {QColor(128, 0, 128), false};
    return {QColor(109, 109, 109), false};
}

} // namespace

FormatListModel::FormatListModel(QObject *parent) : QAbstractTableModel(parent) {}

int FormatListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int FormatListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant FormatListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    const QList<ListColumn> &columns = ListColumnsOf(u"lv_videolist");
    if (section < 0 || section >= columns.size())
        return {};
    if (role == Qt::DisplayRole)
        return columns[section].caption;
    return {};
}

QVariant FormatListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumns)
        return {};
    const FormatRow &row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        // The caption fills column 0, so the values are shifted by one: column 3 shows values[2].
        // value() gives an empty string where a row has fewer values.
        return index.column() == 0 ? row.caption : row.values.value(index.column() - 1);
    case Qt::CheckStateRole:
        if (index.column() == 0 && m_checksVisible)
            return row.checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::ForegroundRole:
        // Rows that are no format, or have three values or fewer, keep the view's own colour and
        // font.
        if (row.isFormat && row.values.size() > 3)
            return lookOf(row, m_downloading).colour;
        return {};
    case Qt::FontRole:
        if (row.isFormat && row.values.size() > 3 && lookOf(row, m_downloading).bold) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    case GroupKeyRole:
        return row.values.value(FormatRow::GroupKey);
    default:
        return {};
    }
}

bool FormatListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != 0 || !m_checksVisible)
        return false;
    // Only Qt::Checked ticks the row; a partial state counts as unticked.
    setChecked(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags FormatListModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 0 && m_checksVisible)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

void FormatListModel::setRows(QList<FormatRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void FormatListModel::setChecked(int row, bool checked)
{
    if (row < 0 || row >= m_rows.size())
        return;
    if (checked)
        TickInGroup(m_rows, row);
    else
        m_rows[row].checked = false;
    // Ticking one row can untick another in its group, so the whole first column is announced, not
    // just this row.
    emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
}

void FormatListModel::toggle(int row)
{
    if (!m_checksVisible || row < 0 || row >= m_rows.size())
        return;
    setChecked(row, !m_rows[row].checked);
}

QStringList FormatListModel::checkedCaptions() const
{
    QStringList captions;
    for (const FormatRow &row : m_rows) {
        if (row.checked)
            captions << row.caption;
    }
    return captions;
}

void FormatListModel::setChecksVisible(bool visible)
{
    if (visible == m_checksVisible)
        return;
    // The item flags change along with the check role, so a reset is used. It also makes attached
    // views drop their selection.
    beginResetModel();
    m_checksVisible = visible;
    endResetModel();
}

void FormatListModel::setDownloadingName(const QString &name)
{
    m_downloading = name;
    // With no rows the last row would be -1 and the index invalid, so an empty list emits nothing.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
}

void FormatListModel::setStatus(int row, const QString &text)
{
    // A row whose values end before the status position has no place for the text and is left as
    // it is.
    if (row < 0 || row >= m_rows.size() || m_rows[row].values.size() <= FormatRow::Status)
        return;
    m_rows[row].values[FormatRow::Status] = text;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1), {Qt::DisplayRole});
}
