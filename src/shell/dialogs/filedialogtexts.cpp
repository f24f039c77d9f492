/*
 * Wraps the file dialog's model in an identity proxy that keeps rows and columns as they are and
 * rewrites just the display text of size and date.
 */
#include "filedialogtexts.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QLocale>

namespace {

// Columns of QFileSystemModel.
constexpr int kSizeColumn = 1;
constexpr int kDateColumn = 3;

} // namespace

void FileDialogTexts::apply(QFileDialog &dialog)
{
    // The dialog as parent deletes the proxy with itself.
    dialog.setProxyModel(new FileDialogTexts(&dialog));
}

QVariant FileDialogTexts::data(const QModelIndex &index, int role) const
{
    const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
    // Other roles, other columns and a source that is no QFileSystemModel pass through unchanged.
    if (role != Qt::DisplayRole || !files || !index.isValid()
        || (index.column() != kSizeColumn && index.column() != kDateColumn))
        return QIdentityProxyModel::data(index, role);
    // The file model accepts its own indexes, not the proxy's.
    const QModelIndex source = mapToSource(index);
    const QLocale locale;  // the window's language
    if (index.column() == kSizeColumn)
        return files->isDir(source) ? QString() : locale.formattedDataSize(files->size(source));
    return locale.toString(files->lastModified(source), QLocale::ShortFormat);
}
