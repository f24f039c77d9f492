#include "showstatus.h"

#include "downloads/list/downloadrows.h"
#include "downloads/store/downloadstore.h"
#include "fieldsweep.h"
#include "sizetext.h"

#include "common/util/appstate.h"
#include "common/json/jsontree.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "common/util/textutil.h"
#include "common/util/timeutil.h"
#include "downloads/refresh/statuscodes.h"

#include <QElapsedTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

namespace {

enum ItemField : int {
    IEline,
    ITitle,
    IStatus,
    IIco,
    ITime,
    ITotalText,
    ICompletedText,
    IShownSpeed,
    IConnections,
    INumPieces,
    IUploadLength,
    IUploadSpeed,
    ICompleted,
    ITotal,
    ItemFieldCount
};
constexpr std::array<std::string_view, ItemFieldCount> kItemFields{
    "Eline",       "_title",    "_status",      "_ico",         "_time",
    "_totalLength", "_completedLength", "_downloadSpeed", "connections", "numPieces",
    "uploadLength", "uploadSpeed", "completedLength", "totalLength"};
constexpr FieldSweep<ItemFieldCount> kItemSweep(kItemFields);

std::string_view textView(const JsonNode &item, int pos)
{
    return pos < 0 ? std::string_view() : item.at(pos).str();
}

std::int64_t numberAt(const JsonNode &item, int pos)
{
    return pos < 0 ? 0 : item.at(pos).toInt(0);
}

const JsonNode *findInfo(const JsonNode &result)
{
    // The loop appends "_info" last; look there before searching.
    const int n = result.size();
    if (n > 0 && result.keyAt(n - 1) == "_info")
        return &result.at(n - 1);
    for (int i = 0; i < n; ++i)
        if (result.keyAt(i) == "_info")
            return &result.at(i);
    return nullptr;
}

QString stoppedCaption(const JsonNode &info, const QString &version)
{
    const JsonNode *err = info.find("Err");
    if (err && err->size() > 0)
        return QStringLiteral("Zorvik ") + version + QStringLiteral(" 服务错误状态:") + err->toText(true);
    return QStringLiteral("Zorvik ") + version + QStringLiteral(" 服务已经停止:")
           + NowText(QStringLiteral("hh:nn:ss"));
}

constexpr std::array<std::string_view, 8> kRowNames{"connections", "totalLength", "completedLength",
                                                   "downloadSpeed", "status", "ico", "xtime", "name"};

// Both return whether the value changed.
bool setText(JsonNode &n, std::string_view value)
{
    if (n.isString() && n.str() == value)
        return false;
    n = JsonNode(value);
    return true;
}

bool setInt(JsonNode &n, std::int64_t value)
{
    if (n.type() == JsonNode::Type::Int && n.toInt() == value)
        return false;
    n = JsonNode(static_cast<long long>(value));
    return true;
}

// One show row, as read from its live item.
struct RowValues
{
    std::int64_t connections = 0;
    std::string_view total, completed;
    std::string speed;
    std::string_view status;
    std::int64_t ico = 0;
    std::string_view xtime, name;
};

RowValues rowValues(const JsonNode &e, const std::array<int, ItemFieldCount> &pos)
{
    RowValues v;
    v.connections = numberAt(e, pos[IConnections]);
    v.total = textView(e, pos[ITotalText]);
    v.completed = textView(e, pos[ICompletedText]);
    v.speed = SizeText(std::uint64_t(numberAt(e, pos[IShownSpeed])), 3);
    v.status = textView(e, pos[IStatus]);
    v.ico = numberAt(e, pos[IIco]);
    v.xtime = textView(e, pos[ITime]);
    v.name = textView(e, pos[ITitle]);
    return v;
}

// A live item, its members found on first use.
class ItemView
{
public:
    explicit ItemView(const JsonNode &item) : m_item(item) {}
    const JsonNode &item() const { return m_item; }
    std::uint64_t stamp() const { return m_item.stamp(); }
    const std::array<int, ItemFieldCount> &pos()
    {
        if (!m_located) {
            m_pos = kItemSweep.locate(m_item);
            m_located = true;
        }
        return m_pos;
    }

private:
    const JsonNode &m_item;
    std::array<int, ItemFieldCount> m_pos;
    bool m_located = false;
};

// What the counters and the title cleaning need of an item.
DownloadStore::ShownItem summarize(ItemView &v, std::string_view gid)
{
    DownloadStore::ShownItem s;
    const JsonNode &e = v.item();
    const std::array<int, ItemFieldCount> &pos = v.pos();
    s.stamp = v.stamp();
    std::copy_n(gid.data(), s.gid.size(), s.gid.begin());
    s.listed = pos[IEline] >= 0 && !e.at(pos[IEline]).toStdString().empty();
    const std::string_view status = textView(e, pos[IStatus]);
    const DownloadState state = StateOfCode(status);
    s.active = state == DownloadState::Live;
    s.waiting = state == DownloadState::Paused || state == DownloadState::Waiting;
    s.failed = state == DownloadState::Error;
    s.finished = state == DownloadState::Done;
    s.connections = numberAt(e, pos[IConnections]);
    s.numPieces = numberAt(e, pos[INumPieces]);
    s.uploadLength = numberAt(e, pos[IUploadLength]);
    s.uploadSpeed = numberAt(e, pos[IUploadSpeed]);
    s.shownSpeed = numberAt(e, pos[IShownSpeed]);
    s.completed = numberAt(e, pos[ICompleted]);
    s.total = numberAt(e, pos[ITotal]);
    const RowStyle style = RowStyleFor(status, s.shownSpeed);
    s.rgb = std::uint32_t(style.rgb);
    s.bold = style.bold;
    return s;
}

bool sameGid(const DownloadStore::ShownItem &s, std::string_view gid)
{
    return gid.size() == s.gid.size() && std::equal(gid.begin(), gid.end(), s.gid.begin());
}

// The published show rows, compared and rewritten in place: a pass whose rows equal the
// shown ones allocates nothing, and one that differs rewrites only what changed. A row
// carries the stamp of the item it was last made equal to, so the rows of items carried
// over unchanged are recognised without reading either.
class ShowRows
{
public:
    explicit ShowRows(JsonNode &rows) : m_rows(rows) {}

    bool same(int k, std::string_view gid, ItemView &item)
    {
        if (k >= m_rows.size() || m_rows.keyAt(k) != gid)
            return false;
        const JsonNode &row = std::as_const(m_rows).at(k);
        const std::uint64_t stamp = item.stamp();
        if (stamp && row.stamp() == stamp)
            return true;
        const RowValues v = rowValues(item.item(), item.pos());
        const bool equal = hasRowShape(row) && row.at(0).type() == JsonNode::Type::Int
                           && row.at(0).toInt() == v.connections && row.at(1).str() == v.total
                           && row.at(2).str() == v.completed && row.at(3).str() == v.speed
                           && row.at(4).str() == v.status && row.at(5).type() == JsonNode::Type::Int
                           && row.at(5).toInt() == v.ico && row.at(6).str() == v.xtime && row.at(7).str() == v.name;
        if (equal)
            m_rows.at(k).setStamp(stamp);
        return equal;
    }

    // Returns whether the row changed.
    bool write(int k, std::string_view gid, ItemView &item)
    {
        const std::uint64_t stamp = item.stamp();
        bool changed = true;
        if (k >= m_rows.size())
            m_rows.add(gid, JsonNode::object());
        else if (m_rows.keyAt(k) != gid)
            m_rows.rename(k, gid);
        else if (stamp && std::as_const(m_rows).at(k).stamp() == stamp)
            return false;
        else
            changed = false;
        const RowValues v = rowValues(item.item(), item.pos());
        JsonNode &row = m_rows.at(k);
        if (!hasRowShape(row)) {
            row = JsonNode::object();
            row.reserve(int(kRowNames.size()));
            for (std::string_view n : kRowNames)
                row.add(n, JsonNode());
            changed = true;
        }
        changed |= setInt(row.at(0), v.connections);
        changed |= setText(row.at(1), v.total);
        changed |= setText(row.at(2), v.completed);
        changed |= setText(row.at(3), v.speed);
        changed |= setText(row.at(4), v.status);
        changed |= setInt(row.at(5), v.ico);
        changed |= setText(row.at(6), v.xtime);
        changed |= setText(row.at(7), v.name);
        row.setStamp(stamp);
        return changed;
    }

    // Drops the rows from `count` on.
    void truncate(int count)
    {
        while (m_rows.size() > count)
            m_rows.removeAt(m_rows.size() - 1);
    }

    int size() const { return m_rows.size(); }

private:
    static bool hasRowShape(const JsonNode &row)
    {
        if (!row.isObject() || row.size() != int(kRowNames.size()))
            return false;
        for (int i = 0; i < row.size(); ++i)
            if (row.keyAt(i) != kRowNames[std::size_t(i)])
                return false;
        return true;
    }

    JsonNode &m_rows;
};

// Removes the members at the given positions (ascending).
void removePositions(JsonNode &obj, const std::vector<int> &drop)
{
    if (drop.empty())
        return;
    // A few: erase in place from the back. Many: one rebuild.
    if (drop.size() <= 16) {
        for (auto it = drop.rbegin(); it != drop.rend(); ++it)
            obj.removeAt(*it);
        return;
    }
    JsonNode kept = JsonNode::object();
    kept.reserve(obj.size() - int(drop.size()));
    std::size_t d = 0;
    for (int i = 0; i < obj.size(); ++i) {
        if (d < drop.size() && drop[d] == i) {
            ++d;
            continue;
        }
        kept.add(obj.keyAt(i), std::move(obj.at(i)));
    }
    obj = std::move(kept);
}

} // namespace

bool ShutdownCountdown(RuntimeState &runtime, int allCount, int finishedCount, int downCount, std::int64_t speed)
{
    if (allCount <= 0 || !runtime.IsDoneWinClose)
        return false;
    int count = runtime.shutdownCCount.load();
    if (finishedCount == allCount)
        count += 10;
    else if (downCount >= 1 && speed <= 0)
        count += 1;
    else if (speed <= 0)
        count += 5;
    else
        count = 0;
    // Held at the end so the 16-bit counter cannot wrap while the command repeats.
    count = qMin(count, ShutdownCountdownEnd);
    runtime.shutdownCCount = std::uint16_t(count);
    if (count < ShutdownCountdownEnd)
        return false;
    setting::ShutdownWhenDone.set(false);
    setting::LastShutdownTime.set(NowText());
    return true;
}

std::int64_t UptimeSeconds()
{
    const qint64 started = setting::ServiceStartTime.value();  // 0 when not a number
    const qint64 now = UnixNow();
    return started >= 1 ? now - started : now;
}

void ShowOutcome::storeCounters(Runtime &runtime) const
{
    runtime.AllCount = allCount;
    runtime.DownCount = downCount;
    runtime.OthCount = othCount;
    runtime.DoneCount = doneCount;
}

namespace {

// Row k of the new list, made from the show row just written (in kRowNames order, which
// write() ensures) and what the pass read of its item. The texts are those RowFromShowRow
// gives, read by position.
DownloadListRow listRow(const JsonNode &showRows, int k, const DownloadStore::ShownItem &item)
{
    const JsonNode &shown = showRows.at(k);
    DownloadListRow row;
    row.gid = showRows.nameAt(k);
    const std::int64_t connections = shown.at(0).toInt(0);
    const QString name = shown.at(7).toString();
    row.caption = connections > 0
                      ? QString(QLatin1Char('[') + QString::number(connections) + QLatin1Char(']') + name)
                      : name;
    row.texts = {shown.at(1).toString(), shown.at(2).toString(), shown.at(3).toString(), shown.at(4).toString(),
                 shown.at(6).toString()};
    row.imageIndex = int(shown.at(5).toInt(-1));
    row.totalBytes = item.total;
    row.completedBytes = item.completed;
    row.speed = item.shownSpeed;
    row.rgb = item.rgb;
    row.bold = item.bold;
    return row;
}

// Whether row k of the published list still has what the item gives it beyond the show
// row's texts (which the show rows compare).
bool sameExtras(const DownloadListSnapshot *published, int k, const DownloadStore::ShownItem &item)
{
    if (!published || k >= int(published->rows.size()))
        return false;
    const DownloadListRow &row = published->rows[std::size_t(k)];
    return row.totalBytes == item.total && row.completedBytes == item.completed && row.speed == item.shownSpeed
           && row.rgb == item.rgb && row.bold == item.bold;
}

// Finds the published row of a gid made from the item of a given stamp, wherever it
// was: an unchanged download whose row moved keeps its row. The index is built on the
// first question.
class PublishedRowFinder
{
public:
    PublishedRowFinder(const DownloadListSnapshot *published, const std::vector<std::uint64_t> &stamps)
        : m_published(published), m_stamps(stamps)
    {
    }

    const DownloadListRow *find(std::string_view gid, std::uint64_t stamp)
    {
        if (!stamp || !m_published || m_stamps.size() != m_published->rows.size())
            return nullptr;
        if (m_byGid.empty())
            for (std::size_t k = 0; k < m_published->rows.size(); ++k)
                if (m_stamps[k])
                    m_byGid.emplace(gidHash(m_published->rows[k].gid), int(k));
        const QLatin1StringView name(gid.data(), qsizetype(gid.size()));
        const auto [from, to] = m_byGid.equal_range(gidHash(gid));
        for (auto it = from; it != to; ++it) {
            const std::size_t k = std::size_t(it->second);
            if (m_stamps[k] == stamp && m_published->rows[k].gid == name)
                return &m_published->rows[k];
        }
        return nullptr;
    }

private:
    // FNV-1a over the characters, the same for both spellings of a gid.
    static std::uint64_t mix(std::uint64_t h, std::uint64_t c) { return (h ^ c) * 1099511628211ull; }
    static std::uint64_t gidHash(const QString &gid)
    {
        std::uint64_t h = 1469598103934665603ull;
        for (const QChar c : gid)
            h = mix(h, c.unicode());
        return h;
    }
    static std::uint64_t gidHash(std::string_view gid)
    {
        std::uint64_t h = 1469598103934665603ull;
        for (const char c : gid)
            h = mix(h, static_cast<unsigned char>(c));
        return h;
    }

    const DownloadListSnapshot *m_published;
    const std::vector<std::uint64_t> &m_stamps;
    std::unordered_multimap<std::uint64_t, int> m_byGid;  // by the gid's hash
};

// The UI runs at most this often during a pass, and never while the pass holds the lock.
constexpr qint64 kPumpIntervalMs = 20;


// The service is down (or the poll failed while it is not known to run): the pass
// ends with the stopped caption and an empty result.
bool serviceIsDown(JsonNode &result, const RuntimeState &runtime, const ShowContext &ctx, ShowOutcome &out)
{
    const JsonNode *info = findInfo(result);
    if (!info)
        return false;
    const JsonNode *liveFlag = info->find("Live");
    if (liveFlag && liveFlag->toBool() && runtime.IsRunning)
        return false;
    out.branch = ShowOutcome::Branch::Stopped;
    if (ctx.firstTabActive) {
        out.captionSet = true;
        out.caption = stoppedCaption(*info, ctx.version);
    }
    result = JsonNode::object();
    return true;
}

// Adds one listed item to the pass's counts and totals.
void addToTotals(const DownloadStore::ShownItem &known, ShowOutcome &out)
{
    ++out.allCount;
    if (known.active)
        ++out.downCount;
    else if (known.waiting)
        ++out.othCount;
    else if (known.failed) {
        ++out.errorCount;
        ++out.doneCount;
    } else
        ++out.doneCount;
    if (known.finished)
        ++out.finishedCount;

    out.connections += known.connections;
    out.numPieces += known.numPieces;
    out.uploadLength += known.uploadLength;
    out.uploadSpeed += known.uploadSpeed;
    if (known.active) {
        out.speed += known.shownSpeed;
        out.completed += known.completed;
        out.total += known.total;
    }
}

// Publishes the rows of `shown` (positions in `result`) from `firstChange` on, sharing the
// unchanged ones with the last snapshot, and makes `result` the live tree. Called only
// while the download tab shows.
void publishRows(JsonNode &result, const std::vector<int> &shown, int firstChange, const std::vector<int> &drop,
                 DownloadStore &store, DownloadStore::Lock &guard, DownloadStore::Trees &trees,
                 const ShowContext &ctx, ShowOutcome &out)
{
    const JsonNode &items = result;
    std::vector<DownloadStore::ShownItem> &memo = store.shownItems();
    ShowRows rows(trees.show);
    const std::shared_ptr<const DownloadListSnapshot> published = store.publishedRows();
    const int count = int(shown.size());
    if (firstChange < 0 && (rows.size() != count || !published || int(published->rows.size()) != count))
        firstChange = count;
    if (!ctx.listHasRows || firstChange >= 0) {
        const int kept = firstChange >= 0 ? firstChange : count;
        // The list's own copy: the rows that did not change are shared with the last
        // one, the others made from the show rows as written.
        auto snapshot = std::make_shared<DownloadListSnapshot>();
        snapshot->rows.reserve(std::size_t(count));
        std::vector<std::uint64_t> stamps;
        stamps.reserve(std::size_t(count));
        if (published)
            snapshot->rows.append(published->rows, 0, std::size_t(kept));
        for (int k = 0; k < kept; ++k)
            stamps.push_back(memo[std::size_t(shown[std::size_t(k)])].stamp);
        // The show rows first, noting which list rows stay as they were where they
        // were; then the list, whose unchanged stretches share the last one's rows.
        const std::vector<std::uint64_t> &publishedStamps = store.publishedStamps();
        std::vector<bool> inPlace(std::size_t(count), false);
        for (int k = kept; k < count; ++k) {
            const int at = shown[std::size_t(k)];
            ItemView view(items.at(at));
            const DownloadStore::ShownItem &known = memo[std::size_t(at)];
            const std::string_view gid = items.keyAt(at);
            const bool rewritten = rows.write(k, gid, view);
            stamps.push_back(known.stamp);
            // A row made from an item of the same stamp is that item's (the stamp
            // covers the gid), sizes, speed and style included: they are read from
            // the item alone. Without one the gids and those are compared.
            const bool publishedHasRow = published && std::size_t(k) < published->rows.size();
            const bool sameStamp = known.stamp && publishedHasRow && std::size_t(k) < publishedStamps.size()
                                   && publishedStamps[std::size_t(k)] == known.stamp;
            const bool sameItem =
                sameStamp
                || (publishedHasRow
                    && published->rows[std::size_t(k)].gid == QLatin1StringView(gid.data(), qsizetype(gid.size()))
                    && sameExtras(published.get(), k, known));
            inPlace[std::size_t(k)] = !rewritten && sameItem;
        }
        PublishedRowFinder moved(published.get(), publishedStamps);
        for (int k = kept; k < count;) {
            if (inPlace[std::size_t(k)]) {
                int end = k + 1;
                while (end < count && inPlace[std::size_t(end)])
                    ++end;
                snapshot->rows.append(published->rows, std::size_t(k), std::size_t(end - k));
                k = end;
                continue;
            }
            const int at = shown[std::size_t(k)];
            const DownloadStore::ShownItem &known = memo[std::size_t(at)];
            if (const DownloadListRow *same = moved.find(items.keyAt(at), known.stamp))
                snapshot->rows.push_back(*same);
            else
                snapshot->rows.push_back(listRow(trees.show, k, known));
            ++k;
        }
        rows.truncate(count);
        store.publishedStamps() = std::move(stamps);
        snapshot->serial = store.newStamp();
        snapshot->base = published ? published->serial : 0;
        snapshot->firstChanged = kept;
        store.publishedRows() = snapshot;
        out.rows = std::move(snapshot);

        removePositions(result, drop);
        store.retire(guard, std::move(trees.live));
        trees.live = std::move(result);
        std::array<DownloadStore::PublishedList, 2> &lists = store.publishedLists();
        lists[1] = lists[0];
        lists[0] = {store.newStamp(), store.tailSeal().chain};
        trees.live.setStamp(lists[0].stamp);
        out.publish = true;
        out.rowCount = trees.show.size();
    }
}

// The status line, the caption and the shutdown countdown, from the pass's totals.
void writeTexts(RuntimeState &runtime, const ShowContext &ctx, ShowOutcome &out)
{
    // Taskbar progress.
    out.progressTotal = out.total;
    out.progressPosition = out.completed;
    out.progressVisible = out.total != 0 && out.total != out.completed;

    out.statusLine = QStringLiteral("速度:") + FormatSize(quint64(out.speed), 2) + QStringLiteral(" 已下载:")
                     + FormatSize(quint64(out.completed), 2) + QStringLiteral(" 总容量:")
                     + FormatSize(quint64(out.total), 2) + QStringLiteral(" 任务:") + QString::number(out.allCount)
                     + (out.unlisted > 0 ? u'/' + QString::number(out.allCount + out.unlisted) : QString())
                     + QStringLiteral("进行:") + QString::number(out.downCount) + QStringLiteral(" 等待:")
                     + QString::number(out.othCount) + QStringLiteral(" 完成:") + QString::number(out.doneCount)
                     + QStringLiteral(" 磁盘:") + ctx.diskFree;

    if (ctx.firstTabActive) {
        out.captionSet = true;
        out.caption = QStringLiteral("Zorvik ") + FormatSize(quint64(out.speed), 2) + QStringLiteral(" UpTotal:")
                      + FormatSize(quint64(out.uploadLength), 2) + QStringLiteral(" UpSpeed:")
                      + FormatSize(quint64(out.uploadSpeed), 2) + QStringLiteral(" Connes:")
                      + QString::number(out.connections) + QStringLiteral(" Pieces:")
                      + QString::number(out.numPieces) + QStringLiteral(" T:") + QString::number(ctx.uptime);
    }

    out.shutdownNow = ShutdownCountdown(runtime, out.allCount, out.finishedCount, out.downCount, out.speed);
    if (ctx.firstTabActive && runtime.IsDoneWinClose)
        out.caption += QStringLiteral(" Shutdown:")
                       + QString::number(ShutdownCountdownEnd - int(runtime.shutdownCCount.load()));
}

} // namespace

ShowOutcome ShowStatusPass(JsonNode &result, DownloadStore &store, RuntimeState &runtime, const ShowContext &ctx)
{
    ShowOutcome out;

    if (serviceIsDown(result, runtime, ctx, out))
        return out;

    if (const JsonNode *info = findInfo(result))
        out.unlisted = std::max<std::int64_t>(0, info->integer("Unlisted"));

    const auto stopNow = [&] {
        return ctx.shouldStop ? ctx.shouldStop() : AppClosing() || !runtime.IsRunning;
    };
    DownloadStore::Lock guard = store.lock();
    // The trees are found again after each time the UI ran: its handlers may have added
    // to the root, which moves them.
    std::optional<DownloadStore::Trees> trees(store.trees());
    QElapsedTimer sinceUiRan;
    const auto letUiRun = [&] {
        if (!ctx.pumpEvents || (sinceUiRan.isValid() && sinceUiRan.elapsed() < kPumpIntervalMs))
            return;
        guard.unlock();
        ctx.pumpEvents();
        guard.lock();
        sinceUiRan.start();
        trees.emplace(store.trees());
    };

    // Rows are only published while the download tab shows. They are compared during
    // the walk and written after it, so that a pass that ends early leaves them alone.
    std::vector<int> shown;
    shown.reserve(std::size_t(result.size()));
    int firstChange = -1;
    std::vector<int> drop;
    std::vector<DownloadStore::ShownItem> &memo = store.shownItems();
    if (memo.size() < std::size_t(result.size()))
        memo.resize(std::size_t(result.size()));
    // Items are only read here: a non-const access would clear their stamps.
    const JsonNode &items = result;
    for (int i = 0; i < items.size(); ++i) {
        const std::string_view gid = items.keyAt(i);
        if (gid == "_info") {
            drop.push_back(i);
            continue;
        }
        letUiRun();
        if (stopNow()) {
            out.branch = ShowOutcome::Branch::Aborted;
            store.retire(guard, std::move(result));
            result = JsonNode::object();
            return out;
        }
        const JsonNode &e = items.at(i);
        if (gid.size() != 16 || !e.isObject()) {
            drop.push_back(i);
            continue;
        }
        ItemView view(e);
        DownloadStore::ShownItem &known = memo[std::size_t(i)];
        if (!(view.stamp() && known.stamp == view.stamp() && sameGid(known, gid)))
            known = summarize(view, gid);
        if (!known.listed) {
            drop.push_back(i);
            continue;
        }

        addToTotals(known, out);

        if (ctx.firstTabActive) {
            const int row = int(shown.size());
            if (firstChange < 0) {
                ShowRows rows(trees->show);
                if (!rows.same(row, gid, view) || !sameExtras(store.publishedRows().get(), row, known))
                    firstChange = row;
                else if (std::vector<std::uint64_t> &stamps = store.publishedStamps(); std::size_t(row) < stamps.size())
                    stamps[std::size_t(row)] = known.stamp;  // the row is this item's as it is now
            }
            shown.push_back(i);
        }
    }

    // Publish only what the list does not show already.
    if (ctx.firstTabActive)
        publishRows(result, shown, firstChange, drop, store, guard, *trees, ctx, out);
    // Whatever was not published is freed by the worker.
    if (!result.isNull())
        store.retire(guard, std::move(result));
    result = JsonNode::object();
    guard.unlock();

    writeTexts(runtime, ctx, out);
    return out;
}
