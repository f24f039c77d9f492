#pragma once
// Adding downloads: every way of starting a download (the add dialog, the clipboard,
// chosen torrents, dropped files, forwarded starts, re-downloads, the video page) ends
// in DownloadAdder::AddDownloads, which hands the texts to aria2 in one batch with
// generated gids, writes the download records of what aria2 took and reports the
// outcome. The item builders below turn user input into the items it takes.

#include "common/json/jsontree.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class Aria2Requests;
class DownloadStore;
class Runtime;

// What a call of DownloadAdder::AddDownloads did with each item, by its position in the
// items given.
struct AddOutcome
{
    // aria2 holds it under its gid, and its record is written (in memory).
    QList<int> taken;
    // It will never be added: a local file of 10 MiB or more, a torrent file that cannot
    // be read, or aria2 refused it.
    QList<int> refused;
    // Every other item was not tried: no room in aria2, aria2 could not be reached or
    // refused the whole batch.
};
// Told once, when the call has decided on every item (not when it ends by an exception).
using AddDone = std::function<void(const JsonNode &items, const AddOutcome &outcome)>;

class DownloadAdder
{
public:
    static constexpr int MaxDownloads = 3000;             // aria2 active + waiting + stopped
    static constexpr qint64 MaxLocalFileBytes = 10485760; // torrents given by path
    static constexpr double LowDiskGb = 20;
    // How often a call that waits for its turn looks again, in ms.
    static constexpr int PutBackMs = 200;
    // A batch of more items than this gets aria2's long time limit.
    static constexpr int ManyAtOnce = 100;

    // The window's ZorvaDownOPt (per item name, extra aria2 options), looked up at each
    // call: it lives in a tree that may grow and move its members.
    using OptionSource = std::function<const JsonNode &()>;

    // The runtime and the store must outlive the adder.
    DownloadAdder(Runtime &runtime, DownloadStore &store, OptionSource downOptions);
    // For an option object that stays where it is for the life of the adder.
    DownloadAdder(Runtime &runtime, DownloadStore &store, const JsonNode &downOptions);
    // A temporary would be gone before the first call reads it.
    DownloadAdder(Runtime &runtime, DownloadStore &store, JsonNode &&downOptions) = delete;
    ~DownloadAdder();
    DownloadAdder(const DownloadAdder &) = delete;
    DownloadAdder &operator=(const DownloadAdder &) = delete;

    // Opens the file selection of a torrent just added (paused) and completes when it is
    // over; set by the window.
    std::function<QCoro::Task<>(QString gid)> selectTorrentFiles;
    // True while a file selection dialog is open (its check list exists).
    std::function<bool()> fileChoiceOpen;
    // The video output folder whose disk is checked; unset: setting "voutdir" when it
    // names a folder, else the download folder.
    std::function<QString()> videoOutDir;

    // The user chose "代理下载" for this call; also set by a call whose options carry
    // "all-proxy". Cleared when a call ends.
    bool DownProxyEnable = false;
    // True while a call runs (a torrent's file selection then is the new-torrent kind).
    bool AddingDownloads() const { return m_adding; }
    // Free space of the video output folder's disk as measured by the last call ("%0.2fG").
    QString DiskFree() const { return m_diskFree; }

    // Adds every item (children of a JSON object, each one text: URL, magnet link, bare
    // info hash or torrent path). A child named by an existing absolute folder makes that
    // folder the download folder from there on. `extra` (an object or null) is merged
    // into every new record; its "videoChekd" gives "VideoItemChekd" by position.
    // A call made while another one runs or a file selection dialog is open waits, with
    // the event loop turning, and runs once both are over. `done` hears what became of
    // the items, before the call's own report is shown. Talks to aria2 off the calling
    // thread; completes when the call is over.
    QCoro::Task<> AddDownloads(JsonNode items, JsonNode extra = JsonNode(), AddDone done = {});

    Runtime &runtime() const { return m_rt; }

    // The default of videoOutDir.
    QString defaultVideoOutDir() const;

    // The local torrent files (as given) that the last call added to aria2; empty when it
    // added none or was put back to run later.
    const QStringList &addedTorrentFiles() const { return m_addedTorrentFiles; }

private:
    class Call;  // one call's steps and state
    QCoro::Task<> run(JsonNode items, JsonNode extra, AddDone done);
    bool choiceOpen() const;
    QString systemProxy();

    Runtime &m_rt;
    DownloadStore &m_store;
    OptionSource m_downOptions;
    bool m_adding = false;
    QString m_diskFree;
    QString m_systemProxy;
    bool m_systemProxyRead = false;
    QStringList m_addedTorrentFiles;
    std::unique_ptr<Aria2Requests> m_requests;
};

// --- item building (no aria2, no widgets) ------------------------------------------

// Clipboard texts of this many characters or more are refused.
inline constexpr int ClipboardLimit = 100000;
// Shorter lines (after trimming) are skipped.
inline constexpr int ClipboardMinLine = 5;

// Lines of a text as the edit boxes and the clipboard give them (CR, LF or CR LF).
QStringList TextLines(const QString &text);

// Items of a clipboard text: one per line of 5 or more characters after trimming, named
// by the MD5 of the line; a line holding "btih:" but no "magnet:" (any case) gives the
// lower-cased rest after "btih:", any other the trimmed line.
JsonNode ClipboardItems(const QString &text);

// Items of the add dialog: every non-blank line (trimmed, named by the MD5 of the line
// as typed), then every chosen torrent file that exists (named by the MD5 of its path).
JsonNode DialogItems(const QString &linesText, const QStringList &torrentFiles);

// A bare info hash (letters and digits only, longer than 17 characters, not a file)
// becomes a magnet link; anything else comes back unchanged.
QString MagnetFromBareHash(const QString &value, bool isFile);

// True when the text counts as a torrent: ".torrent" (any case) after its first character.
bool NamesTorrent(const QString &value);

// The gid of an item: 16 lower-case hex characters from the MD5 of its position, the
// time, a unique id and its text.
QString NewDownloadGid(int position, const QString &value);

// The clipboard handler after the clipboard was read: refuses texts of ClipboardLimit
// characters or more ("复制内容超过限制！！"), keeps the text in setting "ClipBoard" and
// the item count in "ClipBoardAdd", and adds the items ("没有可用的下载内容需要添加！"
// when there are none).
// Completes once the add is over; `adder` outlives the task.
QCoro::Task<> AddClipboardText(DownloadAdder &adder, const QString &text);

// Deletes the source torrents of an add after the user agreed: every item text that
// names an existing file counting as a torrent, except the copies kept under
// `torrentCopyDir`. Returns the number deleted.
int DeleteSourceTorrents(const JsonNode &items, const QString &torrentCopyDir);
