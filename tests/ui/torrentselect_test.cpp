// The "BT下载可选项" dialog and the add buttons, driven off screen; the dialogs that
// reach aria2 talk to a real aria2c on loopback.
#include "shell/downloadlist/adddialogs.h"
#include "common/settings/settingkeys.h"
#include "shell/downloadlist/torrentselectdialog.h"

#include "downloads/commands/adddownloads.h"
#include "downloads/store/downloadstore.h"
#include "downloads/commands/torrentselect.h"

#include "aria2/aria2client.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settings.h"
#include "common/util/textutil.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// GoogleTest finds a printer by argument-dependent lookup, and QString lives in the global
// namespace, so this overload has to stay outside the unnamed namespace below. With it a failed
// check shows readable text in quotes, also for the elements of a QStringList.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace aria2test;

namespace {

// The type is 64-bit so that sizes built from it are too: 700 * MiB is 734003200 bytes.
constexpr qint64 MiB = 1024 * 1024;

// Builds one entry in the form aria2 uses for a file, where numbers and booleans travel as
// strings. That is why the lengths go through QString::number and `selected` is the text "true" or
// "false".
JsonNode fileRow(const QString &path, qint64 length, qint64 completed, const char *selected)
{
    JsonNode f = JsonNode::object();
    f.add("path", JsonNode(path));
    f.add("length", JsonNode(QString::number(length)));
    f.add("completedLength", JsonNode(QString::number(completed)));
    f.add("selected", selected);
    return f;
}

// Turns the check states into one character per row in list order, so a whole list is compared in
// one go: "..xx" means that rows 0 and 1 are unticked and rows 2 and 3 ticked. Disabled rows are
// counted too.
QString ticks(const QListWidget *list)
{
    QString out;
    for (int i = 0; i < list->count(); ++i)
        out += list->item(i)->checkState() == Qt::Checked ? u'x' : u'.';
    return out;
}

// Matches the exact caption among all descendants of the dialog and returns the first hit, or null
// when there is none. The callbacks that click the result directly depend on the caption being
// present.
QPushButton *button(QWidget *dialog, const QString &caption)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == caption)
            return b;
    return nullptr;
}

// Runs `act` on the next modal dialog once it shows.
void whenModal(std::function<void(QWidget *)> act)
{
    // On the heap, because the timer has to outlive this call: the caller first arms it and then
    // starts the task that opens the dialog.
    auto *timer = new QTimer;
    timer->setInterval(20);
    // Both captures are copies, since the parameter is gone by the time the timer fires. What
    // `act` itself captured by reference must still exist then, which holds while the test body
    // waits for its task.
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget *modal = QApplication::activeModalWidget();
        // No dialog yet: the timer keeps running and looks again 20 ms later.
        if (!modal || !modal->isVisible())
            return;
        // Stopped before `act` runs, so that events served inside `act` cannot start it a second
        // time.
        timer->stop();
        timer->deleteLater();
        act(modal);
        // A failed check must not leave the test waiting on an open dialog.
        QTimer::singleShot(0, modal, [modal] {
            if (modal->isVisible())
                modal->close();
        });
    });
    timer->start();
}

// Replays the four events that Qt delivers for a real double-click. They go to the viewport,
// because that is where an item view receives its mouse input.
void doubleClick(QListWidget *list, int row)
{
    QWidget *vp = list->viewport();
    // The point lies 40 pixels right of the row's centre, away from the check box at its left end.
    // A hit on the box could toggle the row by itself and blur what the double-click did.
    const QPoint at = list->visualItemRect(list->item(row)).center() + QPoint(40, 0);
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                           QEvent::MouseButtonRelease}) {
        // The fifth argument is the set of buttons still held after the event, so it is empty for
        // a release although the left button caused it.
        QMouseEvent e(t, at, vp->mapToGlobal(at), Qt::LeftButton,
                      t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &e);
    }
}

// Four files with three extensions, the first two sharing ".mkv". With `false` as second argument
// the rows start as their "selected" text says, so the small files are ticked as well.
TorrentSelection sample()
{
    JsonNode files = JsonNode::array();
    files.append(fileRow("/d/ep1.mkv", 700 * MiB, 0, "true"));
    files.append(fileRow("/d/ep2.mkv", 20 * MiB, 0, "true"));
    files.append(fileRow("/d/ep1.srt", 4000, 0, "true"));
    files.append(fileRow("/d/info.nfo", 100, 100, "true"));  // complete: disabled, ticked
    return TorrentSelection::fromFiles(files, false);
}

} // namespace

TEST(TorrentSelectDialogView, LayoutRowsAndLinks)
{
    // The name carries markup on purpose: the heading has to show the tags as typed and not turn
    // the word bold.
    TorrentSelectDialog dialog(QStringLiteral("Show <b>name</b>"), sample());
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("BT下载可选项"));
    EXPECT_EQ(dialog.headingLabel()->text(), QStringLiteral("Show <b>name</b>"));
    EXPECT_EQ(dialog.headingLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.countLabel()->text(), QStringLiteral("指定需要下载的文件, 共有 4 文件"));
    EXPECT_TRUE(dialog.countLabel()->font().bold());

    QListWidget *list = dialog.checkList();
    EXPECT_EQ(list->objectName(), "FileChoiceList");
    EXPECT_EQ(list->height(), TorrentSelectDialog::ListHeight);
    EXPECT_GE(list->width(), dialog.width() - 24);  // as wide as the dialog inside its margins
    ASSERT_EQ(list->count(), 4);
    // The row text puts the extension and size before the base name, so "/d/ep1.mkv" ends in
    // "ep1".
    EXPECT_EQ(list->item(0)->text(), ".mkv(" + FormatSize(700 * MiB, 2) + ") ep1");
    EXPECT_EQ(ticks(list), "xxxx");
    // The file whose completed length equals its length (100 of 100) cannot be changed by the
    // user.
    EXPECT_FALSE(list->item(3)->flags() & Qt::ItemIsEnabled);
    EXPECT_TRUE(list->item(0)->flags() & Qt::ItemIsUserCheckable);

    // Links: "全否", "全选", then one per extension in file order.
    const QString links = dialog.linkLabel()->text();
    const qsizetype none = links.indexOf(u"全否"), all = links.indexOf(u"全选"), mkv = links.indexOf(u".mkv"),
                    srt = links.indexOf(u".srt"), nfo = links.indexOf(u".nfo");
    // indexOf gives -1 for a missing text. With the first position at least 0 and each later one
    // larger, this one condition proves presence as well as order.
    EXPECT_TRUE(none >= 0 && none < all && all < mkv && mkv < srt && srt < nfo) << links.toStdString();
    // Two files end in ".mkv", yet they share one link.
    EXPECT_EQ(links.count(u".mkv"), 1);
    // The number after "ext" counts extensions in order of first appearance: ext0 is .mkv, ext1 is
    // .srt and ext2 is .nfo.
    EXPECT_EQ(dialog.linkHrefs(), (QStringList{"unall", "all", "ext0", "ext1", "ext2"}));

    emit dialog.linkLabel()->linkActivated("ext1");  // ".srt": only the subtitle, the complete file stays
    EXPECT_EQ(ticks(list), "..xx");
    EXPECT_TRUE(dialog.linkLabel()->text().contains("#008000"));
    // Emitting the label's signals reaches the dialog's handlers without having to work out where
    // a link is drawn. The colours show that the link text is rebuilt after a choice and on
    // hovering.
    emit dialog.linkLabel()->linkHovered("ext0");
    EXPECT_TRUE(dialog.linkLabel()->text().contains("#FF0000"));
    emit dialog.linkLabel()->linkActivated("unall");
    EXPECT_EQ(ticks(list), "...x");
    // selectFile() counts from 1, as aria2's select-file option does, so the remaining tick in row
    // 3 becomes "4".
    EXPECT_EQ(dialog.selection().selectFile(), "4");
    emit dialog.linkLabel()->linkActivated("all");
    EXPECT_EQ(ticks(list), "xxxx");

    // A double-click flips an enabled row and drops its highlight; a disabled row stays.
    list->item(1)->setSelected(true);
    // Starts from "xxxx", so flipping row 1 gives "x.xx".
    doubleClick(list, 1);
    EXPECT_EQ(ticks(list), "x.xx");
    EXPECT_FALSE(list->item(1)->isSelected());
    doubleClick(list, 3);
    EXPECT_EQ(ticks(list), "x.xx");
    // The check box of a row feeds the model too.
    list->item(0)->setCheckState(Qt::Unchecked);
    // Unticking row 0 turns "x.xx" into "..xx", which is files 3 and 4. The change came through
    // the item and not through a link, so the selection has to follow the list.
    EXPECT_EQ(dialog.selection().selectFile(), "3,4");

    ASSERT_NE(button(&dialog, "下载"), nullptr);
    ASSERT_NE(button(&dialog, "取消"), nullptr);
    // The two results must differ, as they tell the code that opened the dialog which button
    // closed it.
    EXPECT_EQ(button(&dialog, "下载")->property("modalResult").toInt(), 1);
    EXPECT_EQ(button(&dialog, "取消")->property("modalResult").toInt(), 2);
}

TEST(TorrentSelectDialogView, ExtensionsFromTheTorrentAreShownAsText)
{
    JsonNode files = JsonNode::array();
    // The file name makes ".<b>x" the extension. It ends up in the label with the links, which is
    // rich text, so it has to be escaped there.
    files.append(fileRow("/d/a.<b>x", 10, 0, "true"));
    TorrentSelectDialog dialog("x", TorrentSelection::fromFiles(files, false));
    const QString links = dialog.linkLabel()->text();
    EXPECT_TRUE(links.contains(".&lt;b&gt;x")) << links.toStdString();
    EXPECT_FALSE(links.contains("<b>"));
}

// --- with aria2 -------------------------------------------------------------------------------

class AddUiLive : public ::testing::Test
{
protected:
    // Starts a separate aria2c for each test and connects the adder with the selector. GTEST_SKIP
    // and ASSERT_NE both return from here, and GoogleTest then leaves the test body out.
    void SetUp() override
    {
        if (installedProgram("aria2c").isEmpty() || installedProgram("mktorrent").isEmpty())
            GTEST_SKIP() << "aria2c or mktorrent not installed";
        downDir = testenv::freshDir("downloads");
        pid = attachLoopbackAria2(rt, downDir);
        ASSERT_NE(pid, 0) << "aria2c did not come up";
        // The two objects need each other: the adder opens the file choice through the selector,
        // while the selector asks the adder whether downloads are being added. The adder is
        // constructed first, so its half is connected here.
        adder.selectTorrentFiles = [this](QString gid) { return selector.SelectTorrentFiles(std::move(gid)); };
        adder.fileChoiceOpen = [this] { return selector.isChoosing(); };
    }
    // The settings are shared by the whole process and not owned by the fixture. Without the reset
    // a folder or proxy from one test would show up in the next.
    void TearDown() override
    {
        stopProcess(pid);
        setting::DownloadFolder.set("");
        setting::DownloadProxy.set("");
    }

    // A torrent of two sparse files (700 MiB and 20 MiB).
    QString twoFileTorrent(const QString &name)
    {
        // The content goes to src/name/ and the torrent to src/name.torrent, beside it, so the
        // torrent file does not become part of its own content.
        const QString src = testenv::freshDir(name);
        // The sizes lie on either side of the limit for ticking a new torrent's files: the first
        // is ticked beforehand, the second is not.
        for (const auto &[file, size] : {std::pair{"big.mkv", 700 * MiB}, std::pair{"small.mkv", 20 * MiB}}) {
            QFile f(src + "/" + name + "/" + file);
            QDir().mkpath(src + "/" + name);
            // Growing the file with resize writes no data, which keeps 720 MiB of content cheap. A
            // failure gives an empty string, which the tests that need the torrent check first.
            if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
                return {};
        }
        const QString out = src + "/" + name + ".torrent";
        return makeTorrent(src + "/" + name, name, out) ? out : QString();
    }
    // Asks aria2 itself instead of the store, so the tests see what really reached it. The call is
    // queued on the client and sent by ExecList; a failed request gives a default JsonNode.
    JsonNode status(const QString &gid)
    {
        Aria2Client z(rt);
        z.tellStatus(gid);
        return z.ExecList() ? z.results() : JsonNode();
    }
    JsonNode option(const QString &gid)
    {
        Aria2Client z(rt);
        z.getOption(gid);
        return z.ExecList() ? z.results() : JsonNode();
    }
    // The lock is a local, so it is released after the return value has been built. The entries
    // are named by gid, which is how the tests get from a record to aria2's status and options.
    JsonNode records()
    {
        auto lock = store.lock();
        return store.RpcListData();
    }
    // Leaves out the notice about less than 20 GB of free disk space. It depends on the machine
    // that runs the tests and would upset the exact comparisons.
    QStringList plainNotices() const
    {
        QStringList out;
        for (const ScriptedPrompts::Shown &s : prompts.shown)
            if (s.call == u"notice" && !s.text.contains(u"磁盘空间不足20GB"))
                out << s.text;
        return out;
    }

    // The order of these members matters. The adder is built from the three before it and the
    // selector from rt and store, while `scope` needs `prompts` to exist. Destruction runs
    // backwards, so `scope` ends before the prompts it refers to.
    Runtime rt;
    DownloadStore store;
    JsonNode downOptions = JsonNode::object();
    DownloadAdder adder{rt, store, downOptions};
    // The callback is evaluated when the selector calls it, so it gives the adder's state at that
    // moment and not at construction.
    TorrentFileSelector selector{rt, store, [this] { return adder.AddingDownloads(); }};
    ScriptedPrompts prompts;
    ScopedPrompts scope{prompts};
    QString downDir;
    qint64 pid = 0;
};

// Follows one torrent through two choices: the one that opens while it is being added, and a later
// one for the same gid that is cancelled.
TEST_F(AddUiLive, NewTorrentDialogPreTicksLargeFilesAndStartsTheChoice)
{
    const QString torrent = twoFileTorrent("show");
    ASSERT_FALSE(torrent.isEmpty());
    bool sawList = false;
    // Has to be armed before AddDownloads, because awaitTask does not come back until the dialog
    // has been answered.
    whenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<TorrentSelectDialog *>(modal);
        // An ASSERT inside the lambda leaves just the lambda, not the test. The dialog is then
        // closed by whenModal, so the awaited task can still end.
        ASSERT_NE(dialog, nullptr);
        // Recorded while the dialog is open, since both values are tied to a running choice. The
        // flag also proves that a dialog came up at all: otherwise the callback never runs and it
        // stays false.
        sawList = selector.FileChoiceList() == dialog->checkList() && adder.fileChoiceOpen();
        EXPECT_EQ(dialog->headingLabel()->text(), "show");
        EXPECT_EQ(ticks(dialog->checkList()), "x.");
        button(dialog, "下载")->click();
    });
    JsonNode items = JsonNode::object();
    items.add("t", JsonNode(torrent));
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(items)));

    EXPECT_TRUE(sawList);
    EXPECT_FALSE(selector.isChoosing());
    EXPECT_TRUE(plainNotices().isEmpty()) << plainNotices().join('\n').toStdString();
    const JsonNode recs = records();
    ASSERT_EQ(recs.size(), 1);
    const QString gid = recs.nameAt(0);
    EXPECT_NE(status(gid).text("status"), "paused");
    // Only the 700 MiB file was ticked, and it is the first in the torrent, hence "1".
    EXPECT_EQ(option(gid).text("select-file"), "1");
    EXPECT_EQ(option(gid).text("bt-remove-unselected-file"), "true");

    // From the menu later: rows as aria2 has them; "取消" changes nothing.
    whenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<TorrentSelectDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(ticks(dialog->checkList()), "x.");
        // Ticks both files before cancelling, so an unchanged "1" afterwards shows that the new
        // ticks were dropped and not that nothing had been altered.
        emit dialog->linkLabel()->linkActivated("all");
        button(dialog, "取消")->click();
    });
    ASSERT_TRUE(testenv::awaitTask(selector.SelectTorrentFiles(gid)));
    EXPECT_EQ(option(gid).text("select-file"), "1");
    EXPECT_FALSE(selector.isChoosing());
}

TEST_F(AddUiLive, NothingTickedSendsNothingAndSaysTheTorrentStaysPaused)
{
    const QString torrent = twoFileTorrent("quiet");
    ASSERT_FALSE(torrent.isEmpty());
    whenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<TorrentSelectDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        // Clears the tick that big.mkv gets beforehand, so the download button is pressed with an
        // empty selection.
        emit dialog->linkLabel()->linkActivated("unall");
        button(dialog, "下载")->click();
    });
    JsonNode items = JsonNode::object();
    items.add("t", JsonNode(torrent));
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(items)));
    const JsonNode recs = records();
    ASSERT_EQ(recs.size(), 1);
    EXPECT_EQ(status(recs.nameAt(0)).text("status"), "paused");
    // An empty selection must not be sent: the option stays unset in aria2 and the download stays
    // paused.
    EXPECT_EQ(option(recs.nameAt(0)).text("select-file"), "");
    EXPECT_FALSE(selector.isChoosing());
    // Said, not left silently paused.
    ASSERT_FALSE(plainNotices().isEmpty());
    EXPECT_TRUE(plainNotices().first().startsWith(QStringLiteral("未选择任何文件, 下载保持暂停: ")))
        << plainNotices().join("|").toStdString();
}

TEST_F(AddUiLive, NewDialogAddsLinesAndTorrentsThroughTheProxy)
{
    const QString torrent = twoFileTorrent("picked");
    ASSERT_FALSE(torrent.isEmpty());
    const QString target = testenv::freshDir("target");
    adder.selectTorrentFiles = {};  // the selection is tested above
    // Answers the later question about deleting the source torrent with yes.
    prompts.queueYesNo(true);
    // A value different from the one typed below, so the test can tell the prefilled proxy from
    // the new one.
    setting::DownloadProxy.set("127.0.0.1:1");

    whenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<AddResourceDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("增加下载资源"));
        EXPECT_EQ(dialog->width(), AddResourceDialog::DialogWidth);
        QStringList labels;
        for (QLabel *l : dialog->findChildren<QLabel *>())
            labels << l->text();
        // Guards the fixed indexes below; with fewer labels they would reach past the end of the
        // list.
        ASSERT_GE(labels.size(), 4);
        EXPECT_EQ(labels[0], QStringLiteral("3000条以内链接/任务(http,ftp,tcp...)"));
        EXPECT_EQ(labels[1], QStringLiteral("选择Torrent文件"));
        EXPECT_EQ(labels[2], QStringLiteral("下载文件夹"));
        // Just the start is compared, because the system proxy that follows differs between
        // machines.
        EXPECT_TRUE(labels[3].startsWith(QStringLiteral("网络代理配置, (系统:"))) << labels[3].toStdString();
        EXPECT_EQ(dialog->linksBox()->height(), AddResourceDialog::LinksHeight);
        EXPECT_EQ(dialog->linksBox()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_TRUE(dialog->torrentField()->edit()->isReadOnly());
        EXPECT_EQ(dialog->folderField()->paths(), QStringList{downDir});
        EXPECT_EQ(dialog->proxyBox()->text(), "127.0.0.1:1");
        EXPECT_EQ(dialog->proxyBox()->placeholderText(), QStringLiteral("输入代理信息, 留空为自动匹配代理"));
        QStringList captions;
        for (QPushButton *b : dialog->buttons())
            captions << b->text();
        EXPECT_EQ(captions, (QStringList{"确认", "代理下载", "取消"}));

        // The spaces around the link and the empty line must not count: one link and one torrent
        // have to give exactly two records.
        dialog->linksBox()->setPlainText("  http://127.0.0.1:9/one  \n\n");
        dialog->torrentField()->setPaths({torrent});
        dialog->folderField()->edit()->setText(target);
        dialog->proxyBox()->setText("  127.0.0.1:3128 ");
        // This button, unlike the plain confirm button, asks for the proxy on these downloads.
        // Both records therefore carry ProxyEnable "1", and the adder's own switch is off again
        // afterwards.
        button(dialog, "代理下载")->click();
    });
    ASSERT_TRUE(testenv::awaitTask(addFromDialog(adder, rt)));

    EXPECT_FALSE(adder.DownProxyEnable);
    EXPECT_EQ(setting::DownloadProxy.value(), "127.0.0.1:3128");
    EXPECT_EQ(setting::DownloadFolder.value(), target);
    const JsonNode recs = records();
    ASSERT_EQ(recs.size(), 2);
    for (int i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(recs.at(i).text("ProxyEnable"), "1");
        EXPECT_EQ(recs.at(i).text("all-proxy"), "127.0.0.1:3128");
        EXPECT_EQ(option(recs.nameAt(i)).text("dir"), target);
    }
    EXPECT_EQ(prompts.texts("ask"), QStringList{QStringLiteral("是否删除BT原文件?")});
    EXPECT_EQ(prompts.shown.last().caption, QStringLiteral("确认删除"));
    EXPECT_FALSE(QFile::exists(torrent));  // the source went, the copy stays
    EXPECT_TRUE(QFile::exists(rt.BaseDir + "/Torrent/picked.torrent"));
}

TEST_F(AddUiLive, NewDialogNeedsTheServiceAndCancelAddsNothing)
{
    rt.IsRunning = false;
    // The fourth argument supplies a ready answer in place of the dialog, so no window opens. With
    // the service stopped the notice has to come whatever the answer holds.
    ASSERT_TRUE(testenv::awaitTask(addFromDialog(adder, rt, nullptr, [] { return AddResourceAnswer{}; })));
    EXPECT_EQ(plainNotices(), QStringList{QStringLiteral("请先启动服务!!!")});

    rt.IsRunning = true;
    prompts.clear();
    AddResourceAnswer cancelled;
    // The answer carries a usable link and a proxy, so empty records and an empty setting prove
    // that the result code decides.
    cancelled.result = DialogBuilder::Cancel;
    cancelled.links = "http://127.0.0.1:9/x";
    cancelled.proxy = "1.2.3.4:5";
    ASSERT_TRUE(testenv::awaitTask(addFromDialog(adder, rt, nullptr, [&] { return cancelled; })));
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_TRUE(records().isEmpty());
    EXPECT_EQ(setting::DownloadProxy.value(), "");  // nothing kept on "取消"
}

TEST_F(AddUiLive, ClipboardButtonTakesTheLinesAndEmptiesTheClipboard)
{
    const QString hash = QStringLiteral("C12FE1C06BBA254A9DC9F519B335AA7C1367A88A");
    // Three lines with three fates: "abc" is dropped, the bare btih text becomes a magnet link
    // with its hash in lower case, and the http link is kept as it is. That makes the two
    // downloads in the notice.
    QApplication::clipboard()->setText("abc\r\nxt=urn:btih:" + hash + "\r\nhttp://127.0.0.1:9/clip\r\n");
    ASSERT_TRUE(testenv::awaitTask(addFromClipboard(adder)));
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
    EXPECT_EQ(SettingValue("ClipBoardAdd"), "2");
    EXPECT_EQ(plainNotices(), QStringList{QStringLiteral("计划添加:2条下载项, 成功2条.")});
    QStringList uris;
    const JsonNode recs = records();
    for (int i = 0; i < recs.size(); ++i)
        uris << recs.at(i).text("uri");
    // Sorted so that the comparison does not depend on the order of the records.
    uris.sort();
    EXPECT_EQ(uris, (QStringList{"http://127.0.0.1:9/clip", "magnet:?xt=urn:btih:" + hash.toLower()}));
}

TEST_F(AddUiLive, TorrentButtonKeepsTheChoiceAndAsksAboutTheSources)
{
    const QString torrent = twoFileTorrent("button");
    ASSERT_FALSE(torrent.isEmpty());
    // Without a selector the added torrent opens no file dialog, so nothing has to answer one
    // here.
    adder.selectTorrentFiles = {};
    prompts.queueFiles({torrent});
    prompts.queueYesNo(false);
    ASSERT_TRUE(testenv::awaitTask(addTorrentFiles(adder, rt)));
    EXPECT_EQ(prompts.shown.first().call, "pickFiles");
    EXPECT_EQ(prompts.shown.first().caption, QStringLiteral("请选择一个或者多个(.torrent)文件"));
    JsonNode expected = JsonNode::object();
    // The remembered choice is a JSON object with the path as both name and value.
    expected.add(torrent.toStdString(), JsonNode(torrent));
    EXPECT_EQ(setting::LastTorrentAdd.value(), expected.toText());
    EXPECT_EQ(records().size(), 1);
    EXPECT_EQ(prompts.texts("ask"), QStringList{QStringLiteral("是否删除BT原文件?")});
    EXPECT_TRUE(QFile::exists(torrent));  // "no" keeps it

    // Nothing chosen: nothing asked.
    prompts.clear();
    ASSERT_TRUE(testenv::awaitTask(addTorrentFiles(adder, rt)));
    EXPECT_TRUE(prompts.texts("ask").isEmpty());
}

TEST_F(AddUiLive, ClipboardAndTorrentButtonsNeedTheService)
{
    rt.IsRunning = false;
    QApplication::clipboard()->setText("http://127.0.0.1:9/clip");
    prompts.queueFiles({twoFileTorrent("stopped")});
    ASSERT_TRUE(testenv::awaitTask(addFromClipboard(adder)));
    ASSERT_TRUE(testenv::awaitTask(addTorrentFiles(adder, rt)));
    // One notice from each button, so neither relies on the other to report the stopped service.
    EXPECT_EQ(plainNotices(), (QStringList{QStringLiteral("请先启动服务!!!"), QStringLiteral("请先启动服务!!!")}));
    EXPECT_EQ(QApplication::clipboard()->text(), "http://127.0.0.1:9/clip");  // kept for later
    EXPECT_TRUE(records().isEmpty());
    // The clipboard belongs to the application, so the link would otherwise still be there for the
    // next test.
    QApplication::clipboard()->clear();
}

TEST_F(AddUiLive, OnlyTorrentsThatWereAddedAreOfferedForDeletion)
{
    // Well-formed bencoding, a dictionary whose "info" is an empty dictionary, but it describes no
    // content that could be downloaded.
    const QString broken = testenv::writeFile("picked/broken.torrent", "d4:infodee");
    prompts.queueFiles({broken});
    ASSERT_TRUE(testenv::awaitTask(addTorrentFiles(adder, rt)));
    EXPECT_TRUE(records().isEmpty());
    EXPECT_TRUE(prompts.texts("ask").isEmpty());
    EXPECT_TRUE(QFile::exists(broken));
}

TEST_F(AddUiLive, PickersStartInTheFolderOfTheLastPick)
{
    // With no folder remembered the picker starts in the home folder. The empty pick that follows
    // stands for a cancelled one.
    setting::LastPickedFolder.set("");
    prompts.queueFiles({});
    ASSERT_TRUE(testenv::awaitTask(addTorrentFiles(adder, rt)));
    EXPECT_EQ(prompts.shown.last().extra, QDir::homePath());

    const QString torrent = twoFileTorrent("remembered");
    adder.selectTorrentFiles = {};
    prompts.queueFiles({torrent});
    prompts.queueYesNo(false);
    ASSERT_TRUE(testenv::awaitTask(addTorrentFiles(adder, rt)));
    prompts.clear();
    prompts.queueFiles({});
    ASSERT_TRUE(testenv::awaitTask(addTorrentFiles(adder, rt)));
    // The picker's start folder is recorded in `extra`. After the pick of remembered.torrent it is
    // the folder holding that file.
    EXPECT_EQ(prompts.shown.first().extra, QFileInfo(torrent).absolutePath());
}

TEST_F(AddUiLive, EnterInTheFolderOrProxyBoxConfirmsTheDialog)
{
    for (const char *box : {"folder", "proxy"}) {
        whenModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<AddResourceDialog *>(modal);
            ASSERT_NE(dialog, nullptr);
            // The link ends in the name of the box, so the final list tells which of the two
            // rounds added its download.
            dialog->linksBox()->setPlainText(QStringLiteral("http://127.0.0.1:9/enter-%1").arg(box));
            QWidget *target = QByteArray(box) == "folder" ? static_cast<QWidget *>(dialog->folderField()->edit())
                                                          : dialog->proxyBox();
            // In a Qt dialog Enter presses the default button. If that were the browse button,
            // Enter in the folder box would open a picker instead of confirming.
            EXPECT_FALSE(dialog->folderField()->browseButton()->isDefault());
            target->setFocus();
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            // Sent straight to the box, so the test does not depend on the window system handing
            // it the keyboard focus.
            QApplication::sendEvent(target, &enter);
        });
        ASSERT_TRUE(testenv::awaitTask(addFromDialog(adder, rt)));
    }
    QStringList uris;
    const JsonNode recs = records();
    for (int i = 0; i < recs.size(); ++i)
        uris << recs.at(i).text("uri");
    uris.sort();
    EXPECT_EQ(uris, (QStringList{"http://127.0.0.1:9/enter-folder", "http://127.0.0.1:9/enter-proxy"}));
}
