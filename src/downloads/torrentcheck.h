#pragma once
// A torrent file is read by our own bencode reader before aria2c ever sees it: a
// malformed one (a name of NUL bytes, a path that climbs out of the download folder,
// a piece table of the wrong size) can crash the service or write outside its folder,
// and every download would stop with it.

#include "common/result.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

// Refuses what is not a well-formed single- or multi-file torrent: not a dictionary,
// no or empty "info", a name or path element that is empty, holds NUL or control
// characters or "/", is "." or "..", a missing or non-positive piece length, missing or
// negative file sizes or a zero total, "pieces" not a multiple of 20 bytes, nesting
// deeper than 64, integers that overflow 64 bits, or text after the torrent. The
// failure message is the reason, in the window's language.
Result<> CheckTorrentData(QByteArrayView data);

// Reads and checks the file at `path`; the failure message names the file and the reason.
Result<> CheckTorrentFile(const QString &path);

// What a well-formed torrent puts in its download folder: one file or one folder, by name.
struct TorrentPayload
{
    QString name;             // "name.utf-8" where given, else "name"
    bool singleFile = true;   // a file named `name`; else a folder of that name
};
// Empty for data that CheckTorrentData refuses.
std::optional<TorrentPayload> ReadTorrentPayload(QByteArrayView data);
std::optional<TorrentPayload> ReadTorrentPayloadFile(const QString &path);
