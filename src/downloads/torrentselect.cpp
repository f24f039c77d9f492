/*
 * Turns the file list aria2 reports for a torrent into tickable rows, and the ticks back into
 * aria2's select-file option. fromFiles builds the rows and the link markup, applyLink, toggle and
 * setChecked change the ticks, and selectFile writes the ticked positions for
 * SendTorrentSelection. The rows must stay in the order of aria2's list, because a row's position
 * is the number sent back.
 */
#include "torrentselect.h"

#include "aria2/aria2client.h"
#include "common/prompts.h"
#include "common/textutil.h"

namespace {

// Extension with its dot: from the last "." after the last "/"; empty when none.
QString extensionOf(const QString &path)
{
    // Both searches give -1 when they find nothing, so a plain name has no extension; in "a.b/c"
    // the dot (1) lies before the slash (3), so that has none either.
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot > slash ? path.mid(dot) : QString();
}

QString lastElement(const QString &path)
{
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
        ext = ext.toLower();
        // Extensions are compared in lower case, so ".MKV" and ".mkv" share one link.
        if (!s.m_extensions.contains(ext)) {
            QString shown = ext;
            if (const qsizetype comma = shown.indexOf(u','); comma >= 0)
                shown.remove(comma, 1);
            s.m_links += QStringLiteral(" <link p=") + ext + u'>' + shown + QStringLiteral("</link>");
            s.m_extensions.append(ext);
        }

        TorrentFileRow row;
        // The text must begin with the extension, since applyLink compares an extension link with
        // the start of it. A negative length counts as 0, because the unsigned cast would turn it
        // into a huge size.
        row.ext = ext;
        row.text = ext + u'(' + FormatSize(quint64(qMax<qint64>(length, 0)), 2) + QStringLiteral(") ")
                   + lastElement(p);
        const bool selected = file.text("selected", QStringLiteral("false")) == u"true";
        // A finished file (also one of length 0, as 0 >= 0) and aria2's "[METADATA]" entry are
        // locked and show aria2's own choice.
        if (completed >= length || p.startsWith(QLatin1String("[METADATA]"))) {
            row.enabled = false;
            row.checked = selected;
        } else if (!selected) {
            row.checked = false;
        } else {
            // In a new torrent a selected file below PreTickBytes starts unticked; otherwise
            // aria2's selection is kept.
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

// A link replaces the ticks instead of adding to them: an extension link also unticks the enabled
// rows that do not match. Locked rows keep their state.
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
    // aria2 numbers files from 1: ticks on rows 0 and 2 give "1,3". Ticked locked rows are
    // included, and no tick gives an empty string, which SendTorrentSelection refuses.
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
    // An address that ends in "/" has an empty last element, so the whole address is the last
    // resort.
    if (text.isEmpty())
        text = lastElement(recordUri);
    if (text.isEmpty())
        text = recordUri;
    return BreakLines(text, 80);
}

// `status` is written only on success; after a false return it still holds what the caller passed
// in.
bool LoadTorrentStatus(RuntimeState &runtime, const QString &gid, JsonNode &status)
{
    Aria2Client z(runtime);
    z.tellStatus(gid);
    const bool answered = z.ExecList();
    KeepRpcFailure(z);
    if (!answered)
        return false;
    // A BitTorrent download is one whose status carries "bittorrent" (DownloadStatus.isbittorrent).
    if (!z.results().isObject() || !z.results().contains("bittorrent"))
        return false;
    status = z.results();
    return true;
}

bool SendTorrentSelection(RuntimeState &runtime, const QString &gid, const QString &sel, bool newTorrent)
{
    if (sel.isEmpty())
        return false;
    Aria2Client z(runtime);
    if (newTorrent)
        z.unpause(gid);
    JsonNode option = JsonNode::object();
    option.add("select-file", JsonNode(sel));
    option.add("bt-remove-unselected-file", "true");
    z.changeOption(gid, option);
    const bool changed = z.Exec();
    KeepRpcFailure(z);
    if (!changed) {
        ShowNotice(QStringLiteral("选择操作已经失败101,") + z.lastError().toText(), 2);
        return false;
    }
    // The option is read back after the change, and a missing value counts as "false", so success
    // is reported only once aria2 itself shows "true".
    z.getOption(gid);
    z.ExecList();
    KeepRpcFailure(z);
    if (z.results().text("bt-remove-unselected-file", QStringLiteral("false")) != u"true") {
        ShowNotice(QStringLiteral("选择操作已经失败100:") + z.lastError().toText(), 2);
        return false;
    }
    return true;
}
