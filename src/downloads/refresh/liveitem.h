#pragma once
// One live status item: an aria2 status object, as the merge left it, completed with
// the display members the list and the commands read, and its download record brought
// up to date. One builder serves a whole pass and keeps its buffers between items.

#include "downloadstatus.h"

#include <QString>

#include <string>

class JsonNode;
class SpeedSamples;

class LiveItemBuilder
{
public:
    struct Notes
    {
        bool isDone = false;       // the download's code is "Done"
        bool finishedNow = false;  // ... and its record was not frozen yet: raise the notice
        bool recordChanged = false;  // the record had to be written
    };

    // `today` is the pass's local date "yyyy-mm-dd".
    explicit LiveItemBuilder(std::string today) : m_today(std::move(today)) {}

    // `item` holds "_uri", "_Xpath", "_ProxyEnable", "_all-proxy" and a status code in
    // "status"; `record` is its download record (created by the caller when missing).
    Notes build(JsonNode &item, JsonNode &record, SpeedSamples &speeds);

    // Of the item built last:
    const std::string &ntitle() const { return m_ntitle; }
    // the leftovers of a finished download, hidden rather than deleted
    const std::string &aria2Path() const { return m_aria2Path; }
    const std::string &torrentPath() const { return m_torrentPath; }
    const std::string &torrent2Path() const { return m_torrent2Path; }
    // what it is and where it went, and the link its record holds
    bool isBittorrent() const { return m_d.isbittorrent; }
    const std::string &mainPath() const { return m_d.path; }
    const std::string &dir() const { return m_d.dir; }
    const std::string &recordUri() const { return m_recUri; }

private:
    DownloadStatus m_d;
    std::string m_today;
    std::string m_recUri, m_sha1, m_ntitle, m_title, m_magnet, m_text;
    std::string m_aria2Path, m_torrentPath, m_torrent2Path;
};

// The link a download can be copied or re-added by.
std::string MagnetUrl(bool isBittorrent, const std::string &recordUri, const std::string &infoHash);

// The title without 【...】 tags and without a bracketed dotted name such as
// [site.example.com] (shortest matches, case-sensitive). Not trimmed.
QString CleanTitle(const QString &title);
