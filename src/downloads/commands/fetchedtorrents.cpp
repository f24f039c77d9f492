/*
 * Passes torrent files that finished link downloads brought in on to the adder, one batch per
 * call, after checking each file. Gids already handled are remembered, so reporting the same
 * download again has no effect.
 */
#include "fetchedtorrents.h"

#include "adddownloads.h"
#include "torrentcheck.h"

#include "common/util/hashutil.h"
#include "common/util/prompts.h"

#include <QDir>
#include <QFileInfo>

FetchedTorrents::FetchedTorrents(DownloadAdder &adder) : m_adder(adder) {}

void FetchedTorrents::follow(const QList<FinishedFile> &torrents)
{
    JsonNode items = JsonNode::object();
    QStringList refused;
    for (const FinishedFile &t : torrents) {
        if (t.gid.isEmpty() || m_taken.contains(t.gid))
            continue;
        // Marked before the check, so a refused torrent is reported once and not again on later
        // calls.
        m_taken.insert(t.gid);
        if (const Result<> checked = CheckTorrentFile(t.path); !checked) {
            refused << (t.link.isEmpty() ? t.path : t.link) + QStringLiteral("\r\n") + checked.error();
            continue;
        }
        // An item named by an existing folder downloads into it: the torrent's data goes
        // where the link's file went.
        const bool inFolder = QDir::isAbsolutePath(t.dir) && QFileInfo(t.dir).isDir();
        // Without a usable folder, the MD5 of the torrent's path serves as the key.
        items.add((inFolder ? t.dir : Md5Hex(t.path)).toStdString(), JsonNode(t.path));
    }
    if (!refused.isEmpty())
        ShowNotice(QStringLiteral("链接下载的种子文件无效, 没有交给 aria2:\r\n") + refused.join(QStringLiteral("\r\n")), 2);
    if (!items.isEmpty())
        m_adder.AddDownloads(items);
}
