#pragma once
// The context menu of the download list, built afresh at each right click: its entries
// and their enabling follow from the state of the rows (DownloadListMenuState), read
// from the store when the menu opens. The result is the entry list FillMenuFromSpec
// takes ({"Caption", "ImageIndex", "Enabled", "Name"} per entry, made by AddMenuSpec);
// an entry disabled for want of a feature carries its reason as "Hint".

#include "common/json/jsontree.h"
#include "downloads/refresh/statuscodes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

class DownloadStore;

struct DownloadListMenuState
{
    int selectedCount = 0;
    int rowCount = 0;
    // Of the one selected row (empty / false with several or none).
    QString menuGid;
    DownloadState menuState = DownloadState::Unknown;  // its live item's "status"
    bool menuTorrent = false;  // its "_Torrent"
    bool menuHasVideoUrl = false;  // its record has a "videoUrl"
    bool openable = false;  // what "打开" opens exists: its "_DirPath" as a file, or its "_Xpath"
    bool movable = false;   // its "_DirPath" exists and its "_status" is "Done"
    // By the rows' "status": over all rows, and over the selected rows.
    bool anyLive = false, anyStop = false, selLive = false, selStop = false;
    // The video tab can analyse a page again ("重新视频解析").
    bool videoPageReady = false;
    QDateTime lastRefresh;
};

// The state of the rows `all` (the list's gids in order) of which `selected` are chosen,
// read under the store's lock.
// The commands of the menu, as DownloadActions runs them. Entries and key presses name
// them by the entry's object name (ListCommandNamed reads it).
enum class ListCommand {
    OpenDownloadFolder, // "openDdir"
    Add,                // "itemAdd"
    Rename,             // "itemRename"
    ReopenVideoPage,    // "itemShowVide"
    PurgeInactive,      // "listClear"
    Redownload,         // "itemAddfile"
    CopyLink,           // "itemfBT"
    SelectTorrentFiles, // "itemselfile"
    Tutorial,           // "VK"
    ClearList,          // "Loops"
    PauseAll,           // "ALLStop"
    ResumeAll,          // "ALLStart"
    RemoveAll,          // "ALLdel"
    Pause,              // "itemStop"
    Resume,             // "itemStart"
    Remove,             // "itemRemove"
    PurgeResults,       // "itemAllRemove"
    ShowInfo,           // "itemView"
    Open,               // "itemOpen"
    Browse,             // "itemDfile"
    MoveToRoot,         // "itemfmove"
};

// The command of a menu entry's object name; none for separators and unknown names.
std::optional<ListCommand> ListCommandNamed(QStringView name);

DownloadListMenuState ReadDownloadListMenuState(DownloadStore &store, const QStringList &selected,
                                                const QStringList &all);

// The entries, in order; a null node when no menu is shown (one selected row whose gid
// is not 16 characters long).
JsonNode BuildDownloadListMenu(const DownloadListMenuState &state);

// The hint of "重新视频解析" while the video tab cannot analyse pages.
QString VideoPageMissingHint();
// The hint of "打开" on a download that has no file to open.
QString NoFileToOpenHint();
