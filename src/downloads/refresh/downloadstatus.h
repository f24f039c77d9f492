#pragma once
// DownloadStatus: one aria2 status object read into typed fields, with the display title,
// main path and info hash the download list derives from it.

#include "common/json/jsontree.h"

#include <cstdint>
#include <string>

class SpeedSamples;

class DownloadStatus
{
public:
    DownloadStatus();
    virtual ~DownloadStatus();
    DownloadStatus(const DownloadStatus &) = delete;
    DownloadStatus &operator=(const DownloadStatus &) = delete;

    // Texts are UTF-8, as the tree holds them: the refresh pass reads thousands a
    // second and writes most of them straight back into trees.
    bool isbittorrent = false;
    std::int64_t completedLength = 0;
    std::string bitfield;
    std::int32_t connections = 0;
    std::string dir;
    std::int64_t downloadSpeed = 0;  // averaged; 0 unless "Live"
    std::string gid;
    std::int32_t numPieces = 0;
    std::int32_t pieceLength = 0;
    std::string status;  // a status code (see statuscodes.h)
    std::int64_t totalLength = 0;
    std::int64_t uploadLength = 0;
    std::int64_t uploadSpeed = 0;
    std::string path;      // main path: the torrent's folder or file, else the first file
    std::string infoHash;  // lower case; a 40-character substitute when aria2 gives none
    bool selected = false;
    std::string title;
    std::string uri;
    std::string followedBy;
    std::string following;
    bool isDone = false, isPaused = false, isError = false, isWaited = false, isActive = false,
         isRemove = false;
    JsonNode Data = JsonNode::object();  // scratch tree

    // Fills every field from a status object whose "status" is already a status code
    // (earlier values are discarded), records its speed sample in `speeds`, and writes
    // the averaged speed back into the object's "downloadSpeed" (as decimal text).
    void Parse(JsonNode &Tq, SpeedSamples &speeds);
};
