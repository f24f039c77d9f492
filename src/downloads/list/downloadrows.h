#pragma once
// What the download list shows of a row: its texts and image, as taken from a
// published show row, and its colour and weight by status and speed.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string_view>

class DownloadStore;
class JsonNode;

struct DownloadRow
{
    QString caption;  // "name", or "[" + connections + "]" + name while connected
    // 总大小, 已下载, 速度, 状态, 时间, then the gid (no column).
    QStringList subItems;
    int imageIndex = -1;
};

// The row of a show row named by gid.
DownloadRow RowFromShowRow(const QString &gid, const JsonNode &showRow);
// Row i of DataShowlist; false when there is no such row. Takes the store's lock.
bool DownloadRowAt(DownloadStore &store, int i, DownloadRow &row);

struct RowStyle
{
    int rgb = 0x008040;  // 0xRRGGBB
    bool bold = false;
};

// The font of a row by its status code and shown speed (bytes/s).
RowStyle RowStyleFor(std::string_view status, std::int64_t speed);
RowStyle RowStyleFor(const QString &status, std::int64_t speed);
// The same from the live item of the gid ("_status", "_downloadSpeed"; 0 when missing).
// Takes the store's lock.
RowStyle RowStyleForGid(DownloadStore &store, const QString &gid);
