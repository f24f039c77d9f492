#pragma once
// The file list of Qt's own file dialog (used where the desktop offers no file dialog of
// its own) in the window's language: sizes and dates in the Chinese form. Qt writes them
// in the system locale's form, which is English on a machine set to C or en_US; type names
// come from the MIME database in the window's locale (InstallQtTranslations).

#include <QIdentityProxyModel>

class QFileDialog;

class FileDialogTexts : public QIdentityProxyModel
{
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // Puts the texts on `dialog`'s list; a desktop's own dialog does not use it.
    static void apply(QFileDialog &dialog);

    QVariant data(const QModelIndex &index, int role) const override;
};
