#pragma once
// The rows of the option list `lv_conf`: the rows the last refresh built, shown as they
// are. A refresh replaces them all; an edit replaces one row's value.

#include "downloads/options/optionlistrows.h"

#include <QAbstractTableModel>

#include <memory>

class OptionListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // Whether a row is locked (the separator and the rows below it).
    static constexpr int LockedRole = Qt::UserRole;

    explicit OptionListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Shows `rows` in place of the current ones.
    void publish(std::shared_ptr<const OptionListRows> rows);
    // Gives one row a new value.
    void setValue(int row, const QString &value);

    const OptionListRows &rows() const { return *m_rows; }
    // The row; nullptr when out of range.
    const OptionListRow *rowAt(int row) const;

private:
    std::shared_ptr<const OptionListRows> m_rows;
};
