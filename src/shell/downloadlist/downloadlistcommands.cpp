/*
 * Turns mouse and key input on the list into calls on the shared actions object, passing gids
 * instead of row numbers because rows can shift while the list refreshes. A right click goes
 * through showMenu(): fillMenu() captures the gids and builds the entries, then runEntry() acts on
 * that capture. Keys and double clicks arrive through eventFilter() and read the selection at that
 * moment.
 */
#include "downloadlistcommands.h"

#include "downloads/commands/downloadactions.h"
#include "downloads/list/downloadlistmenu.h"
#include "shell/downloadlist/downloadlistmodel.h"
#include "shell/widgets/popupmenus.h"

#include <QAction>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QTableView>

#include <algorithm>

DownloadListCommands::DownloadListCommands(Context context, QObject *parent)
    : QObject(parent), m_ctx(std::move(context))
{
    QTableView *view = m_ctx.view;
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in viewport coordinates, which differ from the view's own by the
    // header, hence the mapping through the viewport.
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, view](const QPoint &pos) { showMenu(view->viewport()->mapToGlobal(pos)); });
    // Two filters, because key events reach the view itself while mouse events reach its viewport.
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
}

// selectedRows() follows the order of selection, so the rows are sorted: picking row 5 and then
// row 2 gives the gids of 2 and 5. Without a selection model the list is empty.
QStringList DownloadListCommands::selectedGids() const
{
    QList<int> rows;
    if (QItemSelectionModel *selection = m_ctx.view->selectionModel())
        for (const QModelIndex &index : selection->selectedRows())
            rows << index.row();
    std::sort(rows.begin(), rows.end());
    QStringList gids;
    for (const int row : std::as_const(rows))
        gids << m_ctx.model->gidAt(row);
    return gids;
}

QStringList DownloadListCommands::allGids() const
{
    QStringList gids;
    for (int row = 0; row < m_ctx.model->rowCount(); ++row)
        gids << m_ctx.model->gidAt(row);
    return gids;
}

// Both callbacks are optional: an unset `videoPageReady` counts as not ready, an unset
// `lastRefresh` leaves the state's initial value.
JsonNode DownloadListCommands::menuEntries(const QStringList &selected, const QStringList &all) const
{
    DownloadListMenuState state = ReadDownloadListMenuState(*m_ctx.store, selected, all);
    state.videoPageReady = m_ctx.videoPageReady && m_ctx.videoPageReady();
    if (m_ctx.lastRefresh)
        state.lastRefresh = m_ctx.lastRefresh();
    return BuildDownloadListMenu(state);
}

bool DownloadListCommands::fillMenu()
{
    // Captured before the entries are built, so what the menu offers and what runEntry() acts on
    // come from the same rows, even if the list changes while the menu is open.
    m_menuSelected = selectedGids();
    m_menuAll = allGids();
    const JsonNode entries = menuEntries(m_menuSelected, m_menuAll);
    if (!entries.isObject())
        return false;
    FillMenuFromSpec(m_ctx.menu, entries);
    // Entries disabled for want of a feature say why.
    m_ctx.menu->setToolTipsVisible(true);
    for (QAction *action : m_ctx.menu->actions()) {
        // Actions and entries are matched by object name; an action without an entry, or an entry
        // without a hint, keeps its tooltip.
        const JsonNode *entry = entries.find(action->objectName().toStdString());
        if (entry && entry->contains("Hint"))
            action->setToolTip(entry->text("Hint"));
    }
    return true;
}

void DownloadListCommands::runEntry(const QString &name)
{
    m_ctx.actions->run(name, m_menuSelected, m_menuAll);
}

void DownloadListCommands::showMenu(const QPoint &globalPos)
{
    if (!fillMenu())
        return;
    // The shared menu is read by its returned entry, never through its signals.
    QAction *chosen = m_ctx.menu->exec(globalPos);
    // exec() blocks until the menu closes and gives null when it is dismissed.
    if (chosen && !chosen->isSeparator())
        runEntry(chosen->objectName());
}

// Returning true ends the event here, so the view's own handling, such as activating a row on
// Enter, does not run as well. Everything not handled goes on to the view.
bool DownloadListCommands::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_ctx.view && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_F5:
            m_ctx.actions->refreshKey();
            return true;
        case Qt::Key_Delete:
            m_ctx.actions->deleteKey(selectedGids());
            return true;
        // Return is the main key, Enter the one on the keypad.
        case Qt::Key_Return:
        case Qt::Key_Enter:
            m_ctx.actions->enterKey(selectedGids());
            return true;
        default:
            break;
        }
    }
    if (watched == m_ctx.view->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        // The press before it selected the row hit, or cleared the selection on empty space.
        m_ctx.actions->doubleClick(selectedGids());
        return true;
    }
    return QObject::eventFilter(watched, event);
}
