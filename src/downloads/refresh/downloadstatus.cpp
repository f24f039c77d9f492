/*
 * Fills a DownloadStatus from one aria2 status object in steps that build on each other. Parse
 * locates the members in one sweep and copies them out, then settles the speed through the shared
 * SpeedSamples, which needs the gid already read. Info hash, state flags, title and main path come
 * last, because they are worked out from the fields set before them. One object serves many calls,
 * so what an earlier download left in a field has to be overwritten or cleared.
 */
#include "downloadstatus.h"

#include "fieldsweep.h"
#include "speedsamples.h"

#include "common/util/hashutil.h"
#include "downloads/refresh/statuscodes.h"

#include <QString>

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <string_view>

namespace {

// The members Parse reads, found in one sweep over the object.
enum Field : int {
    FGid,
    FCompletedLength,
    FBitfield,
    FConnections,
    FDir,
    FDownloadSpeed,
    FNumPieces,
    FPieceLength,
    FStatus,
    FTotalLength,
    FUploadLength,
    FUploadSpeed,
    FPath,
    FSelected,
    FTitle,
    FUri,
    FFollowedBy,
    FFollowing,
    FInfoHash,
    FBittorrent,
    FFiles,
    FieldCount
};

// The names stand in the order of Field, because locate() answers with positions indexed by it. A
// new member needs an entry at the same place in both.
constexpr std::array<std::string_view, FieldCount> kFieldNames{
    "gid",         "completedLength", "bitfield",  "connections", "dir",        "downloadSpeed",
    "numPieces",   "pieceLength",     "status",    "totalLength", "uploadLength", "uploadSpeed",
    "path",        "selected",        "title",     "uri",         "followedBy", "following",
    "infoHash",    "bittorrent",      "files"};

// Built at compile time, so a table that is too small stops the build. Up to six names may share a
// length; the fullest length here is 11, with connections, pieceLength, totalLength and
// uploadSpeed.
constexpr FieldSweep<FieldCount> kSweep(kFieldNames);

// Assigning into the field keeps its buffer: one DownloadStatus parses thousands of objects a pass.
void assignText(std::string &field, const JsonNode *n)
{
    // An absent member clears the field, otherwise the text of the object parsed before would show
    // through. Values that are not strings, such as the array aria2 sends for "followedBy", are
    // stored as their toStdString() text.
    if (!n)
        field.clear();
    else if (n->isString())
        field.assign(n->str());
    else
        field = n->toStdString();
}

std::string_view trimmed(std::string_view s)
{
    // The cast matters: isspace() is undefined for negative values, which the bytes of non-ASCII
    // UTF-8 text are where char is signed.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Name of the last path element without its extension.
std::string_view baseNameOf(std::string_view p)
{
    // "/dl/film.part.mkv" gives "film.part": only the last extension goes. "/dl/.hidden" gives an
    // empty name, as does a path ending in "/", and Parse then looks for a title elsewhere.
    const std::size_t slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// 40 hexadecimal characters standing in for an info hash: the MD5 of the text followed
// by its characters 8 to 15.
void substituteHash(const std::string &uri, std::string &out)
{
    const auto make = [](const std::string &text) {
        // The MD5 has 32 characters; the eight from index 7 to 14 bring it to the 40 of a real
        // info hash.
        const std::string h = Md5Hex(QString::fromStdString(text)).toStdString();
        return h + h.substr(7, 8);
    };
    if (uri.empty()) {
        // aria2 gives no top-level "uri", so this is the usual case.
        static const std::string ofEmpty = make(std::string());
        out.assign(ofEmpty);
        return;
    }
    out = make(uri);
}

void lowerAscii(std::string &s)
{
    // Changes A to Z alone and ignores the locale, so bytes of multi-byte characters pass through
    // untouched.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
}

} // namespace

DownloadStatus::DownloadStatus() = default;
DownloadStatus::~DownloadStatus() = default;

void DownloadStatus::Parse(JsonNode &Tq, SpeedSamples &speeds)
{
    // Positions are kept rather than pointers, because adding "downloadSpeed" below may move the
    // members in memory. It is appended at the end, so these positions stay right.
    const std::array<int, FieldCount> pos = kSweep.locate(Tq);
    const auto member = [&](Field f) -> const JsonNode * {
        const int p = pos[std::size_t(f)];
        return p < 0 ? nullptr : &Tq.at(p);
    };
    const auto number = [&](Field f) -> std::int64_t {
        const JsonNode *n = member(f);
        return n ? n->toInt(0) : 0;
    };

    // Plain members; missing numbers read as 0, missing texts as empty.
    assignText(gid, member(FGid));
    completedLength = number(FCompletedLength);
    assignText(bitfield, member(FBitfield));
    connections = std::int32_t(number(FConnections));
    assignText(dir, member(FDir));
    numPieces = std::int32_t(number(FNumPieces));
    pieceLength = std::int32_t(number(FPieceLength));
    assignText(status, member(FStatus));
    totalLength = number(FTotalLength);
    uploadLength = number(FUploadLength);
    uploadSpeed = number(FUploadSpeed);
    assignText(path, member(FPath));
    const JsonNode *sel = member(FSelected);
    selected = sel && sel->toBool();
    assignText(title, member(FTitle));
    assignText(uri, member(FUri));
    assignText(followedBy, member(FFollowedBy));
    assignText(following, member(FFollowing));
    assignText(infoHash, member(FInfoHash));

    // Only a running download has a speed; the others forget their samples.
    const DownloadState state = StateOfCode(std::string_view(status));
    if (state != DownloadState::Live) {
        downloadSpeed = 0;
        speeds.reset(gid);
    } else {
        downloadSpeed = speeds.AverageSpeed(gid, number(FDownloadSpeed));
    }
    // The longest 64-bit value takes 20 characters with its sign, so to_chars() cannot run out of
    // room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, downloadSpeed).ptr;
    const std::string_view speedText(digits, std::size_t(end - digits));
    if (pos[FDownloadSpeed] < 0)
        Tq.add("downloadSpeed", JsonNode(speedText));
    else if (JsonNode &old = Tq.at(pos[FDownloadSpeed]); !(old.isString() && old.str() == speedText))
        old = JsonNode(speedText);

    // aria2 gives no info hash for HTTP and FTP downloads.
    if (infoHash.empty())
        substituteHash(uri, infoHash);
    // Runs after the substitute is made, so both kinds of hash end up in lower case.
    lowerAscii(infoHash);

    // All six compare the same state, so at most one of them is true.
    isActive = state == DownloadState::Live;
    isError = state == DownloadState::Error;
    isPaused = state == DownloadState::Paused;
    isDone = state == DownloadState::Done;
    isWaited = state == DownloadState::Waiting;
    isRemove = state == DownloadState::Removed;

    // Title and main path: the torrent's name, else the first file that gives one.
    const JsonNode *torrent = member(FBittorrent);
    isbittorrent = torrent != nullptr;
    const JsonNode *files = member(FFiles);
    if (torrent) {
        const JsonNode *name = torrent->path("info/name");
        // With dir "/dl", name "Foo" and gid "12", path becomes "/dl/Foo", uri
        // "/dl/Foo/12.torrent" and title "Foo". Without a name, path is "/dl/" and the title stays
        // empty until the info hash fills it. The uri read from the object is replaced here, so
        // the substitute hash has to be made before.
        path.assign(dir);
        path += '/';
        if (name)
            path += name->isString() ? std::string(name->str()) : name->toStdString();
        uri.assign(path);
        uri += '/';
        uri += gid;
        uri += ".torrent";
        // Skips dir and the slash. The path is at least that long, so the start position is always
        // within it.
        title.assign(path, dir.size() + 1);
    } else if (files && files->size() > 0) {
        // The loop runs only while the title is empty, so a title read from the object has to go
        // first. The path stays that of the last file tried.
        title.clear();
        for (int i = 0; i < files->size() && title.empty(); ++i) {
            const JsonNode &file = files->at(i);
            assignText(path, file.find("path"));
            title.assign(baseNameOf(path));
            if (title.empty()) {
                // A file without a usable name is titled by its first URI. An entry may be an
                // object holding "uri" or the plain text itself.
                const JsonNode *uris = file.find("uris");
                if (uris && uris->size() > 0)
                    assignText(title, uris->at(0).isObject() ? uris->at(0).find("uri") : &uris->at(0));
            }
        }
    }

    // A title of nothing but white space counts as missing too. The info hash has been filled by
    // now, if need be with the substitute.
    if (trimmed(title).empty())
        title.assign(infoHash);
    if (path.empty())
        path.assign(dir);
}
