/*
 * Connects the option list with the editor that talks to the program's settings. Showing the tab
 * reloads the rows; a right click builds a menu whose chosen entry is run by name, and a
 * double-click goes straight to the edit dialog. After a command the list is either loaded again
 * or has one value replaced. Commands wait as coroutines while the event loop turns, so rows may
 * be replaced in the middle of one.
 */
#include "optionspage.h"

#include "common/util/desktoputil.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/util/textutil.h"
#include "downloads/options/globaloptioneditor.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/options/optionlistmodel.h"
#include "shell/options/optionstab.h"
#include "shell/widgets/popupmenus.h"
#include "ui_optionstab.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTableView>

// The list and its model belong to the window's options tab, which must therefore exist before
// this object is created.
OptionsPage::OptionsPage(MainController &controller, Runtime &runtime, QObject *parent)
    : QObject(parent),
      m_controller(controller),
      m_runtime(runtime),
      m_list(controller.window()->optionsTab()->ui()->lv_conf),
      m_model(controller.window()->optionsTab()->model()),
      m_editor(std::make_unique<GlobalOptionEditor>(runtime))
{
    OptionsTab *tab = controller.window()->optionsTab();
    connect(tab, &TabPage::becameCurrent, this, &OptionsPage::RefreshConfList);
    connect(m_list, &QWidget::customContextMenuRequested, this, &OptionsPage::showOptionMenuAt);
    connect(m_list, &QAbstractItemView::doubleClicked, this, &OptionsPage::editOptionAt);
}

OptionsPage::~OptionsPage() = default;

// The old rows stay visible until the new ones have arrived. Publishing resets the model, which
// also clears the selection.
QCoro::Task<> OptionsPage::RefreshConfList()
{
    m_list->setCursor(Qt::WaitCursor);
    OptionListRows rows = co_await m_editor->RefreshConfList();
    m_model->publish(std::make_shared<OptionListRows>(std::move(rows)));
    m_list->unsetCursor();
}

// The -1 can be passed on to rowAt(), which answers it with nullptr.
int OptionsPage::selectedRow() const
{
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.first().row() : -1;
}

// Looks at both the clicked and the selected row, since they can differ, for example on a click
// below the rows; if either is locked, no menu opens. With exactly one row selected there are
// seven entries, otherwise just the three that need no row: add, JSON and trackers.
JsonNode OptionsPage::menuEntries(const QModelIndex &clicked) const
{
    JsonNode entries = JsonNode::object();
    if (!m_runtime.IsRunning)
        return entries;
    const OptionListRow *row = clicked.isValid() ? m_model->rowAt(clicked.row()) : nullptr;
    const int selected = selectedRow();
    const OptionListRow *selectedOne = m_model->rowAt(selected);
    if ((row && row->locked) || (selectedOne && selectedOne->locked))
        return entries;
    AddMenuSpec(entries, QStringLiteral("confAdd"), QStringLiteral("增加配置"), 11, true);
    if (selectedOne) {
        AddMenuSpec(entries, QStringLiteral("confEdit"), QStringLiteral("编辑配置"), 7, true);
        AddMenuSpec(entries, QStringLiteral("confDel"), QStringLiteral("此项恢复默认"), 1, true);
        AddMenuSpec(entries, QStringLiteral("conflok"), QStringLiteral("查看实时配置"), 10, true);
        AddMenuSpec(entries, QStringLiteral("confRf"), QStringLiteral("强制刷新"), 8, true);
    }
    AddMenuSpec(entries, QStringLiteral("confjson"), QStringLiteral("配置Json"), 13, true);
    AddMenuSpec(entries, QStringLiteral("confTrack"), QStringLiteral("更新Trackers"), 14, true);
    return entries;
}

// Opens the menu and waits for the choice; exec() returns null when it is dismissed. The object
// name of the chosen action must equal one of the names compared in runOptionMenuEntry().
void OptionsPage::showOptionMenuAt(const QPoint &pos)
{
    const JsonNode entries = menuEntries(m_list->indexAt(pos));
    if (entries.isEmpty())
        return;
    QMenu *menu = m_controller.window()->pmeun();
    FillMenuFromSpec(menu, entries);
    if (QAction *chosen = menu->exec(m_list->viewport()->mapToGlobal(pos)))
        runOptionMenuEntry(chosen->objectName());
}

// Takes the index by value because a coroutine's reference parameter could outlive what it refers
// to.
QCoro::Task<> OptionsPage::editOptionAt(QModelIndex index)
{
    const OptionListRow *row = index.isValid() ? m_model->rowAt(index.row()) : nullptr;
    if (row && !row->locked)
        co_await EditGlobalOption(index.row());
}

QCoro::Task<> OptionsPage::EditGlobalOption(int row)
{
    const OptionListRow *r = m_model->rowAt(row);
    if (!r)
        co_return;
    // The dialog and the requests may outlive the rows: it works on a copy.
    const OptionListRow copy = *r;
    // The row is searched again by caption, as a refresh during the dialog may have moved it, say
    // from 4 to 6. No value returned means the list stays as it is.
    if (const std::optional<QString> value = co_await m_editor->EditGlobalOption(copy))
        m_model->setValue(m_model->rows().indexOf(copy.caption), *value);
}

// Works on the selected row, not the clicked one. Entries that need a row do nothing without a
// single selection, and an unknown name is ignored.
QCoro::Task<> OptionsPage::runOptionMenuEntry(QString name)
{
    const int selected = selectedRow();
    const OptionListRow *row = m_model->rowAt(selected);
    if (name == u"confRf") {
        co_await RefreshConfList();
    } else if (name == u"confTrack") {
        // The list is loaded again just when the editor reports success, which spares a request
        // after a cancelled or failed update.
        if (co_await m_editor->UpdateTrackers())
            co_await RefreshConfList();
    } else if (name == u"confjson") {
        const Result<QString> saved = co_await m_editor->SaveLiveConf();
        if (saved.ok())
            ShellOpen(saved.value());
        else
            ShowNotice(saved.error(), 2);
    } else if (name == u"conflok") {
        if (row) {
            const QString text = co_await m_editor->LiveValueText(row->caption);
            m_controller.InfoDialog(QStringLiteral("查看实时配置"), text);
        }
    } else if (name == u"confDel") {
        if (row) {
            // Copied for the same reason as in EditGlobalOption(): the rows may be replaced before
            // the answer comes.
            const OptionListRow copy = *row;
            if (const std::optional<QString> value = co_await m_editor->RestoreDefault(copy))
                m_model->setValue(m_model->rows().indexOf(copy.caption), *value);
        }
    } else if (name == u"confEdit") {
        co_await EditGlobalOption(selected);
    } else if (name == u"confAdd") {
        // A new option has no row to update yet, so the whole list is loaded again.
        if (co_await m_editor->AddGlobalOption())
            co_await RefreshConfList();
    }
}
