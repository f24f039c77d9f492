/*
 * Turns aria2's file list of a torrent into tickable rows and sends the chosen ones back.
 * fromFiles() builds one row per file in aria2's order; applyLink(), toggle() and setChecked()
 * change the ticks of enabled rows, and selectFile() turns row positions into the text that
 * SendTorrentSelection() passes on. The row order must therefore stay as built. The two coroutines
 * talk to aria2 and keep any call failure through KeepRpcFailure().
 */
#include "torrentselect.h"

#include "aria2/aria2client.h"
#include "aria2/aria2requests.h"
#include "common/util/prompts.h"
#include "common/util/textutil.h"

namespace {

// Extension with its dot: from the last "." after the last "/"; empty when none.
QString extensionOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    // A dot in a folder name does not count: "a.b/file" has its dot at 1 and its slash at 3, so
    // the result is empty. With neither present both are -1, which is empty too.
    return dot > slash ? path.mid(dot) : QString();
}

QString lastElement(const QString &path)
{
    // Without a slash the index is -1, so the whole path is returned.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

TorrentSelection TorrentSelection::fromFiles(const JsonNode &files, bool newTorrent)
{
    TorrentSelection s;
    s.m_links = QStringLiteral("<link p=.unall>全否</link> <link p=.all>全选</link>");
    for (int i = 0; i < files.size(); ++i) {
        const JsonNode &file = files.at(i);
        QString p = file.text("path");
        QString ext = extensionOf(p);
        if (!ext.isEmpty())
            p.remove(ext);
        const qint64 completed = file.integer("completedLength");
        const qint64 length = file.integer("length");
        // Lower case only from here on: the cut from p above needs the extension as written, while
        // links and rows should treat ".MKV" and ".mkv" as one.
        ext = ext.toLower();
        if (!s.m_extensions.contains(ext)) {
            QString shown = ext;
            // Only the shown text loses a comma; the link's parameter keeps the full extension for
            // applyLink().
            if (const qsizetype comma = shown.indexOf(u','); comma >= 0)
                shown.remove(comma, 1);
            s.m_links += QStringLiteral(" <link p=") + ext + u'>' + shown + QStringLiteral("</link>");
            s.m_extensions.append(ext);
        }

        TorrentFileRow row;
        row.ext = ext;
        // The text must start with the extension, as applyLink() matches a link's parameter
        // against its beginning.
        row.text = ext + u'(' + FormatSize(quint64(qMax<qint64>(length, 0)), 2) + QStringLiteral(") ")
                   + lastElement(p);
        const bool selected = file.text("selected", QStringLiteral("false")) == u"true";
        // Finished files and metadata entries cannot be changed, so their tick shows what aria2
        // reports. An empty file lands here too, as 0 completed reaches its length of 0.
        if (completed >= length || p.startsWith(QLatin1String("[METADATA]"))) {
            row.enabled = false;
            row.checked = selected;
        } else if (!selected) {
            row.checked = false;
        } else {
            // For a torrent just added, a selected file of 524288000 bytes or more starts ticked
            // and a smaller one does not; an older download keeps its selection.
            row.checked = !newTorrent || length >= PreTickBytes;
        }
        s.m_rows.append(row);
    }
    return s;
}

QString TorrentSelection::countText() const
{
    return QStringLiteral("指定需要下载的文件, 共有 ") + QString::number(m_rows.size()) + QStringLiteral(" 文件");
}

void TorrentSelection::applyLink(const QString &p)
{
    for (TorrentFileRow &row : m_rows) {
        if (!row.enabled)
            continue;
        if (p == u".unall")
            row.checked = false;
        else if (p == u".all")
            row.checked = true;
        else
            row.checked = row.text.startsWith(p, Qt::CaseInsensitive);
    }
}

bool TorrentSelection::toggle(int row)
{
    if (row < 0 || row >= m_rows.size() || !m_rows[row].enabled)
        return false;
    m_rows[row].checked = !m_rows[row].checked;
    return true;
}

bool TorrentSelection::setChecked(int row, bool checked)
{
    if (row < 0 || row >= m_rows.size() || !m_rows[row].enabled)
        return false;
    m_rows[row].checked = checked;
    return true;
}

QString TorrentSelection::selectFile() const
{
    QStringList positions;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].checked)
            positions.append(QString::number(i + 1));
    }
    return positions.join(u',');
}

QString TorrentHeading(const QString &name, const QString &liveTitle, const QString &recordUri)
{
    QString text = name;
    if (text.isEmpty())
        text = liveTitle;
    if (text.isEmpty())
        text = lastElement(recordUri);
    if (text.isEmpty())
        text = recordUri;
    return BreakLines(text, 80);
}

QCoro::Task<std::optional<JsonNode>> LoadTorrentStatus(Aria2Requests &requests, QString gid)
{
    Aria2Client z(requests.runtime());
    z.tellStatus(gid);
    Aria2Reply reply = co_await requests.execList(z);
    KeepRpcFailure(reply);
    if (!reply.ok)
        co_return std::nullopt;
    // A BitTorrent download is one whose status carries "bittorrent" (DownloadStatus.isbittorrent).
    if (!reply.results.isObject() || !reply.results.contains("bittorrent"))
        co_return std::nullopt;
    co_return std::move(reply.results);
}

QCoro::Task<bool> SendTorrentSelection(Aria2Requests &requests, QString gid, QString sel, bool newTorrent)
{
    if (sel.isEmpty())
        co_return false;
    Aria2Client z(requests.runtime());
    if (newTorrent)
        z.unpause(gid);
    JsonNode option = JsonNode::object();
    option.add("select-file", JsonNode(sel));
    option.add("bt-remove-unselected-file", "true");
    z.changeOption(gid, option);
    const Aria2Reply changed = co_await requests.exec(z);
    KeepRpcFailure(changed);
    if (!changed.ok) {
        ShowNotice(QStringLiteral("选择操作已经失败101,") + changed.error.toText(), 2);
        co_return false;
    }
    z.getOption(gid);
    const Aria2Reply read = co_await requests.execList(z);
    KeepRpcFailure(read);
    if (read.results.text("bt-remove-unselected-file", QStringLiteral("false")) != u"true") {
        ShowNotice(QStringLiteral("选择操作已经失败100:") + read.error.toText(), 2);
        co_return false;
    }
    co_return true;
}
