#pragma once
// FetchedTorrents: a torrent fetched from a link. aria2 is not let follow torrent links
// (its parser can crash the service on a malformed one), so such a download ends as a
// plain file; that file is read by our own checker and added as a torrent download
// through the add routine, or, when malformed, reported with the checker's reason and
// never handed to aria2. Each download is taken once. UI thread.

#include "downloads/refresh/refreshpass.h"

#include <QList>
#include <QSet>
#include <QString>

class DownloadAdder;

class FetchedTorrents
{
public:
    // The adder must outlive this object.
    explicit FetchedTorrents(DownloadAdder &adder);

    // `torrents`: finished downloads whose files look like torrents (LooksLikeTorrentFile).
    // The good ones go to the adder in one call (each into its download's folder); the
    // malformed ones are named in one error notice.
    void follow(const QList<FinishedFile> &torrents);

private:
    DownloadAdder &m_adder;
    QSet<QString> m_taken;  // gids already followed or refused
};
