/*
 * Turns the stored download records into the rows the history list shows, and looks up single
 * records by gid. HistoryRowsOf holds the store's lock while BuildHistoryRows walks the records,
 * makes a row of each through recordRow and puts separators between days. The lookups by gid lock,
 * find and copy out in the same way, so what they return stays valid after the lock is released.
 */
#include "historyrows.h"

#include "downloads/store/downloadstore.h"
#include "downloads/refresh/statuscodes.h"

#include <QStringView>

#include <algorithm>
#include <utility>

namespace {

QString textOf(const JsonNode &record, std::string_view key)
{
    // A missing key gives an empty text, which the callers test to fall back to another key.
    const JsonNode *value = record.find(key);
    return value ? value->toString() : QString();
}

// Number of UTF-16 units of a UTF-8 text, without making the text.
qsizetype utf16Length(std::string_view utf8)
{
    qsizetype units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80)
            continue;  // continuation byte
        // Counting lead bytes is enough: "é" (C3 A9) gives 1, and a four-byte emoji starting with
        // F0 gives 2, the same as QString::size() for valid text.
        units += byte >= 0xF0 ? 2 : 1;  // four-byte sequences are surrogate pairs
    }
    return units;
}

HistoryRow recordRow(std::string_view gid, const JsonNode &record, bool polled)
{
    HistoryRow row;
    row.gid = QString::fromUtf8(gid.data(), qsizetype(gid.size()));
    row.date = textOf(record, "date");
    row.status = textOf(record, "status");
    // A download aria2 forgot while it was active: its record still says "Live".
    if (StateOfCode(row.status) == DownloadState::Live && !polled)
        row.status = QString::fromLatin1(CodeOfState(DownloadState::Missing));
    row.name = textOf(record, "ntitle");
    if (row.name.isEmpty())
        row.name = textOf(record, "title");
    row.dir = textOf(record, "DirPath");
    const JsonNode *uri = record.find("uri");
    // A string is measured in place, which spares a conversion per record; another kind of node
    // has to be turned into text first. No "uri" counts as 0.
    const qsizetype uriLength = uri ? (uri->isString() ? utf16Length(uri->str()) : uri->toString().size()) : 0;
    row.info = u"len:" + textOf(record, "completedLength") + u" Uri:" + QString::number(uriLength);
    row.rgb = HistoryStatusColour(row.status);
    return row;
}

} // namespace

std::optional<std::uint32_t> HistoryStatusColour(QStringView status)
{
    static constexpr struct
    {
        const char16_t *status;
        std::uint32_t rgb;
    } colours[] = {
        {u"Dele", 0x808080}, {u"Done", 0x0000FF}, {u"Stop", 0x008080},
        {u"Miss", 0xFF1493}, {u"Errd", 0xFF0000}, {u"Live", 0x2E8B57},
    };
    for (const auto &c : colours)
        if (status == QStringView(c.status))
            return c.rgb;
    return std::nullopt;
}

HistoryRows BuildHistoryRows(const JsonNode &records, const std::function<bool(std::string_view gid)> &polled,
                             int maxRecordRows)
{
    HistoryRows out;
    if (!records.isObject())
        return out;
    // The limit counts records, not separators, and a negative one shows nothing.
    const int shown = std::min(records.size(), std::max(maxRecordRows, 0));
    // At worst a separator precedes each record but the first, so twice the count is enough.
    out.rows.reserve(std::size_t(shown) * 2);
    QString previous;
    for (int i = 0; i < shown; ++i) {
        const std::string_view gid = records.keyAt(i);
        // With no `polled` function given, no record counts as polled and "Live" ones show as
        // "Miss".
        HistoryRow row = recordRow(gid, records.at(i), polled && polled(gid));
        // The first record gets no separator, and neither does one that follows a record without a
        // date: the dates A, empty, B give a single separator, after A.
        if (!previous.isEmpty() && row.date != previous) {
            HistoryRow separator;  // between two days
            separator.separator = true;
            out.rows.push_back(std::move(separator));
        }
        previous = row.date;
        out.rows.push_back(std::move(row));
        ++out.recordRows;
    }
    return out;
}

HistoryRows HistoryRowsOf(DownloadStore &store)
{
    const auto held = store.lock();
    // All trees first: making a missing one could move the records.
    const JsonNode &records = store.trees().records;
    // The callback passes on the lock already held, which covers the whole walk over the records.
    return BuildHistoryRows(records, [&](std::string_view gid) { return store.wasPolled(held, gid); });
}

std::optional<JsonNode> HistoryRecordCopy(DownloadStore &store, const QString &gid)
{
    if (gid.isEmpty())
        return std::nullopt;
    const auto held = store.lock();
    const JsonNode &records = store.RpcListData();
    const JsonNode *record = records.find(gid.toStdString());
    if (!record)
        return std::nullopt;
    // The copy is made before `held` goes out of scope, so no reference into the store's tree
    // escapes the lock.
    return *record;
}

QString HistoryLinkOf(const JsonNode &record)
{
    const QString link = textOf(record, "magneturl");
    return link.isEmpty() ? textOf(record, "uri") : link;
}

std::optional<QString> HistoryRecordDetails(DownloadStore &store, const QString &gid)
{
    if (gid.isEmpty())
        return std::nullopt;
    const std::string name = gid.toStdString();
    const auto held = store.lock();
    const DownloadStore::Trees trees = store.trees();
    const JsonNode *record = std::as_const(trees.records).find(name);
    if (!record)
        return std::nullopt;
    QString details = u"Gid:" + gid + u"\r\n" + record->toText(true);
    if (const JsonNode *live = std::as_const(trees.live).find(name))
        details += u"\r\n" + live->toText(true);
    return details;
}
