#pragma once
// The rows of the download list: the snapshot the last display pass published. The model
// owns it on the UI thread and reads it without any lock; a publish swaps in the next
// one and tells the view only what changed. Given the view's selection model, it keeps
// the selected and current downloads selected by gid while their rows move, and across
// a clear until rows come back.

#include "downloads/list/downloadlistsnapshot.h"

#include <QAbstractTableModel>
#include <QPointer>

#include <memory>

class QItemSelectionModel;

class DownloadListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // The raw value of a cell, for sorting: byte counts and speed as numbers, the
    // other columns as their text.
    static constexpr int RawRole = Qt::UserRole;
    // The gid of a row (the list keeps it as an invisible last field).
    static constexpr int GidRole = Qt::UserRole + 1;

    explicit DownloadListModel(QObject *parent = nullptr);
    ~DownloadListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Shows `rows` instead of the current snapshot: rows added or removed at the end,
    // and the rest repainted from the first row that changed (known when `rows` was
    // built from the current snapshot, else the first row).
    void publish(std::shared_ptr<const DownloadListSnapshot> rows);
    // Empties the list; the selection comes back, by gid, with the next rows published.
    void clear();

    // Keeps the selection of `selection` (a selection model over this model) by gid
    // across publishes.
    void keepSelectionOf(QItemSelectionModel *selection);

    // Gid of a row; empty when out of range.
    QString gidAt(int row) const;

private:
    struct KeptSelection;
    KeptSelection selectionBefore() const;
    void restoreSelection(const KeptSelection &kept);

    std::shared_ptr<const DownloadListSnapshot> m_rows;
    QPointer<QItemSelectionModel> m_selection;
    std::unique_ptr<KeptSelection> m_clearedSelection;  // taken by a clear, for the rows to come
};
