#pragma once
// One row of the download list as the list model shows it.

#include <QString>

#include <array>
#include <cstdint>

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
