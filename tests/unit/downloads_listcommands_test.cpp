// The download list's commands without aria2: the menu's entries and enabling from the
// rows' state, the removal of a download's own files (and nothing else), and the move
// to the disk root with its refusals.
#include "downloads/commands/adddownloads.h"
#include "downloads/commands/downloadactions.h"
#include "downloads/list/downloadlistmenu.h"
#include "downloads/commands/downloadplacement.h"
#include "downloads/commands/downloadremoval.h"
#include "downloads/store/downloadstore.h"
#include "downloads/refresh/refreshloop.h"
#include "downloads/commands/rootmove.h"
#include "downloads/commands/torrentcheck.h"
#include "platform/mountroot.h"

#include "common/json/jsontree.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"

#include "support/testenv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "name" for an enabled entry, "name-" for a disabled one, "-" for a separator.
std::string layout(const JsonNode &menu)
{
    // Entries are joined by one blank, in menu order, so comparing two strings checks order,
    // presence and enabling at once. An enabled itemAdd, a separator and a disabled itemOpen give
    // "itemAdd - itemOpen-".
    std::string out;
    for (int i = 0; i < menu.size(); ++i) {
        const JsonNode &e = menu.at(i);
        if (!out.empty())
            out += ' ';
        if (e.text("Caption") == "-")
            out += '-';
        else
            out += e.text("Name").toStdString() + (e.at(e.indexOf("Enabled")).toBool() ? "" : "-");
    }
    return out;
}

// One row of the table below: the state handed to the menu builder and the layout() text it must
// give. `what` appears in the failure message, as the cases share one loop.
struct MenuCase
{
    const char *what;
    DownloadListMenuState state;
    std::string expected;  // empty: no menu
};

// The state for one selected row out of three. The status goes into menuState alone; the sel...
// and any... flags keep their defaults, so a test that wants Stop or Start enabled sets those
// itself, whatever status it passed.
DownloadListMenuState oneRow(const char *status, bool torrent = false, bool video = false)
{
    DownloadListMenuState s;
    s.selectedCount = 1;
    s.rowCount = 3;
    s.menuGid = QStringLiteral("0123456789abcdef");
    s.menuState = StateOfCode(std::string_view(status));
    s.menuTorrent = torrent;
    s.menuHasVideoUrl = video;
    return s;
}

// Makes the parent folders, replaces any previous content and hands the path back, so that calls
// can stand inside lists. The file is closed on return, so its bytes are on disk before the code
// under test looks. The check is an EXPECT because an ASSERT cannot be used in a function that
// returns a value.
QString write(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
    return path;
}

} // namespace

TEST(DownloadListMenu, EntriesAndEnablingFollowTheRows)
{
    // Both flags are about the file behind the row, not its status: movable enables itemfmove and
    // openable enables itemOpen. The other finished or failed cases leave them off and expect both
    // entries disabled.
    DownloadListMenuState doneMovable = oneRow("Done");
    doneMovable.movable = doneMovable.openable = true;
    DownloadListMenuState liveTorrent = oneRow("Live", true);
    liveTorrent.selLive = liveTorrent.anyLive = true;
    // No menuGid is set here and a menu is still expected, unlike the single row with a malformed
    // gid below. selLive stays off, so itemStop is disabled while ALLStop, which follows anyLive,
    // is enabled.
    DownloadListMenuState several;
    several.selectedCount = 2;
    several.rowCount = 3;
    several.selStop = several.anyStop = several.anyLive = true;
    // Nothing is selected but the list has rows: the entries for rows give way to openDdir, while
    // the ALL... entries remain and follow the any... flags. With no rows either, as in emptyList,
    // those go too.
    DownloadListMenuState none;
    none.rowCount = 2;
    none.anyLive = true;
    DownloadListMenuState emptyList;
    DownloadListMenuState badGid = oneRow("Live");
    // Fifteen characters, one short of a gid.
    badGid.menuGid = QStringLiteral("0123456789abcde");
    DownloadListMenuState videoReady = oneRow("Errd", false, true);
    videoReady.videoPageReady = true;

    // The tail shared by single rows with no flag set: itemRename down to Loops, with everything
    // that depends on a flag disabled. It begins with a blank because it is appended to the
    // entries of the first group, and layout() puts one blank between entries.
    const std::string common = " - itemRename itemOpen- itemStop- itemStart- itemRemove - ALLStop- ALLStart- ALLdel "
                               "itemAllRemove - itemView itemDfile - listClear - VK Loops";
    // The first group varies with the row: a running torrent gets itemselfile, a finished or
    // failed row gets itemAddfile, and a failed row with a video address also gets itemShowVide,
    // disabled until the page analysis is ready.
    const std::vector<MenuCase> cases = {
        {"finished row", doneMovable,
         "itemAdd itemfmove itemfBT itemAddfile - itemRename itemOpen itemStop- itemStart- itemRemove - ALLStop- "
         "ALLStart- ALLdel itemAllRemove - itemView itemDfile - listClear - VK Loops"},
        {"running torrent", liveTorrent,
         "itemAdd itemfmove- itemfBT itemselfile - itemRename itemOpen- itemStop itemStart- itemRemove - ALLStop "
         "ALLStart- ALLdel itemAllRemove - itemView itemDfile - listClear - VK Loops"},
        {"waiting download that is no torrent", oneRow("Wait"), "itemAdd itemfmove- itemfBT" + common},
        {"failed video download, page analysis missing", oneRow("Errd", false, true),
         "itemAdd itemfmove- itemfBT itemShowVide- itemAddfile" + common},
        {"failed video download, page analysis there", videoReady,
         "itemAdd itemfmove- itemfBT itemShowVide itemAddfile" + common},
        {"several rows: no single-row entries, the first's actions", several,
         "itemAdd itemfmove- itemfBT - itemRename itemOpen- itemStop- itemStart itemRemove - ALLStop ALLStart "
         "ALLdel itemAllRemove - itemView itemDfile - listClear - VK Loops"},
        {"no row selected", none, "itemAdd - openDdir ALLStop ALLStart- ALLdel itemAllRemove - listClear - VK Loops"},
        {"empty list", emptyList, "itemAdd - openDdir listClear - VK Loops"},
        {"a row without a 16-character gid", badGid, ""},
    };
    for (const MenuCase &c : cases) {
        const JsonNode menu = BuildDownloadListMenu(c.state);
        // "No menu" is a result that is not an object. It is checked apart from the layout, since
        // layout() would give an empty string for an object without entries as well.
        if (c.expected.empty()) {
            EXPECT_FALSE(menu.isObject()) << c.what;
            continue;
        }
        EXPECT_EQ(layout(menu), c.expected) << c.what;
    }
}

TEST(DownloadListMenu, CaptionsImagesAndHints)
{
    // videoPageReady is left off, which is what puts the hint on itemShowVide. A path such as
    // "itemfmove/Caption" reads a field of the entry with that name.
    DownloadListMenuState s = oneRow("Errd", false, true);
    s.lastRefresh = QDateTime(QDate(2026, 12, 15), QTime(10, 30, 5));
    const JsonNode menu = BuildDownloadListMenu(s);
    EXPECT_EQ(menu.text("itemfmove/Caption"), "转存@文件");
    EXPECT_EQ(menu.integer("itemfmove/ImageIndex"), 20);
    EXPECT_EQ(menu.text("itemAllRemove/Caption"), "清理未活动的");
    EXPECT_EQ(menu.text("Loops/Caption"), "刷新-2026-12-15 10:30:05");
    EXPECT_EQ(menu.text("itemShowVide/Hint"), "视频解析尚未完成");
    // openDdir belongs to the menu without a selection, and here one row is selected.
    EXPECT_FALSE(menu.contains("openDdir"));
}

TEST(DownloadListMenu, StateIsReadFromTheLiveItemsAndRecords)
{
    DownloadStore store;
    const QString dir = testenv::freshDir("menustate");
    // The file really exists, because movable and openable are decided by looking at the disk and
    // not by the status "Done" alone.
    const QString file = write(dir + "/done.bin");
    const char *A = "aaaaaaaaaaaaaaaa", *B = "bbbbbbbbbbbbbbbb";
    {
        const auto lock = store.lock();
        JsonNode &live = store.DatalistJson();
        live.add(A, JsonNode::fromJson(R"({"status":"Done","_status":"Done","_Torrent":false,"_DirPath":")"
                                       + file.toStdString() + R"(","_Xpath":""})"));
        live.add(B, JsonNode::fromJson(R"({"status":"Stop","_status":"Stop","_Torrent":true,"_DirPath":"/none","_Xpath":""})"));
        // The video address goes into A's stored record, not its live item, so menuHasVideoUrl can
        // be true only if both places are read. The lock already held is passed in, and it is
        // released at the end of this block, before the state is read.
        store.GetItemRecord(lock, A, "videoUrl", "http://127.0.0.1:9/page");
    }
    // The first list is the selection, the second the whole list. B is stopped and not selected
    // here, so anyStop is true and selStop false; selecting B instead turns selStop on.
    const DownloadListMenuState a = ReadDownloadListMenuState(store, {A}, {A, B});
    EXPECT_TRUE(a.movable);
    EXPECT_TRUE(a.openable);
    EXPECT_TRUE(a.menuHasVideoUrl);
    EXPECT_TRUE(a.anyStop);
    EXPECT_FALSE(a.selStop);
    const DownloadListMenuState b = ReadDownloadListMenuState(store, {B}, {A, B});
    EXPECT_TRUE(b.menuTorrent);
    EXPECT_TRUE(b.selStop);
    // B's path "/none" is not expected to exist, so the row can be neither opened nor moved.
    EXPECT_FALSE(b.openable);
    EXPECT_FALSE(b.movable);
}

TEST(DownloadListOpen, OpenIsOffWithoutAFileAndErrorsNameThePath)
{
    ScriptedPrompts prompts;
    ScopedPrompts scoped(prompts);
    Runtime rt;
    DownloadStore store;
    const JsonNode noOptions = JsonNode::object();
    DownloadAdder adder(rt, store, noOptions);
    QStringList opened;
    DownloadActions::Hooks hooks;
    // The hooks stand in for the desktop: they note the target and report success, so no program
    // is started. The prefix tells opening a target from showing a file in its folder.
    hooks.open = [&](const QString &target) {
        opened << "open:" + target;
        return true;
    };
    hooks.reveal = [&](const QString &path) {
        opened << "reveal:" + path;
        return true;
    };
    DownloadActions actions(rt, store, adder, std::move(hooks));

    const QString dir = testenv::freshDir("openrows");
    const QString file = write(dir + "/have.bin");
    const QString gone = dir + "/gone.bin";
    // A non-empty `moved` takes the place of dirPath, in the notices too: with gone.bin as the
    // first path and /nowhere/moved.bin as the second, the notice names the second. A path that is
    // only a folder cannot be opened as a file, but browsing opens the folder itself through the
    // open hook.
    const struct
    {
        const char *what;
        QString dirPath, moved;
        bool openable;
        QString open, browse;  // what each command did: "open:", "reveal:" or the notice
    } cases[] = {
        {"the file is there", file, "", true, "open:" + file, "reveal:" + file},
        {"failed before it had a file: only its folder", dir, "", false, "此下载没有可打开的文件: " + dir,
         "open:" + dir},
        {"the file is gone", gone, "", false, gone + " 路径不存在?", gone + " 路径不存在?"},
        {"moved, and gone from there", gone, "/nowhere/moved.bin", false, "/nowhere/moved.bin 路径不存在?",
         "/nowhere/moved.bin 路径不存在?"},
        {"moved, and there", gone, file, true, "open:" + file, "reveal:" + file},
        {"no path at all", "", "", false, "此下载没有文件路径", "此下载没有文件路径"},
    };
    const QString gid = QStringLiteral("0123456789abcdef");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        {
            const auto lock = store.lock();
            JsonNode item = JsonNode::object();
            item.add("status", "Errd");
            item.add("_status", "Errd");
            item.add("_DirPath", JsonNode(c.dirPath));
            item.add("_Xpath", JsonNode(c.moved));
            // The list is emptied first because the cases share one gid; otherwise an earlier
            // case's item would still be there when the next is added.
            store.DatalistJson() = JsonNode::object();
            store.DatalistJson().add(gid.toStdString(), std::move(item));
        }
        const DownloadListMenuState state = ReadDownloadListMenuState(store, {gid}, {gid});
        EXPECT_EQ(state.openable, c.openable);
        const JsonNode menu = BuildDownloadListMenu(state);
        // A disabled itemOpen explains itself with a hint; an enabled one has none.
        EXPECT_EQ(menu.text("itemOpen/Hint"), c.openable ? QString() : NoFileToOpenHint());

        // Both commands are run even where the menu disables itemOpen, so the refusal must come
        // from the command as well as from the menu.
        for (const auto &[entry, expected] : {std::pair{"itemOpen", c.open}, std::pair{"itemDfile", c.browse}}) {
            prompts.clear();
            opened.clear();
            actions.run(QString::fromLatin1(entry), {gid}, {gid});
            // What was opened counts first, and the notices only when nothing was. Comparing with
            // a list of one also fails if a command opens two things or gives two notices.
            const QStringList shown = opened.isEmpty() ? prompts.texts("notice") : opened;
            EXPECT_EQ(shown, QStringList{expected}) << entry;
        }
    }
}

// "Below" is strict and goes by whole path parts. "/d/x/../a" cleans to "/d/a" and is below "/d";
// "/d/../e/a" cleans to "/e/a" and is not. "/dx/a" shares the letters of "/d" but not the folder,
// the folder is not below itself, and relative paths are refused even if both sides are relative.
TEST(DownloadRemovalPaths, LiesBelowComparesCleanedPaths)
{
    struct Case
    {
        const char *path, *folder;
        bool below;
    };
    const Case cases[] = {
        {"/d/a", "/d", true},        {"/d/x/../a", "/d", true},   {"/d", "/d", false},
        {"/d/", "/d", false},        {"/d/..", "/d", false},      {"/d/../e/a", "/d", false},
        {"/dx/a", "/d", false},      {"d/a", "d", false},         {"/d//a", "/d/", true},
        {"/d/./", "/d", false},      {"/", "/", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DownloadRemoval::liesBelow(c.path, c.folder), c.below) << c.path << " in " << c.folder;
}

TEST(DownloadRemovalPaths, DeletesOnlyTheDownloadsOwnFiles)
{
    const QString root = testenv::freshDir("removal");
    const QString dir = root + "/down";
    const QString outside = write(root + "/outside/keep.txt");
    const QString own = write(dir + "/Show/a.mkv");
    const QString ownDeep = write(dir + "/Show/extra/b.srt");
    const QString userFile = write(dir + "/Show2/notes.txt");
    const QString own2 = write(dir + "/Show2/c.mkv");
    const QString unrelated = write(dir + "/other.bin");
    QDir().mkpath(root + "/outside/inner");
    const QString outsideInner = write(root + "/outside/inner/x.bin");
    // A link to a folder outside, and a link to a file outside.
    ASSERT_TRUE(QFile::link(root + "/outside/inner", dir + "/Show/linked"));
    ASSERT_TRUE(QFile::link(outside, dir + "/Show/keep-link.txt"));

    DownloadRemoval removal;
    removal.dir = dir;
    // Taken after the files were written, so they may carry a slightly earlier time than the add.
    // The slack tested in the next removal test is what still lets them count as the download's
    // own.
    removal.addedAt = QDateTime::currentSecsSinceEpoch();
    // Besides its own files the list names a link, a file reached through a linked folder, a path
    // that climbs out with "..", the download folder itself, a missing file and a relative path.
    // Each of these must leave the disk as it was.
    removal.files = {own, ownDeep, own2, dir + "/Show/keep-link.txt", dir + "/Show/linked/x.bin",
                     dir + "/../outside/keep.txt", dir, dir + "/missing.bin", "relative/a"};
    // Show2 is a folder given as an extra: extras are deleted as files, so it is refused, although
    // the download's own c.mkv inside it goes.
    removal.extras = {dir + "/Show.aria2", dir + "/Show2"};
    write(dir + "/Show.aria2");
    const DownloadRemoval::Outcome out = removal.deleteFiles();

    // exists() follows links and is false for a dangling one, so isSymLink() is asked too: the
    // name itself must be gone.
    for (const QString &gone : QStringList{own, ownDeep, own2, dir + "/Show.aria2"})
        EXPECT_FALSE(QFileInfo(gone).exists() || QFileInfo(gone).isSymLink()) << gone.toStdString();
    for (const QString &kept : QStringList{outside, outsideInner, userFile, unrelated})
        EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();
    // aria2 writes files, never links: a link under a download's name is not its own.
    EXPECT_TRUE(QFileInfo(dir + "/Show/keep-link.txt").isSymLink());
    EXPECT_TRUE(out.kept.contains(dir + "/Show/keep-link.txt"));
    // Folders left empty went, bottom up; one the user put a file into and the download
    // folder itself stay.
    EXPECT_FALSE(QFileInfo::exists(dir + "/Show/extra"));
    EXPECT_TRUE(QFileInfo(dir + "/Show").isDir());  // still holds the link to the outside folder
    EXPECT_TRUE(QFileInfo(dir + "/Show2").isDir());
    EXPECT_TRUE(QFileInfo(dir).isDir());
    // Refused paths are ones the removal may not touch, whereas kept ones lie in bounds but are
    // not the download's own. "Show/linked/x.bin" is below the folder by its text alone; it is
    // refused because the link leads outside.
    EXPECT_TRUE(out.refused.contains(dir + "/Show/linked/x.bin"));
    EXPECT_TRUE(out.refused.contains(dir + "/../outside/keep.txt"));
    EXPECT_TRUE(out.refused.contains(dir));
    EXPECT_TRUE(out.refused.contains(dir + "/Show2"));
    EXPECT_TRUE(out.refused.contains("relative/a"));
}

// Ownership needs both a file time no older than the add, less the slack, and no other download
// naming the path. An unknown add time proves nothing, so the files stay.
TEST(DownloadRemovalPaths, KeepsWhatExistedBeforeTheDownloadOrAnotherDownloadNames)
{
    const QString dir = testenv::freshDir("removal-owner");
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    struct Case
    {
        const char *label;
        qint64 addedAt;      // -1: the record has no add time
        bool namedByOther;
        bool deleted;
    };
    const Case cases[] = {
        {"written after the add", now - 60, false, true},
        {"written just before the record (the slack)", now + DownloadRemoval::AddTimeSlackSeconds - 1, false, true},
        {"there before the add (the user's, or seeded unverified)", now + 60, false, false},
        {"also another download's (the same torrent twice)", now - 60, true, false},
        {"no add time known", -1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString file = write(dir + "/Show/a.mkv");
        const QString control = write(dir + "/Show.aria2");
        DownloadRemoval removal;
        removal.dir = dir;
        removal.addedAt = c.addedAt;
        removal.files = {file};
        removal.extras = {control};
        if (c.namedByOther)
            removal.ownedByOthers = {file, control};
        const DownloadRemoval::Outcome out = removal.deleteFiles();
        EXPECT_EQ(!QFile::exists(file), c.deleted);
        EXPECT_EQ(!QFile::exists(control), c.deleted);
        // The two kept entries are the file and its control file: the time and ownership rules
        // cover extras as well as files.
        EXPECT_EQ(out.kept.size(), c.deleted ? 0 : 2);
        EXPECT_EQ(QFileInfo::exists(dir + "/Show"), !c.deleted);  // a folder goes only when emptied
        // Clears what a refusing case left behind, so the next one starts with files of its own.
        // After a deleting case these calls find nothing and do no harm.
        QFile::remove(file);
        QFile::remove(control);
    }
}

// The result is the folder to download into, not the path of the payload: if its name is free in
// dir, that is dir itself. Otherwise it is a new subfolder named after the payload, without the
// extension for a single file, numbered from 2.
TEST(TorrentPlacement, ATorrentNeverLandsOnWhatExists)
{
    const QString dir = testenv::freshDir("placement");
    const TorrentPayload folder{"pack", false};
    const TorrentPayload single{"movie.mkv", true};
    EXPECT_EQ(placement::torrentFolder(dir, folder, {}), dir);
    EXPECT_EQ(placement::torrentFolder(dir, single, {}), dir);

    // The user's files under its names: the first free numbered folder.
    write(dir + "/pack/a.bin");
    write(dir + "/movie.mkv");
    EXPECT_EQ(placement::torrentFolder(dir, folder, {}), dir + "/pack (2)");
    EXPECT_EQ(placement::torrentFolder(dir, single, {}), dir + "/movie (2)");
    // Even an empty folder takes its number, so the count goes on to 3.
    QDir().mkpath(dir + "/pack (2)");
    EXPECT_EQ(placement::torrentFolder(dir, folder, {}), dir + "/pack (3)");

    // Beside its control file it is being resumed, unless another download names it.
    write(dir + "/movie.mkv.aria2");
    // The third argument holds the paths other downloads name. The same movie.mkv with its control
    // file gives dir when that list is empty, and "movie (2)" when it holds the file, since two
    // downloads must not write to one path.
    EXPECT_EQ(placement::torrentFolder(dir, single, {}), dir);
    EXPECT_EQ(placement::torrentFolder(dir, single, {dir + "/movie.mkv"}), dir + "/movie (2)");

    // A dangling link counts as taken.
    ASSERT_TRUE(QFile::link(dir + "/nowhere", dir + "/link.bin"));
    EXPECT_EQ(placement::torrentFolder(dir, TorrentPayload{"link.bin", true}, {}), dir + "/link (2)");
}

// `files` takes the non-empty paths of the item, so the blank third one is dropped. `extras` takes
// the control file, and for a torrent its two torrent copies. The folder "/d/T" under "dir" goes
// into neither list: folders are removed only once emptied.
TEST(DownloadRemovalPaths, TheLiveItemGivesFilesControlFileAndTorrentCopies)
{
    const JsonNode item = JsonNode::fromJson(R"({"gid":"0123456789abcdef","dir":"/d","isbittorrent":true,
        "_PathList":{"0":"/d/T/a","1":"/d/T/b","dir":"/d/T","aria2":"/d/T.aria2","torrent":"/d/h.torrent","torrent2":"/d/s.torrent"},
        "files":[{"path":"/d/T/a"},{"path":"/d/T/b"},{"path":""}]})");
    const DownloadRemoval r = DownloadRemoval::fromLiveItem(item);
    EXPECT_EQ(r.gid, "0123456789abcdef");
    EXPECT_EQ(r.files, (QStringList{"/d/T/a", "/d/T/b"}));
    EXPECT_EQ(r.extras, (QStringList{"/d/T.aria2", "/d/h.torrent", "/d/s.torrent"}));

    JsonNode http = JsonNode::fromJson(R"({"dir":"/d","isbittorrent":false,
        "_PathList":{"0":"/d/f.iso","aria2":"/d/f.iso.aria2","torrent":"/d/h.torrent","torrent2":"/d/s.torrent"},
        "files":[{"path":"/d/f.iso"}]})");
    // This item names torrent copies too, but isbittorrent is false, so they are left out and only
    // the control file remains.
    EXPECT_EQ(DownloadRemoval::fromLiveItem(http).extras, QStringList{"/d/f.iso.aria2"});
    // The file existed before the download: it is not the download's.
    http.set("errorCode", "13");
    EXPECT_TRUE(DownloadRemoval::fromLiveItem(http).files.isEmpty());
    EXPECT_TRUE(DownloadRemoval::fromLiveItem(http).extras.isEmpty());
}

// Puts the disk root into a fresh folder, so that moves "to the root" stay inside the test's own
// files. The override applies to the whole process, and TearDown lifts it so that later tests do
// not inherit it.
class RootMoveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = testenv::freshDir("diskroot");
        platform::overrideMountRootForTests(root);
    }
    void TearDown() override { platform::overrideMountRootForTests({}); }
    QString root;
};

// The target is the root plus the source's last name. For root/movie/movie that is root/movie, the
// folder holding the source, and for root/top.bin it is the source itself, so clearing the target
// first would destroy what is to be moved.
TEST_F(RootMoveTest, RefusesTheSourceItselfItsFoldersAndTheDownloadFolder)
{
    const QString dl = root + "/dl";
    const QString nested = write(root + "/movie/movie");  // its target is its own folder
    const QString atRoot = write(root + "/top.bin");      // its target is itself
    QDir().mkpath(dl);
    struct Case
    {
        QString source, dir;
        bool refused;
    };
    const std::vector<Case> cases = {
        {nested, root + "/movie", true},
        {atRoot, root, true},
        {dl, dl, true},
        {write(dl + "/fine.bin"), dl, false},
    };
    for (const Case &c : cases) {
        const RootMove move(c.source, c.dir);
        EXPECT_EQ(!move.refusal().isEmpty(), c.refused) << c.source.toStdString();
        if (c.refused) {
            // run() must refuse by itself, for a caller that did not ask refusal() first. The
            // checks after the loop show that the refused sources are still in place.
            EXPECT_FALSE(move.run().ok()) << c.source.toStdString();
        }
    }
    EXPECT_TRUE(QFile::exists(nested));
    EXPECT_TRUE(QFile::exists(atRoot));
    EXPECT_TRUE(QFileInfo(dl).isDir());
}

TEST_F(RootMoveTest, MovesFilesAndFoldersAndReplacesOnlyWhatMayGo)
{
    const QString dl = root + "/dl";
    // The differing contents tell afterwards which of the two files survived under the shared
    // name.
    const QString file = write(dl + "/a.bin", "new");
    write(root + "/a.bin", "old");
    const RootMove fileMove(file, dl);
    EXPECT_EQ(fileMove.kind(), RootMove::Kind::File);
    EXPECT_EQ(fileMove.target(), root + "/a.bin");
    EXPECT_TRUE(fileMove.targetExists());
    ASSERT_TRUE(fileMove.run().ok());
    QFile moved(root + "/a.bin");
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), "new");
    EXPECT_FALSE(QFile::exists(file));

    // A folder over a folder that holds something of the user's: it stays.
    write(dl + "/Show/e1.mkv");
    const QString userFile = write(root + "/Show/mine.txt");
    const RootMove folderMove(dl + "/Show", dl);
    EXPECT_EQ(folderMove.kind(), RootMove::Kind::Folder);
    // Clearing and running both fail on a folder with content, and the source stays whole: a
    // failed move must not leave the download half moved.
    EXPECT_FALSE(folderMove.clearTarget().ok());
    EXPECT_FALSE(folderMove.run().ok());
    EXPECT_TRUE(QFile::exists(userFile));
    EXPECT_TRUE(QFile::exists(dl + "/Show/e1.mkv"));

    // Over an empty folder it goes.
    QFile::remove(userFile);
    // The same RootMove object now succeeds, so the target is judged when run() is called and not
    // when the object is made.
    ASSERT_TRUE(folderMove.run().ok());
    EXPECT_TRUE(QFile::exists(root + "/Show/e1.mkv"));
    EXPECT_FALSE(QFileInfo::exists(dl + "/Show"));

    EXPECT_EQ(RootMove(dl + "/none", dl).kind(), RootMove::Kind::Missing);

    // The control file goes along, but never over one that is there.
    const QString withControl = write(dl + "/c.bin");
    write(dl + "/c.bin.aria2", "mine");
    ASSERT_TRUE(RootMove(withControl, dl).run().ok());
    EXPECT_TRUE(QFile::exists(root + "/c.bin.aria2"));
    EXPECT_FALSE(QFile::exists(dl + "/c.bin.aria2"));
    const QString second = write(dl + "/d.bin");
    write(dl + "/d.bin.aria2", "download's");
    write(root + "/d.bin.aria2", "someone else's");
    // The move succeeds although the control file cannot go along: a control file already at the
    // root does not block the download itself, and its content stays untouched.
    ASSERT_TRUE(RootMove(second, dl).run().ok());
    QFile other(root + "/d.bin.aria2");
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), "someone else's");
}

// With "/" forced as the mount root, the answer must be the home folder or empty, which means no
// place to move to.
TEST(MoveRoot, NeverTheSystemRoot)
{
    platform::overrideMountRootForTests(QStringLiteral("/"));
    const QString chosen = platform::moveRootOf(QStringLiteral("/tmp/a.bin"));
    // Reset right after the call, as this test has no fixture to do it. The result is cleaned
    // before comparing so that another spelling of the root, such as "/.", would be caught too.
    platform::overrideMountRootForTests({});
    EXPECT_NE(QDir::cleanPath(chosen), QStringLiteral("/"));
    EXPECT_TRUE(chosen.isEmpty() || chosen == QDir::homePath()) << chosen.toStdString();
}

TEST(PurgeWithoutPoll, APassWhosePollFailedDropsNothingAndEndsThePurge)
{
    Runtime rt;  // no service: the poll fails
    DownloadStore store;
    // A record that no live download backs: the kind a purge could drop if it took a failed poll
    // for an empty list.
    store.GetItemRecord("aaaaaaaaaaaaaaaa", "uri", "u");
    RefreshLoop loop(rt, store, {});
    store.PurgePending = true;
    // The pass still returns true although its poll fails. The purge flag is cleared rather than
    // kept for a later pass, and the record can still be read.
    ASSERT_TRUE(loop.pass());
    EXPECT_FALSE(store.PurgePending);
    EXPECT_EQ(store.GetItemRecord("aaaaaaaaaaaaaaaa", "uri"), "u");
}
