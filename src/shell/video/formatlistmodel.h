#pragma once
// The format list `lv_videolist` as a model: one row per FormatRow, the tick on the "ID"
// column (one tick per group key), the colours of the rows and the row that downloads now.

#include "video/formatrows.h"

#include <QAbstractTableModel>
#include <QStringList>

class FormatListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int GroupKeyRole = Qt::UserRole + 1;

    explicit FormatListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void setRows(QList<FormatRow> rows);
    void clear() { setRows({}); }
    const QList<FormatRow> &rows() const { return m_rows; }

    // Ticks (keeping one tick per group) or unticks a row.
    void setChecked(int row, bool checked);
    // Inverts the tick of a row; nothing while the tick boxes are hidden.
    void toggle(int row);
    // The status column "操作" of a row.
    void setStatus(int row, const QString &text);
    QStringList checkedCaptions() const;

    // Tick boxes are hidden while a download attempt runs.
    void setChecksVisible(bool visible);
    bool checksVisible() const { return m_checksVisible; }
    // The format id of the row that downloads now (drawn red).
    void setDownloadingName(const QString &name);

private:
    QList<FormatRow> m_rows;
    bool m_checksVisible = true;
    QString m_downloading;
};
