/*
 * Decides what the download list's context menu offers and translates entry names into commands.
 * ReadDownloadListMenuState first gathers what the menu depends on, under a single lock;
 * BuildDownloadListMenu then works from that state alone, without touching the store. When an
 * entry is chosen, ListCommandNamed maps its object name to a ListCommand, so the names written in
 * the builder and those in the table have to agree.
 */
#include "downloadlistmenu.h"

#include "downloads/store/downloadstore.h"

#include "common/util/textutil.h"

#include <QFileInfo>

namespace {

bool exists(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

void entry(JsonNode &list, const char *name, const char *caption, int image, bool enabled = true)
{
    // Captions are UTF-8 literals and must be decoded as such; the names are plain ASCII.
    AddMenuSpec(list, QLatin1String(name), QString::fromUtf8(caption), image, enabled);
}

void separator(JsonNode &list, const char *name)
{
    AddMenuSpec(list, QLatin1String(name), QStringLiteral("-"), -1, true);
}

// The entries that act on every download.
void allEntries(JsonNode &list, const DownloadListMenuState &s)
{
    entry(list, "ALLStop", "全部暂停下载", 18, s.anyLive);
    entry(list, "ALLStart", "全部继续下载", 17, s.anyStop);
    entry(list, "ALLdel", "全部删除下载", 16);
    entry(list, "itemAllRemove", "清理未活动的", 7);
}

// The entries at the end of every form of the menu.
JsonNode closingEntries(JsonNode &list, const QString &refreshed)
{
    // These entries go into the caller's list; the return value is a copy of it, which lets the
    // builder end with a single return.
    entry(list, "listClear", "初始化数据", 15);
    separator(list, "a5");
    entry(list, "VK", "使用教程", 13);
    AddMenuSpec(list, QStringLiteral("Loops"), refreshed, 8, true);
    return list;
}

} // namespace

QString VideoPageMissingHint()
{
    return QStringLiteral("视频解析尚未完成");
}

QString NoFileToOpenHint()
{
    return QStringLiteral("此下载没有可打开的文件");
}

std::optional<ListCommand> ListCommandNamed(QStringView name)
{
    static constexpr std::pair<std::u16string_view, ListCommand> kNames[] = {
        {u"openDdir", ListCommand::OpenDownloadFolder}, {u"itemAdd", ListCommand::Add},
        {u"itemRename", ListCommand::Rename},           {u"itemShowVide", ListCommand::ReopenVideoPage},
        {u"listClear", ListCommand::PurgeInactive},     {u"itemAddfile", ListCommand::Redownload},
        {u"itemfBT", ListCommand::CopyLink},            {u"itemselfile", ListCommand::SelectTorrentFiles},
        {u"VK", ListCommand::Tutorial},                 {u"Loops", ListCommand::ClearList},
        {u"ALLStop", ListCommand::PauseAll},            {u"ALLStart", ListCommand::ResumeAll},
        {u"ALLdel", ListCommand::RemoveAll},            {u"itemStop", ListCommand::Pause},
        {u"itemStart", ListCommand::Resume},            {u"itemRemove", ListCommand::Remove},
        {u"itemAllRemove", ListCommand::PurgeResults},  {u"itemView", ListCommand::ShowInfo},
        {u"itemOpen", ListCommand::Open},               {u"itemDfile", ListCommand::Browse},
        {u"itemfmove", ListCommand::MoveToRoot},
    };
    // The view borrows the characters of `name` with an explicit length, so no terminating zero is
    // needed. The comparison below is exact, including case.
    const std::u16string_view wanted(reinterpret_cast<const char16_t *>(name.utf16()), std::size_t(name.size()));
    for (const auto &[text, command] : kNames)
        if (text == wanted)
            return command;
    return std::nullopt;
}

DownloadListMenuState ReadDownloadListMenuState(DownloadStore &store, const QStringList &selected,
                                                const QStringList &all)
{
    // Only what the rows and the store tell is filled in here. The caller sets videoPageReady and
    // lastRefresh before building the menu; otherwise the video entry stays disabled and the
    // refresh caption has no time.
    DownloadListMenuState s;
    s.selectedCount = int(selected.size());
    s.rowCount = int(all.size());
    // Held until the return, so the flags of all rows and the details of the selected one describe
    // the same moment.
    const auto lock = store.lock();
    const auto status = [&](const QString &gid) { return store.GetItemName(lock, gid, QStringLiteral("status")); };
    for (const QString &gid : all) {
        const DownloadState state = StateOfCode(status(gid));
        // One matching row is enough: a running and a paused download together set both flags, and
        // both pausing and resuming are then enabled.
        s.anyLive = s.anyLive || state == DownloadState::Live;
        s.anyStop = s.anyStop || state == DownloadState::Paused;
    }
    for (const QString &gid : selected) {
        const DownloadState state = StateOfCode(status(gid));
        s.selLive = s.selLive || state == DownloadState::Live;
        s.selStop = s.selStop || state == DownloadState::Paused;
    }
    // With several rows or none, the single-row fields keep their defaults, so opening and moving
    // are disabled and menuState stays Unknown.
    if (selected.size() != 1)
        return s;
    // A text that is not 16 characters long is no gid.
    const QString gid = selected.first().size() == 16 ? selected.first() : QString();
    // An empty menuGid with one row selected is what makes BuildDownloadListMenu return a null
    // node.
    s.menuGid = gid;
    if (gid.isEmpty())
        return s;
    const auto live = [&](const char *key) { return store.GetItemName(lock, gid, QLatin1String(key)); };
    // The menu state comes from "status", while `movable` below reads "_status"; they are separate
    // fields of the item.
    s.menuState = StateOfCode(live("status"));
    s.menuTorrent = live("_Torrent") == u"true";
    s.menuHasVideoUrl = !store.GetItemRecord(lock, gid, QStringLiteral("videoUrl")).isEmpty();
    const QString dirPath = live("_DirPath");
    // As "打开" looks: the download's file, else where it was moved. A download that
    // failed before it had a file names only its folder, which "打开" does not open.
    s.openable = QFileInfo(dirPath).isFile() || exists(live("_Xpath"));
    // A folder is enough here, unlike for opening, which wants "_DirPath" to be a file.
    s.movable = exists(dirPath) && StateOfCode(live("_status")) == DownloadState::Done;
    return s;
}

JsonNode BuildDownloadListMenu(const DownloadListMenuState &s)
{
    JsonNode list = JsonNode::object();
    // A null node tells the caller to show no menu, which differs from an object without entries.
    if (s.selectedCount == 1 && s.menuGid.size() != 16)
        return JsonNode();
    const QString refreshed = QStringLiteral("刷新-") + s.lastRefresh.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));

    // With nothing selected the menu is short, and the entries for all downloads appear only if
    // the list has rows.
    if (s.selectedCount == 0) {
        entry(list, "itemAdd", "添加新的下载", 11);
        separator(list, "a1");
        entry(list, "openDdir", "浏览下载目录", 26);
        if (s.rowCount > 0) {
            allEntries(list, s);
            separator(list, "a3");
        }
        return closingEntries(list, refreshed);
    }

    entry(list, "itemAdd", "添加新的下载", 11);
    entry(list, "itemfmove", "转存@文件", 20, s.movable);
    entry(list, "itemfBT", "复制源链接", 22);
    if (s.menuHasVideoUrl) {
        entry(list, "itemShowVide", "重新视频解析", 23, s.videoPageReady);
        // The hint is attached to the entry by its name, so the entry must have been added first.
        if (!s.videoPageReady)
            list["itemShowVide"].set("Hint", JsonNode(VideoPageMissingHint()));
    }
    const DownloadState state = s.menuState;
    // This entry and the next depend on the state of a single row: a finished download can be
    // fetched again, while a torrent that is waiting, paused or running can have its files chosen.
    // With several rows selected the state is Unknown and neither appears.
    if (state == DownloadState::Done || state == DownloadState::Error)
        entry(list, "itemAddfile", "重新下载", 17);
    if ((state == DownloadState::Waiting || state == DownloadState::Paused || state == DownloadState::Live)
        && s.menuTorrent)
        entry(list, "itemselfile", "指定可选文件", 21);
    separator(list, "a1");
    entry(list, "itemRename", "重命名", 24);
    entry(list, "itemOpen", "打开", 19, s.openable);
    // With several rows `openable` was never worked out, so the hint about a missing file would be
    // misleading and is left off.
    if (!s.openable && s.selectedCount == 1)
        list["itemOpen"].set("Hint", JsonNode(NoFileToOpenHint()));
    entry(list, "itemStop", "暂停", 2, s.selLive);
    entry(list, "itemStart", "继续", 0, s.selStop);
    entry(list, "itemRemove", "删除", 15);
    // Separators are entries with names too, so each one in a menu has its own: here a1, a4, a2,
    // a3, and a5 from closingEntries.
    separator(list, "a4");
    allEntries(list, s);
    separator(list, "a2");
    entry(list, "itemView", "查看下载信息", 10);
    entry(list, "itemDfile", "浏览目录文件", 12);
    separator(list, "a3");
    return closingEntries(list, refreshed);
}
