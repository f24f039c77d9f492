/*
 * Builds modal dialogs piece by piece: controls go into one vertical layout and buttons into a row
 * below it, in the order of the calls. A button with a nonzero modal result ends the dialog
 * through done(), which makes that number the answer of exec(). The path box keeps a multi-file
 * pick beside its visible text and drops it once the user types, so callers should ask it for
 * paths and not read the text.
 */
#include "dialogbuilder.h"

#include "common/json/jsontree.h"
#include "common/util/prompts.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

PathField::PathField(Mode mode, const QString &browseTitle, const QString &filter, QWidget *parent)
    : QWidget(parent)
    , m_mode(mode)
    , m_title(browseTitle)
    , m_filter(filter)
    , m_edit(new QLineEdit(this))
    , m_browse(new QPushButton(QStringLiteral("..."), this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(m_edit, 1);
    row->addWidget(m_browse);
    m_browse->setFixedWidth(32);
    // Enter in the box confirms the dialog; it never opens the picker.
    m_browse->setAutoDefault(false);
    connect(m_browse, &QPushButton::clicked, this, &PathField::browse);
    // A hand-edited box no longer stands for the files of the last pick.
    connect(m_edit, &QLineEdit::textEdited, this, [this] { m_picked.clear(); });
}

QStringList PathField::paths() const
{
    if (!m_picked.isEmpty())
        return m_picked;
    const QString text = m_edit->text().trimmed();
    return text.isEmpty() ? QStringList{} : QStringList{text};
}

void PathField::setPaths(const QStringList &paths)
{
    // The list is kept only for two or more paths, since their joined text cannot be read back as
    // separate files: for /a and /b the box shows "/a; /b" while paths() still returns both. A
    // single path is read from the box itself.
    m_picked = paths.size() > 1 ? paths : QStringList{};
    // setText does not emit textEdited, so the list stored just above survives this call.
    m_edit->setText(paths.join(QStringLiteral("; ")));
}

void PathField::browse()
{
    // With several files picked, the first one decides where the picker opens; an empty box gives
    // an empty string.
    const QString given = paths().value(0);
    // A folder is used as it is, anything else is taken for a file and replaced by its parent:
    // /d/x.torrent gives /d.
    const QString near = given.isEmpty() || QFileInfo(given).isDir() ? given : QFileInfo(given).absolutePath();
    const QString start = PickerStartFolder(near);
    // Through the prompts, so every picker of the program looks the same (and tests answer it).
    Prompts &prompts = Prompts::instance();
    QStringList chosen;
    switch (m_mode) {
    case Mode::Folder:
        if (const QString dir = prompts.pickFolder(m_title, QStringLiteral("选择此目录"), start); !dir.isEmpty())
            chosen << dir;
        break;
    case Mode::OpenFile:
        if (const QString file = prompts.pickFile(m_title, m_filter, {}, start); !file.isEmpty())
            chosen << file;
        break;
    case Mode::OpenFiles:
        chosen = prompts.pickFiles(m_title, m_filter, {}, start);
        break;
    }
    // A cancelled picker leaves the list empty, and the box then keeps its former paths.
    if (!chosen.isEmpty()) {
        RememberPickedFolder(chosen.constFirst());
        setPaths(chosen);
    }
}

DialogBuilder::DialogBuilder(const QString &caption, int width, QWidget *parent)
    : QDialog(parent)
    , m_controls(new QVBoxLayout)
    , m_buttonRow(new QHBoxLayout)
{
    setWindowTitle(caption);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(10);
    m_controls->setSpacing(4);
    outer->addLayout(m_controls, 1);
    // The stretch comes first in the row, so buttons added later gather at its end.
    m_buttonRow->addStretch(1);
    outer->addLayout(m_buttonRow);
    if (width > 0)
        setFixedWidth(width);
}

QLabel *DialogBuilder::addLabel(const QString &text)
{
    auto *label = new QLabel(text, this);
    label->setWordWrap(true);
    addWidget(label);
    return label;
}

QLineEdit *DialogBuilder::addLineEdit(const QString &text, const QString &hint)
{
    auto *edit = new QLineEdit(text, this);
    edit->setPlaceholderText(hint);
    addWidget(edit);
    return edit;
}

QPlainTextEdit *DialogBuilder::addMemo(const QString &text, int height, bool readOnly)
{
    auto *memo = new QPlainTextEdit(text, this);
    memo->setReadOnly(readOnly);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    if (height > 0)
        memo->setFixedHeight(height);
    addWidget(memo);
    return memo;
}

QListWidget *DialogBuilder::addCheckList(int height)
{
    auto *list = new QListWidget(this);
    if (height > 0)
        list->setFixedHeight(height);
    addWidget(list);
    return list;
}

PathField *DialogBuilder::addPathField(PathField::Mode mode, const QString &browseTitle, const QString &filter)
{
    auto *field = new PathField(mode, browseTitle, filter, this);
    addWidget(field);
    return field;
}

QWidget *DialogBuilder::addWidget(QWidget *control)
{
    control->setParent(this);
    m_controls->addWidget(control);
    return control;
}

QPushButton *DialogBuilder::addButton(const QString &json)
{
    JsonNode description;
    // Returns before a button is created, so a bad text leaves the dialog unchanged and callers
    // must expect nullptr.
    if (!description.parse(json) || !description.isObject())
        return nullptr;
    auto *button = new QPushButton(description.text("Caption"), this);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter could then
    // press one that does not confirm.
    button->setAutoDefault(false);
    const int result = int(description.integer("ModalResult", 0));
    button->setProperty("modalResult", result);
    // With a result of 0 nothing is connected here, and a click does only what the caller attaches
    // to the returned button.
    if (result != 0)
        connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    // Enter in a one-line box confirms: the first confirming button is the default.
    if (result == Confirm && std::none_of(m_buttons.cbegin(), m_buttons.cend(), [](const QPushButton *b) {
            return b->isDefault();
        }))
        button->setDefault(true);
    m_buttonRow->addWidget(button);
    m_buttons.append(button);
    return button;
}

void DialogBuilder::reject()
{
    // The inherited version would end with 0, not 2. Since done() emits accepted() or rejected()
    // only for 1 and 0, a cancel is seen through finished() or the result of exec(), not through
    // rejected().
    done(Cancel);
}
