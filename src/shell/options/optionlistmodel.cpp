/*
 * Presents a shared, read-only set of option rows as a table of caption, value and hint. A change
 * never alters the current set: publish() and setValue() put a new one in its place and tell the
 * views. m_rows is never null, so the accessors use it without a check.
 */
#include "optionlistmodel.h"

#include "shell/widgets/listcolumns.h"

#include <QBrush>
#include <QColor>
#include <QGuiApplication>
#include <QPalette>

namespace {

constexpr int kColumns = 3;

// Standard yields an empty QVariant, which leaves the text in the view's own colour.
QVariant brushOf(OptionColor color)
{
    switch (color) {
    case OptionColor::Grey:
        return QBrush(QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text));
    case OptionColor::Red:
        return QBrush(QColor(0xFF, 0x00, 0x00));
    case OptionColor::Blue:
        return QBrush(QColor(0x00, 0x00, 0xFF));
    case OptionColor::Standard:
        break;
    }
    return {};
}

} // namespace

OptionListModel::OptionListModel(QObject *parent)
    : QAbstractTableModel(parent), m_rows(std::make_shared<OptionListRows>())
{
}

int OptionListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : m_rows->size();
}

int OptionListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant OptionListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return ListColumnHeader(u"lv_conf", section, orientation, role);
}

QVariant OptionListModel::data(const QModelIndex &index, int role) const
{
    const OptionListRow *row = index.isValid() ? rowAt(index.row()) : nullptr;
    if (!row || index.column() >= kColumns)
        return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return column == 0 ? row->caption : column == 1 ? row->value : row->hint;
    case Qt::ToolTipRole: {
        const QString text = column == 0 ? row->caption : column == 1 ? row->value : row->hint;
        return row->note.isEmpty() ? text : text + QStringLiteral("\n\n") + row->note;
    }
    case Qt::ForegroundRole:
        return column == 0 ? QVariant() : brushOf(column == 1 ? row->valueColor : row->hintColor);
    case LockedRole:
        return row->locked;
    default:
        return {};
    }
}

void OptionListModel::publish(std::shared_ptr<const OptionListRows> rows)
{
    beginResetModel();
    // A null pointer becomes an empty set, which keeps m_rows valid.
    m_rows = rows ? std::move(rows) : std::make_shared<OptionListRows>();
    endResetModel();
}

void OptionListModel::setValue(int row, const QString &value)
{
    if (!rowAt(row))
        return;
    // Replaces the whole set with a changed copy. Pointers obtained earlier from rowAt() may
    // dangle afterwards.
    m_rows = std::make_shared<OptionListRows>(m_rows->withValue(row, value));
    emit dataChanged(index(row, 0), index(row, kColumns - 1));
}

const OptionListRow *OptionListModel::rowAt(int row) const
{
    // Accepts any number, including the -1 that stands for no row.
    return row >= 0 && row < m_rows->size() ? &m_rows->at(row) : nullptr;
}
