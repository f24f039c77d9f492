// The download list's rows in shared chunks: a list built from another shares the
// stretches that stay where they were, and writing to a shared chunk never shows in the
// list it came from.
#include "downloads/list/downloadlistrows.h"

#include <gtest/gtest.h>

namespace {

DownloadListRow row(int k, const QString &tag = QStringLiteral("r"))
{
    DownloadListRow r;
    r.gid = QStringLiteral("%1").arg(k, 16, 10, QLatin1Char('0'));
    r.caption = tag + QString::number(k);
    return r;
}

DownloadListRows rowsOf(int count)
{
    DownloadListRows rows;
    for (int k = 0; k < count; ++k)
        rows.push_back(row(k));
    return rows;
}

} // namespace

TEST(DownloadListRows, UnchangedStretchesAreSharedAndChangedRowsAreNot)
{
    constexpr int n = int(DownloadListRows::ChunkRows);
    const DownloadListRows last = rowsOf(3 * n + 10);  // three full chunks and a partial one

    // Row 5 changes: the first chunk is made anew, the others are the last list's.
    DownloadListRows next;
    next.append(last, 0, 5);
    next.push_back(row(5, QStringLiteral("new")));
    next.append(last, 6, last.size() - 6);
    ASSERT_EQ(next.size(), last.size());
    EXPECT_EQ(next.chunksSharedWith(last), 3u);
    for (std::size_t k = 0; k < next.size(); ++k)
        EXPECT_EQ(next[k].caption, k == 5 ? QStringLiteral("new5") : last[k].caption) << k;

    // Rows that moved are copied, not shared.
    DownloadListRows shifted;
    shifted.append(last, 1, last.size() - 1);
    EXPECT_EQ(shifted.chunksSharedWith(last), 0u);
    EXPECT_EQ(shifted[0].caption, QStringLiteral("r1"));
    EXPECT_EQ(shifted.size(), last.size() - 1);
}

TEST(DownloadListRows, WritingASharedChunkLeavesTheOtherListAlone)
{
    constexpr int n = int(DownloadListRows::ChunkRows);
    const DownloadListRows last = rowsOf(n + 3);
    DownloadListRows next;
    next.append(last, 0, last.size());
    ASSERT_EQ(next.chunksSharedWith(last), 2u);

    next[1].rgb = 0xFF0000;
    next.push_back(row(n + 3));  // into the shared partial chunk
    EXPECT_EQ(last[1].rgb, DownloadListRow().rgb);
    EXPECT_EQ(last.size(), std::size_t(n + 3));
    EXPECT_EQ(next[1].rgb, 0xFF0000u);
    EXPECT_EQ(next[n + 3].caption, QStringLiteral("r%1").arg(n + 3));
    EXPECT_EQ(next.chunksSharedWith(last), 0u);
}
