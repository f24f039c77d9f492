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

// One add call, step by step; each step works on what the earlier ones left. The call's
// flags and its report end with the object, on every way out.
class DownloadAdder::Call
{
public:
    Call(DownloadAdder &adder, JsonNode items, JsonNode extra, AddDone done)
        : m_adder(adder), m_items(std::move(items)), m_extra(std::move(extra)),
          m_state(adder.m_adding, adder.DownProxyEnable), m_report(m_items, std::move(done)), m_client(adder.m_rt)
    {
    }

    QCoro::Task<> run()
    {
        warnOfLowDisk();
        if (!refuseUnfitFiles())
            co_return;
        reverseForTheQueue();
        QCoro::Task<bool> counting = countRoom();
        if (!co_await counting)
            co_return;
        QCoro::Task<> building = buildBatch();
        co_await building;
        QCoro::Task<bool> sending = sendBatch();
        if (!co_await sending)
            co_return;
        QCoro::Task<> recording = recordAdded();
        co_await recording;
        m_report.send();
        announce();
        QCoro::Task<> keeping = keepResult();
        co_await keeping;
    }

private:
    // 1. Disk of the video output folder.
    void warnOfLowDisk()
    {
        const QString outDir = m_adder.videoOutDir ? m_adder.videoOutDir() : m_adder.defaultVideoOutDir();
        const double freeGb = DiskFreeGb(outDir);
        m_adder.m_diskFree = QString::asprintf("%0.2fG", freeGb);
        if (freeGb <= LowDiskGb)
            ShowNotice(outDir + QStringLiteral(" 磁盘空间不足20GB, 请检查!!!"), 3);
    }

    // 2. Local files of 10 MiB or more are no torrents; every other local file goes to
    // aria2 as a torrent, and one it cannot parse may bring the service down, so each is
    // read by our own checker first. False when nothing is left.
    bool refuseUnfitFiles()
    {
        m_list = m_items.isObject() ? m_items : JsonNode::object();
        for (int i = 0; i < m_list.size(); ++i)
            m_given.append(i);
        JsonNode refused = JsonNode::object();
        for (int i = m_list.size() - 1; i >= 0; --i) {
            const QString text = m_list.at(i).toString().trimmed();
            if (isFile(text) && FileSizeOf(text) >= MaxLocalFileBytes) {
                m_report.outcome.refused.append(m_given.at(i));
                refused.insert(0, m_list.keyAt(i), m_list.at(i));
                m_list.removeAt(i);
                m_given.removeAt(i);
            }
        }
        if (m_list.isEmpty()) {
            ShowNotice(QStringLiteral("资源下载种子不能大于10mb, 以下文件:") + refused.toText(), 2);
            return false;
        }

        QStringList malformed;
        for (int i = m_list.size() - 1; i >= 0; --i) {
            const QString text = m_list.at(i).toString().trimmed();
            if (!isFile(text))
                continue;
            if (const Result<> checked = CheckTorrentFile(text); !checked) {
                m_report.outcome.refused.append(m_given.at(i));
                malformed.prepend(checked.error());
                m_list.removeAt(i);
                m_given.removeAt(i);
            }
        }
        if (!malformed.isEmpty())
            ShowNotice(malformed.join(QStringLiteral("\r\n")), 2);
        return !m_list.isEmpty();
    }

    // 3. Reversed: each URI goes to the front of aria2's queue, so the queue ends up in
    // the order given.
    void reverseForTheQueue()
    {
        m_count = m_list.size();
        JsonNode reversed = JsonNode::object();
        reversed.reserve(m_count);
        for (int i = m_count - 1; i >= 0; --i)
            reversed.add(m_list.keyAt(i), std::move(m_list.at(i)));
        m_list = std::move(reversed);
        std::reverse(m_given.begin(), m_given.end());
        m_adder.m_systemProxyRead = false;
        m_downDir = m_adder.m_rt.InitialDir();
    }

    // 4. Room left in aria2. False when there is none.
    QCoro::Task<bool> countRoom()
    {
        qint64 current = MaxDownloads;
        m_client.getGlobalStat();
        const Aria2Reply counted = co_await m_adder.m_requests->execList(m_client);
        KeepRpcFailure(counted);
        if (counted.ok) {
            const JsonNode &stat = counted.results;
            current = stat.integer("numActive") + stat.integer("numStopped") + stat.integer("numWaiting");
        }
        if (current >= MaxDownloads) {
            ShowNotice(QStringLiteral("仅支持3000条处理下载, 请先清理旧的数据!"), 2);
            co_return false;
        }
        m_room = MaxDownloads - current;
        co_return true;
    }

    // 5. The batch: one add call per item, with its options.
    QCoro::Task<> buildBatch()
    {
        const QString torrentDir = m_adder.m_rt.BaseDir + QStringLiteral("/Torrent");
        static const JsonNode noOptions = JsonNode::object();
        QSet<QString> namedPaths;  // what the downloads already in the list name, read once
        bool namedPathsRead = false;
        for (int pos = 0; pos < m_count && pos < m_room; ++pos) {
            while (m_adder.choiceOpen() && !AppClosing())
                co_await m_adder.m_requests->pause(PutBackMs);

            const QString name = m_list.nameAt(pos);
            QString value = m_list.at(pos).toString().trimmed();
            if (!name.isEmpty() && QDir::isAbsolutePath(name) && QFileInfo(name).isDir())
                m_downDir = name;
            const bool file = isFile(value);
            const QString asGiven = value;
            if (file && NamesTorrent(value)) {
                if (const QString copy = copyTorrent(value, torrentDir); !copy.isEmpty())
                    value = copy;
            }
            value = MagnetFromBareHash(value, file);

            const QString gid = NewDownloadGid(pos, value);
            if (m_batch.contains(gid.toStdString()))
                continue;
            JsonNode options = JsonNode::object();
            options.add("dir", JsonNode(m_downDir));
            options.add("gid", JsonNode(gid));
            if (m_adder.DownProxyEnable) {
                const QString server = setting::DownloadProxy.value();
                options.add("all-proxy", JsonNode(server.isEmpty() ? m_adder.systemProxy() : server));
            } else {
                options.add("no-proxy", "*");
            }
            // Looked up afresh: the events served meanwhile may have moved it.
            const JsonNode &downOptions = m_adder.m_downOptions ? m_adder.m_downOptions() : noOptions;
            if (const JsonNode *own = downOptions.find(name.toStdString()); own && own->isObject()) {
                for (int k = 0; k < own->size(); ++k)
                    options.set(own->keyAt(k), own->at(k));
            }
            if (options.contains("all-proxy"))
                m_adder.DownProxyEnable = true;
            placement::addNoOverwriteOptions(options);

            if (file) {
                options.set("pause", "true");
                if (const std::optional<TorrentPayload> payload = ReadTorrentPayloadFile(value)) {
                    if (!namedPathsRead) {
                        const auto lock = m_adder.m_store.lock();
                        namedPaths = placement::pathsOfDownloads(std::as_const(m_adder.m_store.DatalistJson()),
                                                                 std::as_const(m_adder.m_store.RpcListData()),
                                                                 JsonNode());
                        namedPathsRead = true;
                    }
                    options.set("dir",
                                JsonNode(placement::torrentFolder(options.text("dir"), *payload, namedPaths)));
                }
                m_client.addTorrent(value, options);
                m_torrentSources.set(gid.toStdString(), JsonNode(asGiven));
            } else {
                // A torrent behind a link is checked by us when it is fetched, never parsed by aria2.
                if (!value.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive))
                    options.set("follow-torrent", "false");
                m_client.addUri(value, options, 0);
            }
            m_batch.add(gid.toStdString(), JsonNode(value));
            m_batchGiven.append(m_given.at(pos));
            m_proxyUsed.add(gid.toStdString(), JsonNode(options.text("all-proxy")));
        }
    }

    // 6 and 7. Sends the batch. False when there was none to send, or aria2 refused it
    // whole.
    QCoro::Task<bool> sendBatch()
    {
        if (m_batch.isEmpty()) {
            ShowNotice(QStringLiteral("重复的下载项:") + m_batch.toText(), 0);
            co_return false;
        }
        // A batch of thousands takes aria2 a while; a short limit would report a batch
        // that aria2 still takes as failed.
        const Aria2Requests::Limit limit =
            m_batch.size() > ManyAtOnce ? Aria2Requests::Limit::Long : Aria2Requests::Limit::Short;
        m_added = co_await m_adder.m_requests->exec(m_client, limit);
        KeepRpcFailure(m_added);
        if (!m_added.ok) {
            m_added.error.set("Uri", m_batch);
            ShowNotice(QStringLiteral("ADD增加下载项失败:") + m_added.error.toText(), 0);
            co_return false;
        }
        m_results = m_added.results;
        co_return true;
    }

    // 8. Result i answers entry i of the batch: a record for each download aria2 took.
    QCoro::Task<> recordAdded()
    {
        const int answered = m_results.size();
        const bool hasExtra = m_extra.isObject() && !m_extra.isEmpty();
        DownloadStore &store = m_adder.m_store;
        for (int i = 0; i < answered; ++i) {
            const QString gid = m_results.at(i).toString();
            const int entry = gid.size() == 16 ? m_batch.indexOf(gid.toStdString()) : -1;
            if (entry < 0) {
                if (i < m_batchGiven.size())
                    m_report.outcome.refused.append(m_batchGiven.at(i));
                ++m_failures;
                m_results.add("Err", JsonNode(QStringLiteral("无法下载:") + m_batch.at(i).toString()));
                const JsonNode *source = m_torrentSources.find(m_batch.keyAt(i));
                m_failed.append({source ? source->toString() : m_batch.at(i).toString(),
                                 AddFailureReport::callError(m_added.response, i)});
                continue;
            }
            const QString uri = m_batch.at(entry).toString();
            if (const JsonNode *source = m_torrentSources.find(gid.toStdString()))
                m_adder.m_addedTorrentFiles.append(source->toString());
            {
                auto lock = store.lock();
                store.GetItemRecord(lock, gid, QStringLiteral("uri"), uri);
                store.GetItemRecord(lock, gid, QStringLiteral("addtime"), QString::number(UnixNow()));
                store.GetItemRecord(lock, gid, QStringLiteral("ProxyEnable"), QStringLiteral("0"));
                store.GetItemRecord(lock, gid, QStringLiteral("all-proxy"), QString());
                if (hasExtra) {
                    if (JsonNode *record = store.RpcListData().find(gid.toStdString())) {
                        for (int k = 0; k < m_extra.size(); ++k)
                            record->set(m_extra.keyAt(k), m_extra.at(k));
                        // The formats are listed in the order the items were given; the batch
                        // runs reversed, so its own positions would name another format.
                        const JsonNode *chosen = m_extra.find("videoChekd");
                        const int at = m_batchGiven.at(entry);
                        const QString format = chosen && at < chosen->size() ? chosen->at(at).toString() : QString();
                        record->set("VideoItemChekd", JsonNode(format));
                    }
                }
                if (m_adder.DownProxyEnable) {
                    store.GetItemRecord(lock, gid, QStringLiteral("ProxyEnable"), QStringLiteral("1"));
                    store.GetItemRecord(lock, gid, QStringLiteral("all-proxy"), m_proxyUsed.text(gid.toStdString()));
                }
                const QString sha1 = isFile(uri) ? FileSha1Hex(uri) : Md5Hex(uri);
                store.GetItemRecord(lock, gid, QStringLiteral("SHA1"), sha1.toLower());
            }
            m_report.outcome.taken.append(m_batchGiven.at(entry));
            ++m_successes;
            m_lastWasTorrent = m_results.nameAt(i) == u"aria2.addTorrent";
            // The record is complete before the dialog: the refresh loop may read it meanwhile.
            if (m_lastWasTorrent && m_adder.selectTorrentFiles) {
                QCoro::Task<> selecting = m_adder.selectTorrentFiles(gid);
                co_await selecting;
            }
        }
    }

    // 9. A torrent's selection dialog stands for the report; items beyond aria2's room
    // are named either way.
    void announce() const
    {
        const QString planned =
            QStringLiteral("计划添加:") + QString::number(m_batch.size()) + QStringLiteral("条下载项, ");
        const QString notAdded =
            m_count > m_room ? QString::number(m_count - m_room) + QStringLiteral(" 条未添加") : QString();
        if (m_successes == 0 || !m_lastWasTorrent) {
            const QString tail = notAdded.isEmpty() ? QString() : QStringLiteral("\r\n") + notAdded;
            if (m_failures == 0)
                ShowNotice(planned + QStringLiteral("成功") + QString::number(m_successes) + QStringLiteral("条.") + tail,
                           0);
            else
                ShowNotice(planned + QStringLiteral("失败") + QString::number(m_failures) + QStringLiteral("条.\r\n")
                               + AddFailureReport::text(m_failed) + tail,
                           0);
        } else if (!notAdded.isEmpty()) {
            ShowNotice(notAdded, 0);
        }
    }

    // 10. The call's answer kept for the log tab, and aria2's session saved.
    QCoro::Task<> keepResult()
    {
        m_results.insert(0, "DownDir", JsonNode(m_downDir));
        m_results.insert(0, "InsertCount", JsonNode(m_count));
        setting::LastAddResult.set(m_results.toText());
        m_client.saveSession();
        KeepRpcFailure(co_await m_adder.m_requests->exec(m_client));
    }

    DownloadAdder &m_adder;
    JsonNode m_items;  // before m_report, which reads it to the end
    JsonNode m_extra;
    CallState m_state;
    OutcomeReport m_report;
    Aria2Client m_client;
    JsonNode m_list;         // the items still in the call, reversed by step 3
    QList<int> m_given;      // position of each item of m_list in the call's order
    int m_count = 0;
    qint64 m_room = 0;
    QString m_downDir;
    JsonNode m_batch = JsonNode::object();           // gid -> the link or file sent
    JsonNode m_proxyUsed = JsonNode::object();       // gid -> the proxy its options carried
    JsonNode m_torrentSources = JsonNode::object();  // gid -> the torrent file as given
    QList<int> m_batchGiven;                         // per batch entry: its item's position as given
    Aria2Reply m_added;
    JsonNode m_results;
    int m_successes = 0;
    int m_failures = 0;
    QList<FailedAdd> m_failed;  // for the report, as the user gave them
    bool m_lastWasTorrent = false;
};

QCoro::Task<> DownloadAdder::run(JsonNode items, JsonNode extra, AddDone done)
{
    Call call(*this, std::move(items), std::move(extra), std::move(done));
    QCoro::Task<> running = call.run();
    co_await running;
}
