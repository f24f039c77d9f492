#pragma once
// A torrent file is read by our own bencode reader before aria2c ever sees it: a
// malformed one (a name of NUL bytes, a path that climbs out of the download folder,
// a piece table of the wrong size) can crash the service or write outside its folder,
// and every download would stop with it.

#include "base/result.h"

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

// Whether a file fetched from a link is meant as a torrent (then it is checked and added
// as one, never handed to aria2 to parse): its name ends in ".torrent" (any case), or it is
// a bencoded dictionary with an "info" dictionary. Only files smaller than a torrent may
// be are read, and an ordinary file does not count.
bool LooksLikeTorrentFile(const QString &path);
// The content test of LooksLikeTorrentFile: a dictionary whose keys read well up to an
// "info" key holding a dictionary (the rest is the checker's to judge).
bool LooksLikeTorrentData(QByteArrayView data);
