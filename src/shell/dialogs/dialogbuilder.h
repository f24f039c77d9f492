#pragma once
// Dialogs put together at run time: a caption, controls stacked from top to bottom and a
// row of buttons, each given as a JSON text such as {"Caption":"确认","ModalResult":1}.
// exec() answers the modal result of the button that closed the dialog: 1 confirm,
// 2 cancel, 3 and 4 further choices; Escape and the window's close button answer 2.

#include <QDialog>
#include <QStringList>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

// A one-line path box with an optional browse button.
class PathField : public QWidget
{
    Q_OBJECT

public:
    enum class Mode { Folder, OpenFile, OpenFiles };

    // `filter` uses the "description|pattern" form of the form's pickers
    // (e.g. "torrent File|*.torrent"); it only matters for the file modes.
    PathField(Mode mode, const QString &browseTitle, const QString &filter = {}, QWidget *parent = nullptr);

    QLineEdit *edit() const { return m_edit; }
    QPushButton *browseButton() const { return m_browse; }
    // The chosen paths: every file of the last pick, or the box's text as one path.
    QStringList paths() const;
    void setPaths(const QStringList &paths);

private:
    void browse();

    Mode m_mode;
    QString m_title;
    QString m_filter;
    QStringList m_picked;
    QLineEdit *m_edit;
    QPushButton *m_browse;
};

class DialogBuilder : public QDialog
{
    Q_OBJECT

public:
    enum Result { Confirm = 1, Cancel = 2 };

    // `width` 0 lets the dialog size itself to its controls.
    explicit DialogBuilder(const QString &caption, int width = 0, QWidget *parent = nullptr);

    // Controls, added below the ones before.
    QLabel *addLabel(const QString &text);
    QLineEdit *addLineEdit(const QString &text = {}, const QString &hint = {});
    QPlainTextEdit *addMemo(const QString &text, int height, bool readOnly = false);
    QListWidget *addCheckList(int height);
    PathField *addPathField(PathField::Mode mode, const QString &browseTitle, const QString &filter = {});
    // Any other control; the dialog takes ownership.
    QWidget *addWidget(QWidget *control);

    // A button at the end of the button row from its JSON text. A button whose
    // "ModalResult" is missing or 0 does not close the dialog. Returns nullptr for a
    // text that is not a JSON object.
    QPushButton *addButton(const QString &json);
    QList<QPushButton *> buttons() const { return m_buttons; }

    // exec() (inherited) shows the dialog modally and answers the modal result.

public slots:
    // Escape and the close button: "cancel".
    void reject() override;

private:
    QVBoxLayout *m_controls;
    QHBoxLayout *m_buttonRow;
    QList<QPushButton *> m_buttons;
};
