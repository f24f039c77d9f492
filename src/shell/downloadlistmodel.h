#pragma once
// The rows of the download list: a virtual model over the published show rows of the
// download store. It copies nothing; each cell is read when the view draws it.

#include <QAbstractTableModel>

class DownloadStore;

class DownloadListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // The gid of a row (the list keeps it as an invisible last field).
    static constexpr int GidRole = Qt::UserRole + 1;

    explicit DownloadListModel(DownloadStore &store, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The store's show rows were replaced: shows `rows` of them and repaints. Only call
    // it when they changed.
    void publish(int rows);
    void clear() { publish(0); }

    // Gid of a row; empty when out of range.
    QString gidAt(int row) const;

private:
    DownloadStore &m_store;
    int m_rows = 0;
};
