/*
 * Drives the history tab: it fills the list from the store, builds the context menu for the
 * selected row and carries out the chosen entry. A right click goes through fillMenu() and
 * showMenu() to runCommand(), which turns the selected row into a gid, hands it to the matching
 * helper and ends with RefreshHistory(). The helpers fetch their own copy of the record by gid, so
 * a record that has vanished meanwhile makes them do nothing. Hooks on the controller supply
 * purging, adding and video pages, and are tested before use because they may be unset.
 */
#include "historypage.h"

#include "common/util/desktoputil.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "common/util/textutil.h"
#include "downloads/history/historymenu.h"
#include "downloads/history/historyrows.h"
#include "shell/history/historylistmodel.h"
#include "shell/history/historytab.h"
#include "shell/widgets/listcolumns.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/widgets/popupmenus.h"
#include "ui_historytab.h"

#include <QAction>
#include <QPointer>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMenu>
#include <QScrollBar>
#include <QTableView>

namespace {

// The entry of that name in the menu, if it is there.
QAction *entryOf(QMenu *menu, const char *name)
{
    for (QAction *action : menu->actions())
        if (action->objectName() == QLatin1String(name))
            return action;
    return nullptr;
}

// An entry whose command has nobody to run it yet stays visible, greyed, with the reason.
void disableWithHint(QMenu *menu, const char *name, const QString &hint)
{
    if (QAction *action = entryOf(menu, name)) {
        action->setEnabled(false);
        action->setToolTip(hint);
    }
}

// A path from a record that names an existing file or folder; relative paths never
// count (they would be taken against whatever folder the program runs in).
bool existingPath(const QString &path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path) && QFileInfo::exists(path);
}

} // namespace

HistoryPage::HistoryPage(MainController &controller, Runtime &runtime, QObject *parent)
    : QObject(parent),
      m_controller(controller),
      m_runtime(runtime),
      m_model(new HistoryListModel(this))
{
    // Default openers; the field is public, so they can be replaced after construction.
    openers.revealFile = [](const QString &path) { return RevealInFileManager(path); };
    openers.openFolder = [](const QString &path) { return ShellOpen(path); };
    openers.openUrl = [](const QString &url) { return ShellOpen(url); };

    QTableView *view = list();
    view->setModel(m_model);
    ApplyListColumns(view);
    // Without this policy the view does not emit customContextMenuRequested.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, &HistoryPage::showMenu);
    connect(view, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &index) { showDetails(index.row()); });
    connect(controller.window()->historyTab(), &TabPage::becameCurrent, this, &HistoryPage::RefreshHistory);
}

HistoryPage::~HistoryPage() = default;

QTableView *HistoryPage::list() const
{
    return m_controller.window()->historyTab()->ui()->lv_histdown;
}

int HistoryPage::selectedRow() const
{
    // Gives the first selected row, or -1 when nothing is selected; gidAt() and isSeparator()
    // accept -1.
    const QModelIndexList rows = list()->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void HistoryPage::RefreshHistory()
{
    // A command that ends while a purge is pending therefore leaves the old rows on screen.
    if (m_controller.Store.PurgePending.load())
        return;
    QTableView *view = list();
    // Selection and scroll position are read before the publish, since the model reset discards
    // the selection. The row number is kept, not the gid: if a new record is inserted above row 3,
    // row 3 is selected again but shows another record.
    const int kept = m_model->rowCount() > 0 ? selectedRow() : -1;
    const int scrolled = view->verticalScrollBar()->value();

    m_model->publish(HistoryRowsOf(m_controller.Store));

    // If row 7 was selected and only 5 rows remain, nothing is selected.
    if (kept >= 0 && kept < m_model->rowCount()) {
        const QModelIndex at = m_model->index(kept, 0);
        view->selectionModel()->setCurrentIndex(
            at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Comes after the selection because making a row current can scroll the view to it. The scroll
    // bar clamps a value beyond its new range.
    view->verticalScrollBar()->setValue(scrolled);
}

void HistoryPage::fillMenu()
{
    using namespace historymenu;
    const int row = selectedRow();
    // A day separator can be selected like a record but counts as no selection for the menu.
    const int selected = row >= 0 && !m_model->isSeparator(row) ? 1 : 0;
    const std::optional<JsonNode> record = HistoryRecordCopy(m_controller.Store, m_model->gidAt(row));
    const bool videoRecord = record && !record->text("videoUrl").isEmpty();

    QMenu *menu = m_controller.window()->pmeun();
    FillMenuFromSpec(menu, HistoryMenuEntries(selected, videoRecord));
    // Qt menus hide the tooltips of their actions by default, and the hints set below would stay
    // unseen.
    menu->setToolTipsVisible(true);
    // The hooks are tested on each fill, so an entry is no longer greyed out once its hook is set.
    if (!m_controller.reopenVideoPage)
        disableWithHint(menu, ReopenVideo, QStringLiteral("视频解析尚未完成"));
    if (!m_controller.addDownloads)
        disableWithHint(menu, AddAgain, QStringLiteral("下载服务尚未就绪"));
    if (!m_controller.purgeInactive)
        disableWithHint(menu, Purge, QStringLiteral("清理功能尚未完成"));
}

void HistoryPage::showMenu(const QPoint &pos)
{
    fillMenu();
    QTableView *view = list();
    // The position arrives in viewport coordinates, so the viewport maps it, not the view. exec()
    // waits for the choice and returns null when the menu is dismissed; an entry without an object
    // name runs nothing.
    const QAction *chosen = m_controller.window()->pmeun()->exec(view->viewport()->mapToGlobal(pos));
    if (chosen && !chosen->objectName().isEmpty())
        runCommand(chosen->objectName());
}

// The name is taken by value because the coroutine can outlive the call, and a reference to the
// caller's temporary string would dangle after a co_await. A QCoro task starts at once and keeps
// running when its result is dropped, as showMenu() does.
QCoro::Task<> HistoryPage::runCommand(QString name)
{
    using namespace historymenu;
    // The page can be destroyed while a purge or an add is awaited; the guarded pointer is checked
    // before members are used again.
    QPointer<HistoryPage> self(this);
    // Read before the first co_await, as a refresh during the wait can put another record at this
    // row.
    const QString gid = m_model->gidAt(selectedRow());
    if (name == QLatin1String(Copy))
        copyLink(gid);
    else if (name == QLatin1String(AddAgain))
        co_await addAgain(gid);
    else if (name == QLatin1String(ReopenVideo))
        reopenVideo(gid);
    else if (name == QLatin1String(Reveal))
        reveal(gid);
    else if (name == QLatin1String(Purge)) {
        if (m_controller.purgeInactive)
            co_await m_controller.purgeInactive();
    } else if (name == QLatin1String(Tutorial))
        openers.openUrl(setting::TutorialUrl.value());
    if (!self)
        co_return;
    // Refresh (listret) needs nothing beyond what every command ends with.
    RefreshHistory();
}

// A double-click passes its own row here, so this does not depend on the selection.
void HistoryPage::showDetails(int row)
{
    if (m_model->isSeparator(row))
        return;
    const std::optional<QString> details = HistoryRecordDetails(m_controller.Store, m_model->gidAt(row));
    if (details)
        m_controller.InfoDialog(QStringLiteral("历史任务信息"), *details);
}

void HistoryPage::copyLink(const QString &gid)
{
    const std::optional<JsonNode> record = HistoryRecordCopy(m_controller.Store, gid);
    if (!record)
        return;
    const QString link = HistoryLinkOf(*record);
    CopyToClipboard(link);
    ShowNotice(u"复制成功:\r\n" + link, 0);
}

// The gid is a copy for the same reason as the name in runCommand().
QCoro::Task<> HistoryPage::addAgain(QString gid)
{
    const std::optional<JsonNode> record = HistoryRecordCopy(m_controller.Store, gid);
    if (!record || !m_controller.addDownloads)
        co_return;
    // The hook takes an object of items, so the single link is wrapped under a freshly made unique
    // key.
    JsonNode items = JsonNode::object();
    items.add(NewUniqueId().toStdString(), JsonNode(HistoryLinkOf(*record)));
    co_await m_controller.addDownloads(items);
}

void HistoryPage::reopenVideo(const QString &gid)
{
    const std::optional<JsonNode> record = HistoryRecordCopy(m_controller.Store, gid);
    if (record && m_controller.reopenVideoPage)
        m_controller.reopenVideoPage(*record);
}

void HistoryPage::reveal(const QString &gid)
{
    const std::optional<JsonNode> record = HistoryRecordCopy(m_controller.Store, gid);
    if (!record)
        return;
    // Where the download put its payload, else where the move command took it; the
    // message names the first when the payload never moved.
    QString path = record->text("DirPath");
    // Xpath replaces DirPath only when DirPath does not exist and a move was recorded. With
    // DirPath /a/x gone and Xpath /b/x, the path becomes /b/x; if that is gone too, the notice
    // names /b/x.
    if (const QString moved = record->text("Xpath"); !existingPath(path) && !moved.isEmpty())
        path = moved;
    const QFileInfo info(path);
    // A folder is opened itself, while a file goes to the opener that selects it in the file
    // manager.
    if (existingPath(path) && info.isDir())
        openers.openFolder(path);
    else if (existingPath(path))
        openers.revealFile(path);
    else
        ShowNotice(path + u" 路径不存在?", 2);
    // Logged whatever the outcome, including a path that was not found.
    m_runtime.AddLog(QStringLiteral("itemDfile"), path);
}
