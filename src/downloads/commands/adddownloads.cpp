#include "adddownloads.h"

#include "addfailurereport.h"
#include "downloadplacement.h"
#include "downloads/store/downloadstore.h"
#include "torrentcheck.h"

#include "aria2/aria2client.h"
#include "aria2/aria2requests.h"
#include "common/util/appstate.h"
#include "common/util/fileutil.h"
#include "common/util/hashutil.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "common/util/textutil.h"
#include "common/util/timeutil.h"
#include "platform/systemproxy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace {

// Sets the call's running flag, and clears both flags on every way out.
class CallState
{
public:
    CallState(bool &adding, bool &proxy) : m_adding(adding), m_proxy(proxy) { m_adding = true; }
    ~CallState()
    {
        m_proxy = false;
        m_adding = false;
    }
    CallState(const CallState &) = delete;
    CallState &operator=(const CallState &) = delete;

private:
    bool &m_adding;
    bool &m_proxy;
};

// Tells the caller of a call what became of its items, once: when the call has decided,
// or at any other way out (not while an exception leaves it: nothing is known then).
class OutcomeReport
{
public:
    OutcomeReport(const JsonNode &items, AddDone done) : m_items(items), m_done(std::move(done)) {}
    ~OutcomeReport()
    {
        if (std::uncaught_exceptions() == m_exceptions)
            send();
    }
    OutcomeReport(const OutcomeReport &) = delete;
    OutcomeReport &operator=(const OutcomeReport &) = delete;

    void send()
    {
        if (AddDone done = std::exchange(m_done, nullptr))
            done(m_items, outcome);
    }

    AddOutcome outcome;

private:
    const JsonNode &m_items;
    AddDone m_done;
    int m_exceptions = std::uncaught_exceptions();
};

QCoro::Task<> nothingToDo()
{
    co_return;
}

bool isFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// Copies a torrent into the folder of copies, replacing an older copy. The path of the
// copy, or empty text when the copy failed. A file that already is the copy is kept.
QString copyTorrent(const QString &source, const QString &copyDir)
{
    if (!QDir().mkpath(copyDir))
        return {};
    const QString target = copyDir + u'/' + QFileInfo(source).fileName();
    std::error_code ec;
    if (std::filesystem::exists(NativePath(target), ec) && std::filesystem::equivalent(NativePath(source), NativePath(target), ec))
        return target;
    ec.clear();
    if (!std::filesystem::copy_file(NativePath(source), NativePath(target),
                                    std::filesystem::copy_options::overwrite_existing, ec)
        || ec)
        return {};
    return target;
}

} // namespace

// --- item building ----------------------------------------------------------------------

QStringList TextLines(const QString &text)
{
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineEnd);
    // A final line end does not open another line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

JsonNode ClipboardItems(const QString &text)
{
    JsonNode items = JsonNode::object();
    for (const QString &line : TextLines(text)) {
        if (line.trimmed().size() < ClipboardMinLine)
            continue;
        const QString lower = line.toLower();
        const qsizetype btih = lower.indexOf(QLatin1String("btih:"));
        const QString value = btih >= 0 && !lower.contains(QLatin1String("magnet:")) ? lower.mid(btih + 5)
                                                                                      : line.trimmed();
        items.add(Md5Hex(line).toStdString(), JsonNode(value));
    }
    return items;
}

JsonNode DialogItems(const QString &linesText, const QStringList &torrentFiles)
{
    JsonNode items = JsonNode::object();
    for (const QString &line : TextLines(linesText)) {
        const QString value = line.trimmed();
        if (!value.isEmpty())
            items.add(Md5Hex(line).toStdString(), JsonNode(value));
    }
    for (const QString &path : torrentFiles) {
        if (isFile(path))
            items.add(Md5Hex(path).toStdString(), JsonNode(path));
    }
    return items;
}

QString MagnetFromBareHash(const QString &value, bool isFile)
{
    static const QRegularExpression bare(QStringLiteral("^[a-z0-9]+$"), QRegularExpression::CaseInsensitiveOption);
    if (!isFile && value.size() > 17 && bare.match(value).hasMatch())
        return QStringLiteral("magnet:?xt=urn:btih:") + value;
    return value;
}

bool NamesTorrent(const QString &value)
{
    return value.indexOf(QLatin1String(".torrent"), 0, Qt::CaseInsensitive) > 0;
}

QString NewDownloadGid(int position, const QString &value)
{
    return Md5Short(Md5Hex(QString::number(position) + QString::number(UnixNow()) + NewUniqueId() + value)).toLower();
}

QCoro::Task<> AddClipboardText(DownloadAdder &adder, const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.size() >= ClipboardLimit) {
        ShowNotice(QStringLiteral("复制内容超过限制！！"), 0);
        return nothingToDo();
    }
    setting::LastClipboardText.set(trimmed);
    JsonNode items = ClipboardItems(trimmed);
    setting::LastClipboardCount.set(items.size());
    if (items.isEmpty()) {
        ShowNotice(QStringLiteral("没有可用的下载内容需要添加！"), 0);
        return nothingToDo();
    }
    return adder.AddDownloads(std::move(items));
}

int DeleteSourceTorrents(const JsonNode &items, const QString &torrentCopyDir)
{
    const QString copies = QDir(torrentCopyDir).canonicalPath();
    int deleted = 0;
    for (int i = 0; i < items.size(); ++i) {
        const QString path = items.at(i).toString().trimmed();
        if (!NamesTorrent(path) || !isFile(path))
            continue;
        // The copies are what the records point at; they stay.
        if (!copies.isEmpty() && QFileInfo(path).canonicalPath() == copies)
            continue;
        if (QFile::remove(path))
            ++deleted;
    }
    return deleted;
}

// --- DownloadAdder ------------------------------------------------------------------------

DownloadAdder::DownloadAdder(Runtime &runtime, DownloadStore &store, OptionSource downOptions)
    : m_rt(runtime), m_store(store), m_downOptions(std::move(downOptions)), m_requests(std::make_unique<Aria2Requests>(runtime))
{
}

DownloadAdder::DownloadAdder(Runtime &runtime, DownloadStore &store, const JsonNode &downOptions)
    : DownloadAdder(runtime, store, [&downOptions]() -> const JsonNode & { return downOptions; })
{
}

DownloadAdder::~DownloadAdder() = default;

bool DownloadAdder::choiceOpen() const
{
    return fileChoiceOpen && fileChoiceOpen();
}

QString DownloadAdder::defaultVideoOutDir() const
{
    const QString dir = setting::VideoOutputFolder.value();
    if (!dir.isEmpty() && QFileInfo(dir).isDir())
        return dir;
    return m_rt.InitialDir();
}

QString DownloadAdder::systemProxy()
{
    // Read once per call: the desktop's proxy does not change between two items.
    if (!m_systemProxyRead) {
        m_systemProxy = ReadSystemProxy();
        m_systemProxyRead = true;
    }
    return m_systemProxy;
}

QCoro::Task<> DownloadAdder::AddDownloads(JsonNode items, JsonNode extra, AddDone done)
{
    m_addedTorrentFiles.clear();
    // One call at a time, and none while a selection dialog is open: this one waits its
    // turn without holding up the others, and keeps the proxy choice made for it.
    const bool proxy = DownProxyEnable;
    while ((m_adding || choiceOpen()) && !AppClosing())
        co_await m_requests->pause(PutBackMs);
    DownProxyEnable = proxy;
    co_await run(std::move(items), std::move(extra), std::move(done));
}

QCoro::Task<> DownloadAdder::run(JsonNode items, JsonNode extra, AddDone done)
{
    // Both flags end with the call on every way out: a flag left set would turn every
    // later selection into the new-torrent kind and hold back every later add.
    CallState state(m_adding, DownProxyEnable);
    OutcomeReport report(items, std::move(done));

    // 1. Disk of the video output folder.
    const QString outDir = videoOutDir ? videoOutDir() : defaultVideoOutDir();
    const double freeGb = DiskFreeGb(outDir);
    m_diskFree = QString::asprintf("%0.2fG", freeGb);
    if (freeGb <= LowDiskGb)
        ShowNotice(outDir + QStringLiteral(" 磁盘空间不足20GB, 请检查!!!"), 3);

    // 2. Local files of 10 MiB or more are no torrents.
    JsonNode list = items.isObject() ? items : JsonNode::object();
    QList<int> given;  // position of each remaining item in the call's order
    for (int i = 0; i < list.size(); ++i)
        given.append(i);
    JsonNode refused = JsonNode::object();
    for (int i = list.size() - 1; i >= 0; --i) {
        const QString text = list.at(i).toString().trimmed();
        if (isFile(text) && FileSizeOf(text) >= MaxLocalFileBytes) {
            report.outcome.refused.append(given.at(i));
            refused.insert(0, list.keyAt(i), list.at(i));
            list.removeAt(i);
            given.removeAt(i);
        }
    }
    if (list.isEmpty()) {
        ShowNotice(QStringLiteral("资源下载种子不能大于10mb, 以下文件:") + refused.toText(), 2);
        co_return;
    }

    // Every local file goes to aria2 as a torrent: one it cannot parse may bring the
    // service down, so each is read by our own checker first.
    QStringList malformed;
    for (int i = list.size() - 1; i >= 0; --i) {
        const QString text = list.at(i).toString().trimmed();
        if (!isFile(text))
            continue;
        if (const Result<> checked = CheckTorrentFile(text); !checked) {
            report.outcome.refused.append(given.at(i));
            malformed.prepend(checked.error());
            list.removeAt(i);
            given.removeAt(i);
        }
    }
    if (!malformed.isEmpty())
        ShowNotice(malformed.join(QStringLiteral("\r\n")), 2);
    if (list.isEmpty())
        co_return;

    // 3. Reversed: each URI goes to the front of aria2's queue, so the queue ends up in
    // the order given.
    const int count = list.size();
    {
        JsonNode reversed = JsonNode::object();
        reversed.reserve(count);
        for (int i = count - 1; i >= 0; --i)
            reversed.add(list.keyAt(i), std::move(list.at(i)));
        list = std::move(reversed);
        std::reverse(given.begin(), given.end());
    }
    Aria2Client z(m_rt);
    JsonNode batch = JsonNode::object();
    m_systemProxyRead = false;
    QString downDir = m_rt.InitialDir();

    // 4. Room left in aria2.
    qint64 current = MaxDownloads;
    z.getGlobalStat();
    const Aria2Reply counted = co_await m_requests->execList(z);
    KeepRpcFailure(counted);
    if (counted.ok) {
        const JsonNode &stat = counted.results;
        current = stat.integer("numActive") + stat.integer("numStopped") + stat.integer("numWaiting");
    }
    if (current >= MaxDownloads) {
        ShowNotice(QStringLiteral("仅支持3000条处理下载, 请先清理旧的数据!"), 2);
        co_return;
    }
    const qint64 room = MaxDownloads - current;

    // 5. The batch.
    JsonNode proxyUsed = JsonNode::object();  // gid -> the proxy its options carried
    JsonNode torrentSources = JsonNode::object();  // gid -> the torrent file as given
    QList<int> batchGiven;                     // per batch entry: its item's position as given
    const QString torrentDir = m_rt.BaseDir + QStringLiteral("/Torrent");
    static const JsonNode noOptions = JsonNode::object();
    QSet<QString> namedPaths;  // what the downloads already in the list name, read once
    bool namedPathsRead = false;
    for (int pos = 0; pos < count && pos < room; ++pos) {
        while (choiceOpen() && !AppClosing())
            co_await m_requests->pause(PutBackMs);

        const QString name = list.nameAt(pos);
        QString value = list.at(pos).toString().trimmed();
        if (!name.isEmpty() && QDir::isAbsolutePath(name) && QFileInfo(name).isDir())
            downDir = name;
        const bool file = isFile(value);
        const QString asGiven = value;
        if (file && NamesTorrent(value)) {
            if (const QString copy = copyTorrent(value, torrentDir); !copy.isEmpty())
                value = copy;
        }
        value = MagnetFromBareHash(value, file);

        const QString gid = NewDownloadGid(pos, value);
        if (batch.contains(gid.toStdString()))
            continue;
        JsonNode options = JsonNode::object();
        options.add("dir", JsonNode(downDir));
        options.add("gid", JsonNode(gid));
        if (DownProxyEnable) {
            const QString server = setting::DownloadProxy.value();
            options.add("all-proxy", JsonNode(server.isEmpty() ? systemProxy() : server));
        } else {
            options.add("no-proxy", "*");
        }
        // Looked up afresh: the events served meanwhile may have moved it.
        const JsonNode &downOptions = m_downOptions ? m_downOptions() : noOptions;
        if (const JsonNode *own = downOptions.find(name.toStdString()); own && own->isObject()) {
            for (int k = 0; k < own->size(); ++k)
                options.set(own->keyAt(k), own->at(k));
        }
        if (options.contains("all-proxy"))
            DownProxyEnable = true;
        placement::addNoOverwriteOptions(options);

        if (file) {
            options.set("pause", "true");
            if (const std::optional<TorrentPayload> payload = ReadTorrentPayloadFile(value)) {
                if (!namedPathsRead) {
                    const auto lock = m_store.lock();
                    namedPaths = placement::pathsOfDownloads(std::as_const(m_store.DatalistJson()),
                                                             std::as_const(m_store.RpcListData()), JsonNode());
                    namedPathsRead = true;
                }
                options.set("dir", JsonNode(placement::torrentFolder(options.text("dir"), *payload, namedPaths)));
            }
            z.addTorrent(value, options);
            torrentSources.set(gid.toStdString(), JsonNode(asGiven));
        } else {
            // A torrent behind a link is checked by us when it is fetched, never parsed by aria2.
            if (!value.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive))
                options.set("follow-torrent", "false");
            z.addUri(value, options, 0);
        }
        batch.add(gid.toStdString(), JsonNode(value));
        batchGiven.append(given.at(pos));
        proxyUsed.add(gid.toStdString(), JsonNode(options.text("all-proxy")));
    }

    // 6.
    if (batch.isEmpty()) {
        ShowNotice(QStringLiteral("重复的下载项:") + batch.toText(), 0);
        co_return;
    }

    // 7. A batch of thousands takes aria2 a while; a short limit would report a batch
    // that aria2 still takes as failed.
    const Aria2Requests::Limit limit =
        batch.size() > ManyAtOnce ? Aria2Requests::Limit::Long : Aria2Requests::Limit::Short;
    Aria2Reply added = co_await m_requests->exec(z, limit);
    KeepRpcFailure(added);
    if (!added.ok) {
        added.error.set("Uri", batch);
        ShowNotice(QStringLiteral("ADD增加下载项失败:") + added.error.toText(), 0);
        co_return;
    }

    // 8. Result i answers entry i of the batch.
    JsonNode results = added.results;
    const int answered = results.size();
    const bool hasExtra = extra.isObject() && !extra.isEmpty();
    int successes = 0;
    int failures = 0;
    QList<FailedAdd> failed;  // for the report, as the user gave them
    bool lastWasTorrent = false;
    for (int i = 0; i < answered; ++i) {
        const QString gid = results.at(i).toString();
        const int entry = gid.size() == 16 ? batch.indexOf(gid.toStdString()) : -1;
        if (entry < 0) {
            if (i < batchGiven.size())
                report.outcome.refused.append(batchGiven.at(i));
            ++failures;
            results.add("Err", JsonNode(QStringLiteral("无法下载:") + batch.at(i).toString()));
            const JsonNode *source = torrentSources.find(batch.keyAt(i));
            failed.append({source ? source->toString() : batch.at(i).toString(),
                           AddFailureReport::callError(added.response, i)});
            continue;
        }
        const QString uri = batch.at(entry).toString();
        if (const JsonNode *source = torrentSources.find(gid.toStdString()))
            m_addedTorrentFiles.append(source->toString());
        {
            auto lock = m_store.lock();
            m_store.GetItemRecord(lock, gid, QStringLiteral("uri"), uri);
            m_store.GetItemRecord(lock, gid, QStringLiteral("addtime"), QString::number(UnixNow()));
            m_store.GetItemRecord(lock, gid, QStringLiteral("ProxyEnable"), QStringLiteral("0"));
            m_store.GetItemRecord(lock, gid, QStringLiteral("all-proxy"), QString());
            if (hasExtra) {
                if (JsonNode *record = m_store.RpcListData().find(gid.toStdString())) {
                    for (int k = 0; k < extra.size(); ++k)
                        record->set(extra.keyAt(k), extra.at(k));
                    // The formats are listed in the order the items were given; the batch
                    // runs reversed, so its own positions would name another format.
                    const JsonNode *chosen = extra.find("videoChekd");
                    const int at = batchGiven.at(entry);
                    const QString format = chosen && at < chosen->size() ? chosen->at(at).toString() : QString();
                    record->set("VideoItemChekd", JsonNode(format));
                }
            }
            if (DownProxyEnable) {
                m_store.GetItemRecord(lock, gid, QStringLiteral("ProxyEnable"), QStringLiteral("1"));
                m_store.GetItemRecord(lock, gid, QStringLiteral("all-proxy"), proxyUsed.text(gid.toStdString()));
            }
            const QString sha1 = isFile(uri) ? FileSha1Hex(uri) : Md5Hex(uri);
            m_store.GetItemRecord(lock, gid, QStringLiteral("SHA1"), sha1.toLower());
        }
        report.outcome.taken.append(batchGiven.at(entry));
        ++successes;
        lastWasTorrent = results.nameAt(i) == u"aria2.addTorrent";
        // The record is complete before the dialog: the refresh loop may read it meanwhile.
        if (lastWasTorrent && selectTorrentFiles)
            co_await selectTorrentFiles(gid);
    }

    report.send();

    // 9. A torrent's selection dialog stands for the report; items beyond aria2's room
    // are named either way.
    const QString planned = QStringLiteral("计划添加:") + QString::number(batch.size()) + QStringLiteral("条下载项, ");
    const QString notAdded =
        count > room ? QString::number(count - room) + QStringLiteral(" 条未添加") : QString();
    if (successes == 0 || !lastWasTorrent) {
        const QString tail = notAdded.isEmpty() ? QString() : QStringLiteral("\r\n") + notAdded;
        if (failures == 0)
            ShowNotice(planned + QStringLiteral("成功") + QString::number(successes) + QStringLiteral("条.") + tail, 0);
        else
            ShowNotice(planned + QStringLiteral("失败") + QString::number(failures) + QStringLiteral("条.\r\n")
                           + AddFailureReport::text(failed) + tail,
                       0);
    } else if (!notAdded.isEmpty()) {
        ShowNotice(notAdded, 0);
    }

    // 10.
    results.insert(0, "DownDir", JsonNode(downDir));
    results.insert(0, "InsertCount", JsonNode(count));
    setting::LastAddResult.set(results.toText());
    z.saveSession();
    KeepRpcFailure(co_await m_requests->exec(z));
}
