#pragma once
// What the download history shows: one row per download record, newest first as the
// store keeps them, with an empty separator row wherever the day ("date") changes.
// Built under the store's lock into plain values that the list model reads without it.

#include "common/json/jsontree.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

class DownloadStore;

struct HistoryRow
{
    // All empty on a separator row.
    QString gid;
    QString date;    // 时间
    QString status;  // 状态: the record's status code, or "Miss"
    QString name;    // 名称: "ntitle", else "title"
    QString dir;     // Dir: "DirPath"
    QString info;    // 信息: "len:" + completed size + " Uri:" + length of "uri"
    // 0xRRGGBB of the row's text; none: the list's standard text colour.
    std::optional<std::uint32_t> rgb;
    bool separator = false;  // the empty row between two days

    bool isSeparator() const { return separator; }
};

struct HistoryRows
{
    static constexpr int MaxRecordRows = 5000;

    std::vector<HistoryRow> rows;
    int recordRows = 0;  // rows that show a record (separators not counted)
};

// The text colour of a status: "Dele" grey, "Done" blue, "Stop" teal, "Miss" deep pink,
// "Errd" red, "Live" sea green; none for anything else.
std::optional<std::uint32_t> HistoryStatusColour(QStringView status);

// The rows of `records` (an object of download records by gid, in store order).
// `polled` tells whether aria2's last poll listed a gid: a "Live" record it did not list
// shows "Miss". At most `maxRecordRows` records are shown, the first ones.
HistoryRows BuildHistoryRows(const JsonNode &records, const std::function<bool(std::string_view gid)> &polled,
                             int maxRecordRows = HistoryRows::MaxRecordRows);

// The rows of the store's records as the last poll left them. Takes the store's lock.
HistoryRows HistoryRowsOf(DownloadStore &store);

// A copy of the record of `gid`; none when the store has none. Takes the store's lock.
std::optional<JsonNode> HistoryRecordCopy(DownloadStore &store, const QString &gid);

// The link a record's download can be added again from: its "magneturl", else (a record
// no poll has seen yet) the "uri" that was handed to aria2.
QString HistoryLinkOf(const JsonNode &record);

// The details of a record for "历史任务信息": "Gid:" + gid, CR LF, the record's JSON text,
// then CR LF and the live item's JSON text when aria2 still lists the download.
// None when the store has no record of the gid. Takes the store's lock.
std::optional<QString> HistoryRecordDetails(DownloadStore &store, const QString &gid);
