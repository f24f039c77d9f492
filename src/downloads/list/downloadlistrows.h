#pragma once
// DownloadListRows: the rows of a download list snapshot, held in chunks that snapshots
// share. A pass that changes a few rows of thousands makes new chunks for those only, and
// copying or freeing a snapshot touches one counter per chunk instead of the texts of
// every row. Chunks are only written while one list holds them.

#include "downloadlistrow.h"

#include <cstddef>
#include <memory>
#include <vector>

class DownloadListRows
{
public:
    static constexpr std::size_t ChunkRows = 64;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const DownloadListRow &operator[](std::size_t k) const { return (*m_chunks[k / ChunkRows])[k % ChunkRows]; }
    DownloadListRow &operator[](std::size_t k);

    void reserve(std::size_t rows) { m_chunks.reserve((rows + ChunkRows - 1) / ChunkRows); }
    void push_back(DownloadListRow row);
    // Appends `count` rows of `other` from `from` on; whole chunks that land where they
    // were are shared, not copied.
    void append(const DownloadListRows &other, std::size_t from, std::size_t count);
    // How many chunks this list shares with `other` (for tests and measurements).
    std::size_t chunksSharedWith(const DownloadListRows &other) const;

private:
    using Chunk = std::vector<DownloadListRow>;
    Chunk &ownChunk(std::size_t c);

    std::vector<std::shared_ptr<Chunk>> m_chunks;
    std::size_t m_size = 0;
};
