/*
 * Turns a merged status object into the item the list shows and brings its download record into
 * line. build() has DownloadStatus::Parse fill m_d, adds the display members from it, writes to
 * the record only the texts that differ, and moves the file list to the end. Member positions
 * found early stay in use, so members may be appended or replaced on the way, but not removed or
 * inserted ahead of them. The strings the accessors return are overwritten by the next build().
 */
#include "liveitem.h"

#include "fieldsweep.h"
#include "sizetext.h"
#include "statuscodes.h"

#include "common/json/jsontree.h"

#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>
#include <utility>

namespace {

enum RecordField : int {
    RUri,
    RSha1,
    RNtitle,
    RProxyEnable,
    RMagnet,
    RDate,
    RTitle,
    RStatus,
    RDirPath,
    RIsDone,
    RCompleted,
    RecordFieldCount
};
// In the order of RecordField, which indexes the positions locate() returns.
constexpr std::array<std::string_view, RecordFieldCount> kRecordFields{
    "uri", "SHA1", "ntitle", "ProxyEnable", "magneturl", "date", "title", "status", "DirPath",
    "isDone", "completedLength"};
constexpr FieldSweep<RecordFieldCount> kRecordSweep(kRecordFields);

// Remaining times from this many seconds on are shown as "24:00+".
constexpr std::int64_t kLongWait = 90000;
// 90000 seconds are 25 hours. remainingText() writes exactly two hour digits, so a limit above 100
// hours would break its text.
static_assert(kLongWait <= 100 * 3600, "two digits of hours");

// Members one build adds; reserved at once so the item's storage grows only once.
constexpr int kAddedMembers = 22;

void assignAt(std::string &out, const JsonNode &obj, int pos)
{
    // Clearing matters because the builder is reused: a record without the member must not take
    // the text of the record before.
    if (pos < 0) {
        out.clear();
        return;
    }
    const JsonNode &n = obj.at(pos);
    if (n.isString())
        out.assign(n.str());
    else
        out = n.toStdString();
}

// Writes a text member, leaving an equal value alone (most records change little);
// true when it wrote.
bool mayHaveTags(std::string_view title)
{
    // A cheap test ahead of the regular expressions: both patterns of CleanTitle() start with one
    // of these brackets, so a title without either cannot change.
    return title.find('[') != std::string_view::npos || title.find("【") != std::string_view::npos;
}

bool putText(JsonNode &obj, int &pos, std::string_view key, std::string_view value)
{
    // The new position goes back to the caller through `pos`, so a later call for the same member
    // replaces it instead of adding it twice.
    if (pos < 0) {
        obj.add(key, JsonNode(value));
        pos = obj.size() - 1;
        return true;
    }
    const JsonNode &n = std::as_const(obj).at(pos);
    // A value that is not a string is rewritten as text even if it reads the same.
    if (n.isString() && n.str() == value)
        return false;
    obj.at(pos) = JsonNode(value);
    return true;
}

bool containsNoCase(std::string_view text, std::string_view needle)
{
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

std::string_view fileNameOf(std::string_view p)
{
    // Keeps the extension. A link ending in "/" gives an empty name.
    const std::size_t slash = p.find_last_of('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string remainingText(const DownloadStatus &d)
{
    // Whole seconds, rounded down: 1000 bytes left at 300 a second give 3. Without a speed there
    // is nothing to divide by, and the result is 0.
    const std::int64_t seconds =
        d.downloadSpeed > 0 ? (d.totalLength - d.completedLength) / d.downloadSpeed : 0;
    if (seconds >= kLongWait)
        return "24:00+";
    // Also covers a negative result, as when the total length is still 0 but bytes have arrived.
    if (seconds <= 0)
        return "00:00:00";
    // SecondsToHms's text, without its QString round trip: below kLongWait the hours
    // have two digits.
    const auto h = int(seconds / 3600), m = int(seconds / 60 % 60), sec = int(seconds % 60);
    // 3725 seconds give h 1, m 2 and sec 5, so "01:02:05". The array has no closing null, which is
    // why its size is passed below.
    const char text[] = {char('0' + h / 10), char('0' + h % 10), ':', char('0' + m / 10), char('0' + m % 10),
                         ':', char('0' + sec / 10), char('0' + sec % 10)};
    return std::string(text, sizeof text);
}

std::string_view indexText(int i, char (&buf)[16])
{
    // The view points into the caller's buffer and lasts until the next call with it. Sixteen
    // characters hold any int.
    const auto end = std::to_chars(buf, buf + sizeof buf, i).ptr;
    return std::string_view(buf, std::size_t(end - buf));
}

} // namespace

std::string MagnetUrl(bool isBittorrent, const std::string &recordUri, const std::string &infoHash)
{
    if (!isBittorrent)
        return recordUri;
    // A record that already holds a magnet link keeps it whole, with whatever else the link
    // carries. For other torrents the link is made from the info hash alone.
    if (containsNoCase(recordUri, ":?xt=urn:btih:"))
        return recordUri;
    return "magnet:?xt=urn:btih:" + infoHash;
}

LiveItemBuilder::Notes LiveItemBuilder::build(JsonNode &item, JsonNode &record, SpeedSamples &speeds)
{
    DownloadStatus &d = m_d;
    // Found while the object is still small (see fieldsweep.h).
    const int filesPos = item.indexOf("files");
    // Parse may append "downloadSpeed", but at the end, so filesPos still points at the files.
    d.Parse(item, speeds);

    Notes notes;
    if (!record.isObject()) {
        record = JsonNode::object();
        notes.recordChanged = true;
    }
    // Absent members are -1 here. putText() fills in the position when it adds one, and since it
    // appends, the other positions hold.
    std::array<int, RecordFieldCount> rp = kRecordSweep.locate(record);
    assignAt(m_recUri, record, rp[RUri]);
    assignAt(m_sha1, record, rp[RSha1]);
    assignAt(m_ntitle, record, rp[RNtitle]);
    const JsonNode &rec = record;
    const bool viaProxy = rp[RProxyEnable] >= 0 && rec.at(rp[RProxyEnable]).toInt() == 1;
    // Read before this pass writes "isDone", so the pass that sees the download end still stores
    // its last values. The record is frozen from the following pass on.
    const bool frozen = rp[RIsDone] >= 0 && rec.at(rp[RIsDone]).str() == "1";

    // 22 is the 21 members added from here to "selectefile", and one more at the end: either the
    // moved "files" or "Eline". Raise kAddedMembers when adding another.
    item.reserve(item.size() + kAddedMembers);
    // Flags.
    item.add("isDone", d.isDone);
    item.add("isPaused", d.isPaused);
    item.add("isError", d.isError);
    item.add("isWaited", d.isWaited);
    item.add("isActive", d.isActive);
    item.add("isRemove", d.isRemove);
    item.add("isbittorrent", d.isbittorrent);
    item.add("_Torrent", d.isbittorrent);
    // Texts of the list.
    m_text = SizeText(std::uint64_t(d.totalLength), 2);
    if (viaProxy)
        m_text += '+';
    item.add("_totalLength", JsonNode(std::string_view(m_text)));
    item.add("_status", JsonNode(std::string_view(d.status)));
    item.add("_infoHash", JsonNode(std::string_view(d.infoHash)));
    item.add("_completedLength", JsonNode(SizeText(std::uint64_t(d.completedLength), 3)));
    m_magnet = MagnetUrl(d.isbittorrent, m_recUri, d.infoHash);
    item.add("magneturl", JsonNode(std::string_view(m_magnet)));
    // Never faster than the whole download.
    const std::int64_t shownSpeed =
        !d.isActive ? 0 : (d.downloadSpeed < d.totalLength ? d.downloadSpeed : d.totalLength);
    // A download of 500 bytes measured at 2000 a second shows 500, and one whose total is still 0
    // shows 0. The remaining time is worked out from the uncapped speed.
    item.add("_downloadSpeed", JsonNode(static_cast<long long>(shownSpeed)));
    item.add("_time", JsonNode(remainingText(d)));
    item.add("_ico", StatusIcon(d.isActive, d.isPaused, d.isError, d.isRemove, d.isWaited));
    // Every path of the download, and the chosen files, in one walk over the files.
    JsonNode pathList = JsonNode::object();
    JsonNode selectefile = JsonNode::array();
    if (filesPos >= 0) {
        const JsonNode &files = item.at(filesPos);
        char digits[16];
        for (int i = 0; i < files.size(); ++i) {
            const JsonNode &file = files.at(i);
            if (!file.isObject())
                continue;
            // Files are keyed by their place in the list, "0", "1" and so on; one whose path is
            // still empty or null is left out and leaves a gap in the numbers.
            if (const JsonNode *p = file.find("path"); p && !(p->isString() ? p->str().empty() : p->isNull()))
                pathList.add(indexText(i, digits), *p);
            // Uses aria2's own file index, which starts at 1, not the loop counter.
            if (const JsonNode *s = file.find("selected"); s && s->toBool())
                selectefile.append(JsonNode(static_cast<long long>(file.integer("index"))));
        }
    }
    // Adds the main path only when it is more than the download folder itself. With dir "/dl",
    // both "/dl" and "/dl/" (a torrent without a name yet) are left out, while "/dl/Foo" goes in.
    if (d.path != d.dir && !(d.path.size() == d.dir.size() + 1 && d.path.back() == '/'
                             && d.path.compare(0, d.dir.size(), d.dir) == 0))
        pathList.add("dir", JsonNode(std::string_view(d.path)));
    // For path "/dl/Foo" this is "/dl/Foo.aria2", the name of aria2's control file. The two
    // torrent names lie in dir instead, one named by the info hash and one by the record's "SHA1".
    m_aria2Path.assign(d.path).append(".aria2");
    m_torrentPath.assign(d.dir).append("/").append(d.infoHash).append(".torrent");
    m_torrent2Path.assign(d.dir).append("/").append(m_sha1).append(".torrent");
    pathList.add("aria2", JsonNode(std::string_view(m_aria2Path)));
    pathList.add("torrent", JsonNode(std::string_view(m_torrentPath)));
    pathList.add("torrent2", JsonNode(std::string_view(m_torrent2Path)));
    item.add("_PathList", std::move(pathList));
    m_title.assign(d.title);
    if (m_title.empty())
        m_title.assign(fileNameOf(m_recUri));
    if (m_title.empty())
        m_title.assign(m_recUri);
    item.add("_DirPath", JsonNode(std::string_view(d.path)));
    item.add("_SHA1", JsonNode(std::string_view(m_sha1)));
    // m_ntitle was read from the record at the start of this build, so a cleaned title written
    // below is not seen until the next one.
    const std::string &shownTitle = m_ntitle.empty() ? m_title : m_ntitle;
    item.add("_title", JsonNode(std::string_view(shownTitle)));
    item.add("selectefile", std::move(selectefile));

    // The record: the link every pass; the rest until the download has ended.
    notes.isDone = d.isDone;
    bool wrote = putText(record, rp[RMagnet], "magneturl", m_magnet);
    if (!frozen) {
        // The date is set once and then kept, so it stays the day the record was first filled in.
        if (rp[RDate] < 0 || rec.at(rp[RDate]).toStdString().empty())
            wrote |= putText(record, rp[RDate], "date", m_today);
        // Stores the title as derived, not the cleaned one, which has its own member. The |= makes
        // each putText() run; || would skip the rest after the first write.
        wrote |= putText(record, rp[RTitle], "title", m_title);
        wrote |= putText(record, rp[RStatus], "status", d.status);
        wrote |= putText(record, rp[RDirPath], "DirPath", d.path);
        // A download that ended is "1" straight away: "0" first would be a change for nothing.
        const bool ended = IsFinalStatus(d.status);
        // Writing "1" freezes the record, so finishedNow below is raised in one pass only. An
        // ending other than "Done" freezes it too, but without the notice.
        wrote |= putText(record, rp[RIsDone], "isDone", ended ? "1" : "0");
        wrote |= putText(record, rp[RCompleted], "completedLength", SizeText(std::uint64_t(d.completedLength), 2));
        if (ended)
            notes.finishedNow = d.isDone;
    }
    // A title with tags is shown cleaned from the next pass on, also once the download
    // ended.
    if (mayHaveTags(shownTitle)) {
        // Works on the title shown, so once "ntitle" is clean there is nothing left to change. A
        // title made of tags alone cleans to an empty text, and the next build then shows m_title
        // again.
        const QString full = QString::fromStdString(shownTitle);
        const QString cleaned = CleanTitle(full);
        if (cleaned != full)
            wrote |= putText(record, rp[RNtitle], "ntitle", cleaned.trimmed().toStdString());
    }
    notes.recordChanged |= wrote;

    // "Eline" marks a finished item; it takes the place of "files", which goes last.
    if (filesPos >= 0) {
        // The slot is refilled and renamed rather than removed, which leaves the members behind it
        // where they are. The rename comes before the add, so there are never two members called
        // "files".
        JsonNode files = std::move(item.at(filesPos));
        item.at(filesPos) = JsonNode("--");
        item.rename(filesPos, "Eline");
        item.add("files", std::move(files));
    } else {
        item.add("Eline", "--");
    }
    return notes;
}

QString CleanTitle(const QString &title)
{
    // Static, so the patterns are compiled once and not for each title.
    static const QRegularExpression tags(QStringLiteral("【[^】]*】"),
                                         QRegularExpression::InvertedGreedinessOption);
    // The option makes .+ take as little as it can: "[a.b.c] Film [d.e.f]" leaves " Film ", where
    // a greedy match would remove everything from the first bracket to the last. "[HD] Film" has
    // no dots and stays.
    static const QRegularExpression dotted(QStringLiteral("\\[.+\\..+\\..+\\]"),
                                           QRegularExpression::InvertedGreedinessOption);
    QString t = title;
    t.remove(tags);
    t.remove(dotted);
    return t;
}
