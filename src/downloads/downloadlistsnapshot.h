#pragma once
// What the download list shows, as one display pass left it: built on the UI thread
// under the store's lock, then handed to the list model, which reads it without any
// lock. A snapshot is never changed once published; the next pass builds a new one
// that shares the texts of the rows it kept.

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

struct DownloadListRow
{
    QString gid;
    QString caption;  // "name", or "[" + connections + "]" + name while connected
    // 总大小, 已下载, 速度, 状态, 时间: the texts of the columns after the caption.
    std::array<QString, 5> texts;
    int imageIndex = -1;
    // The numbers behind the size and speed texts, for sorting.
    std::int64_t totalBytes = 0, completedBytes = 0, speed = 0;
    std::uint32_t rgb = 0x008040;  // 0xRRGGBB
    bool bold = false;

    // Everything the list reads of the row besides the gid.
    bool sameLook(const DownloadListRow &other) const
    {
        return gid == other.gid && caption == other.caption && texts == other.texts
               && imageIndex == other.imageIndex && totalBytes == other.totalBytes
               && completedBytes == other.completedBytes && speed == other.speed && rgb == other.rgb
               && bold == other.bold;
    }
};

struct DownloadListSnapshot
{
    std::vector<DownloadListRow> rows;
    // Snapshots are numbered; `base` is the one this was built from (0: none). The rows
    // before firstChanged are those of the base, unchanged.
    std::uint64_t serial = 0;
    std::uint64_t base = 0;
    int firstChanged = 0;
};
