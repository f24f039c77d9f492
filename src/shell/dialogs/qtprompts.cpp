/*
 * Shows prompts as modal Qt widgets and hands the user's answer back as the return value. Notices
 * and questions are message boxes widened by fitCaption(). The three pickers share one pattern:
 * parent from pickerParent(), columns from FileDialogTexts, an empty result on cancel. runDialog()
 * builds a dialog from a form description and writes typed text back into that same form. The
 * toast alone goes out over D-Bus and does not wait.
 */
#include "qtprompts.h"

#include "shell/dialogs/dialogbuilder.h"
#include "shell/dialogs/filedialogtexts.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVariantMap>

#include <functional>

namespace {

// A message box sizes itself to its text; a short text under a long caption would cut the
// caption off. A spacer row keeps the box as wide as its caption needs.
void fitCaption(QMessageBox &box)
{
    // The message box's inner layout is a grid by Qt's choice, not by contract; should the cast
    // fail, the box just keeps its natural width.
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid || box.windowTitle().isEmpty())
        return;
    // Room for the title bar's icon and buttons beside the caption.
    constexpr int titleBarExtra = 140;
    // A caption 200 pixels wide asks for a box of at least 340.
    const int width = box.fontMetrics().horizontalAdvance(box.windowTitle()) + titleBarExtra;
    // rowCount() is the index of the first row past the last, so the spacer lands below the
    // content, spanning every column. With height 0 it adds width alone, and the layout takes
    // ownership.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

} // namespace

// Blocks until the box is closed. A `kind` other than 1, 2 or 3 gives a box without an icon.
void QtPrompts::showNotice(const QString &text, int kind, const QString &caption)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (kind) {
    case 1: icon = QMessageBox::Information; break;
    case 2: icon = QMessageBox::Critical; break;
    case 3: icon = QMessageBox::Warning; break;
    default: break;
    }
    QMessageBox box(icon, caption, text, QMessageBox::Ok, m_parent);
    // Set before exec(), since changing window flags hides a window that is already shown.
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    fitCaption(box);
    box.exec();
}

bool QtPrompts::askYesNo(const QString &text, const QString &caption)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, m_parent);
    // The questions delete or stop things: a stray Enter must not say yes.
    box.setDefaultButton(QMessageBox::No);
    // Esc and closing the box count as No too.
    box.setEscapeButton(QMessageBox::No);
    fitCaption(box);
    return box.exec() == QMessageBox::Yes;
}

// Asked at the moment a picker opens, because the modal widget changes over time. The result may
// be null, which makes the picker a window without a parent.
QWidget *QtPrompts::pickerParent() const
{
    // A picker opened from a dialog stays above that dialog.
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return m_parent;
}

// Returns an empty string when the user cancels, so callers need no separate flag.
QString QtPrompts::pickFile(const QString &title, const QString &filter, const QString &defaultExt,
                            const QString &startDir)
{
    QFileDialog dialog(pickerParent(), title, startDir, FileDialogFilter(filter));
    FileDialogTexts::apply(dialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Completes a typed name that has no extension: with the suffix `txt`, `a` becomes `a.txt`.
    dialog.setDefaultSuffix(defaultExt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// Same steps as pickFile(), but ExistingFiles allows several choices; cancelling gives an empty
// list.
QStringList QtPrompts::pickFiles(const QString &title, const QString &filter, const QString &defaultExt,
                                 const QString &startDir)
{
    QFileDialog dialog(pickerParent(), title, startDir, FileDialogFilter(filter));
    FileDialogTexts::apply(dialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setDefaultSuffix(defaultExt);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString QtPrompts::pickFolder(const QString &title, const QString &okText, const QString &startDir)
{
    QFileDialog dialog(pickerParent(), title, startDir);
    FileDialogTexts::apply(dialog);
    dialog.setFileMode(QFileDialog::Directory);
    // Works together with Directory mode: the mode limits what can be chosen, this option keeps
    // files out of the view.
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, okText);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void QtPrompts::showToast(const QString &title, const QString &body)
{
    // Desktop notification; nothing happens when no notification service runs.
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The argument types form the D-Bus signature, so the order and the `0u` matter: a plain 0
    // would go out as a signed integer and not match Notify. 0 replaces no earlier notification,
    // -1 leaves the display time to the service.
    msg << QStringLiteral("Zorvik") << 0u << QStringLiteral("zorvik") << title << body << QStringList()
        << QVariantMap() << -1;
    // Returns at once, so a slow notification service cannot hold up the window; the reply is
    // dropped.
    QDBusConnection::sessionBus().asyncCall(msg);
}

void QtPrompts::copyToClipboard(const QString &text)
{
    QApplication::clipboard()->setText(text);
}

// `typed` runs parallel to `form.controls`: a control whose text can change pushes a reader and
// continues, the rest leave the switch by break and push an empty function. Label, Edit, read-only
// Memo give [empty, reader, empty]. A new control kind must keep to one entry per control, or
// texts land in the wrong control.
int QtPrompts::runDialog(DialogForm &form)
{
    DialogBuilder dialog(form.caption, 0, m_parent);
    // Per control, the box whose text goes back into it.
    QList<std::function<QString()>> typed;
    for (const DialogControl &c : form.controls) {
        switch (c.kind) {
        case DialogControl::Kind::Label:
            dialog.addLabel(c.text);
            break;
        case DialogControl::Kind::Edit: {
            QLineEdit *edit = dialog.addLineEdit(c.text, c.placeholder);
            edit->setReadOnly(c.readOnly);
            if (c.width > 0)
                edit->setMinimumWidth(c.width);
            // The lambda holds a bare widget pointer; it stays valid because `dialog` lives until
            // this method returns.
            typed << [edit] { return edit->text(); };
            continue;
        }
        case DialogControl::Kind::Folder:
        case DialogControl::Kind::File: {
            const PathField::Mode mode =
                c.kind == DialogControl::Kind::Folder ? PathField::Mode::Folder : PathField::Mode::OpenFile;
            PathField *field = dialog.addPathField(mode, c.browseTitle, c.filter);
            field->edit()->setText(c.text);
            field->edit()->setPlaceholderText(c.placeholder);
            field->edit()->setReadOnly(c.readOnly);
            // A read-only box alone would still let the browse button replace the path.
            field->browseButton()->setEnabled(!c.readOnly);
            if (c.width > 0)
                field->setMinimumWidth(c.width);
            typed << [field] { return field->edit()->text(); };
            continue;
        }
        case DialogControl::Kind::Memo: {
            // A height of 0 or less means the default of 300.
            QPlainTextEdit *memo = dialog.addMemo(c.text, c.height > 0 ? c.height : 300, c.readOnly);
            memo->setPlaceholderText(c.placeholder);
            if (c.width > 0)
                memo->setMinimumWidth(c.width);
            if (!c.readOnly) {
                typed << [memo] { return memo->toPlainText(); };
                continue;
            }
            break;
        }
        }
        typed << nullptr;
    }
    for (const QString &button : form.buttons)
        dialog.addButton(button);
    const int result = dialog.exec();
    // Runs whichever button closed the dialog, so the form holds the edited texts after a cancel
    // as well; callers decide by the returned result.
    for (qsizetype i = 0; i < form.controls.size(); ++i)
        if (typed[i])
            form.controls[i].text = typed[i]();
    return result;
}
