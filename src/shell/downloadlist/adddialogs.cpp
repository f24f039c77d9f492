/*
 * Runs the three ways of adding downloads as coroutines: from a dialog, from the clipboard and
 * from picked torrent files. Each first checks that the service runs, then collects input, then
 * awaits the adder. The two that take torrent files offer to delete the sources afterwards, which
 * has to come last because the adder's list of accepted files is read then. The proxy choice
 * travels as a flag on the shared adder, set for one dialog run and cleared by a guard object.
 */
#include "adddialogs.h"

#include "downloads/commands/adddownloads.h"

#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "platform/systemproxy.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// Clears the proxy choice on every way out of a handler.
class ProxyReset
{
public:
    explicit ProxyReset(DownloadAdder &adder) : m_adder(adder) {}
    // In a coroutine the guard lives in the coroutine's frame, so this runs when the task ends and
    // not at its first suspension; the flag therefore holds throughout the awaited add.
    ~ProxyReset() { m_adder.DownProxyEnable = false; }
    // A copy would clear the flag when it died, perhaps in the middle of an add.
    ProxyReset(const ProxyReset &) = delete;
    ProxyReset &operator=(const ProxyReset &) = delete;

private:
    DownloadAdder &m_adder;
};

QString torrentCopyDir(const Runtime &runtime)
{
    return runtime.BaseDir + QStringLiteral("/Torrent");
}

// Only the torrent files that aria2 took are offered for deletion.
void offerSourceDeletion(const DownloadAdder &adder, const Runtime &runtime)
{
    const QStringList added = adder.addedTorrentFiles();
    if (added.isEmpty())
        return;
    if (!AskYesNo(QStringLiteral("是否删除BT原文件?"), QStringLiteral("确认删除")))
        return;
    // An object keyed by path, with the path as value too.
    JsonNode files = JsonNode::object();
    for (const QString &path : added)
        files.add(path.toStdString(), JsonNode(path));
    DeleteSourceTorrents(files, torrentCopyDir(runtime));
}

// The service must run before anything can be handed to it.
bool serviceRuns(const Runtime &runtime)
{
    if (runtime.IsRunning)
        return true;
    ShowNotice(QStringLiteral("请先启动服务!!!"), 2);
    return false;
}

} // namespace

AddResourceDialog::AddResourceDialog(const QString &downloadDir, const QString &systemProxy,
                                     const QString &proxyServer, QWidget *parent)
    : DialogBuilder(QStringLiteral("增加下载资源"), DialogWidth, parent)
{
    addLabel(QStringLiteral("3000条以内链接/任务(http,ftp,tcp...)"));
    m_links = addMemo(QString(), LinksHeight);
    m_links->setObjectName(QStringLiteral("mmo_AddLinks"));
    m_links->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_links->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_links->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    addLabel(QStringLiteral("选择Torrent文件"));
    m_torrents = addPathField(PathField::Mode::OpenFiles, QStringLiteral("请选择一个或者多个Torrent文件"),
                              QStringLiteral(".torrent|*.torrent"));
    m_torrents->setObjectName(QStringLiteral("pth_AddTorrents"));
    // Paths are picked, not typed.
    m_torrents->edit()->setReadOnly(true);

    addLabel(QStringLiteral("下载文件夹"));
    m_folder = addPathField(PathField::Mode::Folder, QStringLiteral("请指定存在的文件夹"));
    m_folder->setObjectName(QStringLiteral("pth_AddDir"));
    m_folder->setPaths({downloadDir});

    addLabel(QStringLiteral("网络代理配置, (系统:") + systemProxy + u')');
    m_proxy = addLineEdit(proxyServer, QStringLiteral("输入代理信息, 留空为自动匹配代理"));
    m_proxy->setObjectName(QStringLiteral("edt_AddProxy"));

    // The ModalResult numbers come back from exec(): 1 is Confirm and 3 must equal ProxyDownload.
    // addFromDialog() treats other results as a cancel, so number and enum have to change
    // together.
    addButton(QStringLiteral(R"({"Caption":"确认","ModalResult":1})"));
    addButton(QStringLiteral(R"({"Caption":"代理下载","ModalResult":3})"));
    addButton(QStringLiteral(R"({"Caption":"取消","ModalResult":2})"));
}

// The inputs are read while the dialog still exists, whichever button closed it; callers check
// `result` before using them.
AddResourceAnswer RunAddResourceDialog(const Runtime &runtime, QWidget *parent)
{
    AddResourceDialog dialog(runtime.PreparedInitialDir(), ReadSystemProxy(), setting::DownloadProxy.value(),
                             parent);
    AddResourceAnswer answer;
    answer.result = dialog.exec();
    answer.links = dialog.linksBox()->toPlainText();
    answer.torrentFiles = dialog.torrentField()->paths();
    // value(0) gives an empty string when the field holds no path, where indexing would fail.
    answer.folder = dialog.folderField()->paths().value(0);
    answer.proxy = dialog.proxyBox()->text();
    return answer;
}

// The buttons' references stay valid while their task runs: the adder, and the runtime
// it holds, live as long as the window, and the adder's requests never answer once it is
// gone.
QCoro::Task<> addFromDialog(DownloadAdder &adder, Runtime &runtime, QWidget *parent, AddResourceAsk ask)
{
    // Created before the first early exit, so the flag is cleared on the service check and on
    // cancel too.
    ProxyReset reset(adder);
    if (!serviceRuns(runtime))
        co_return;
    // A given `ask` replaces the dialog, which lets the steps below run without a window.
    const AddResourceAnswer answer = ask ? ask() : RunAddResourceDialog(runtime, parent);
    // Cancelling leaves here, before the settings are touched.
    if (answer.result != DialogBuilder::Confirm && answer.result != AddResourceDialog::ProxyDownload)
        co_return;
    // Must be set before AddDownloads() is awaited. An answer of 1 gives false, 3 gives true.
    adder.DownProxyEnable = answer.result == AddResourceDialog::ProxyDownload;
    // Proxy and folder are kept even when no link or torrent was entered, since the check for
    // items comes later.
    setting::DownloadProxy.set(answer.proxy.trimmed());
    setting::DownloadFolder.set(answer.folder);

    const JsonNode items = DialogItems(answer.links, answer.torrentFiles);
    if (items.isEmpty())
        co_return;
    co_await adder.AddDownloads(items);
    offerSourceDeletion(adder, runtime);
}

QCoro::Task<> addFromClipboard(DownloadAdder &adder)
{
    // Checked before the clipboard is touched: with the service stopped, the user's text stays
    // there for another try.
    if (!serviceRuns(adder.runtime()))
        co_return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Taken before clear(), and held in a local so it outlasts the emptied clipboard.
    const QString text = clipboard->text().trimmed();
    clipboard->clear();
    co_await AddClipboardText(adder, text);
}

QCoro::Task<> addTorrentFiles(DownloadAdder &adder, const Runtime &runtime)
{
    if (!serviceRuns(runtime))
        co_return;
    const JsonNode items = PickFiles(QStringLiteral(".torrent"), QStringLiteral("torrent File|*.torrent"));
    if (items.isEmpty())
        co_return;
    // Stored as JSON text before the add is awaited, so the choice is kept whatever the add gives.
    setting::LastTorrentAdd.set(items.toText());
    co_await adder.AddDownloads(items);
    offerSourceDeletion(adder, runtime);
}
