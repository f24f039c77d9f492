/*
 * Keeps rows in shared chunks of 64 and copies a chunk only when it is about to be written while
 * another list holds it. Writes go through ownChunk, which makes that copy.
 */
#include "downloadlistrows.h"

#include <unordered_set>

DownloadListRows::Chunk &DownloadListRows::ownChunk(std::size_t c)
{
    std::shared_ptr<Chunk> &chunk = m_chunks[c];
    if (chunk.use_count() > 1)
        chunk = std::make_shared<Chunk>(*chunk);
    return *chunk;
}

DownloadListRow &DownloadListRows::operator[](std::size_t k)
{
    return ownChunk(k / ChunkRows)[k % ChunkRows];
}

void DownloadListRows::push_back(DownloadListRow row)
{
    // A size that is a multiple of 64 means the last chunk is full or there is none yet.
    if (m_size % ChunkRows == 0) {
        auto chunk = std::make_shared<Chunk>();
        chunk->reserve(ChunkRows);
        m_chunks.push_back(std::move(chunk));
    }
    ownChunk(m_chunks.size() - 1).push_back(std::move(row));
    ++m_size;
}

void DownloadListRows::append(const DownloadListRows &other, std::size_t from, std::size_t count)
{
    const std::size_t end = from + count;
    std::size_t k = from;
    while (k < end) {
        const std::size_t c = k / ChunkRows;
        const std::size_t chunkEnd = c * ChunkRows + other.m_chunks[c]->size();
        // Sharing needs the same position in both lists and the chunk's whole content in range.
        // Taking 80 of 100 rows into an empty list shares rows 0 to 63 and copies 64 to 79. `from`
        // + `count` must not exceed the other list's size.
        if (k == m_size && k % ChunkRows == 0 && chunkEnd <= end) {
            m_chunks.push_back(other.m_chunks[c]);
            m_size += chunkEnd - k;
            k = chunkEnd;
        } else {
            push_back(other[k]);
            ++k;
        }
    }
}

std::size_t DownloadListRows::chunksSharedWith(const DownloadListRows &other) const
{
    std::unordered_set<const Chunk *> theirs;
    for (const auto &chunk : other.m_chunks)
        theirs.insert(chunk.get());
    std::size_t shared = 0;
    for (const auto &chunk : m_chunks)
        shared += theirs.count(chunk.get());
    return shared;
}
