#pragma once
// Storage for JSON trees: container blocks and long texts.
//
// Pieces come from a per-thread cache of freed pieces, by size class. A refresh pass
// frees one generation of trees (tens of thousands of pieces for 3000 downloads) and
// builds the next from pieces of the same sizes: recycling them here costs a few
// instructions, where malloc and free would sort, split and coalesce every one.
//
// Classes go up by 16 bytes to 128, then by quarters of each power of two to 8 KiB;
// larger pieces go to malloc directly. Every cached piece is a malloc'ed piece of its
// class's size, so a piece may be freed on any thread and handed out again by any.
//
// The cache hits are inline: the tree takes and gives a piece for every container and
// long text it builds or frees.

#include <array>
#include <cstddef>
#include <cstdint>

class JsonBlockAllocator
{
public:
    // Largest piece that is cached; bigger ones go to malloc and free directly.
    static constexpr std::size_t kLargestClass = 8192;

    // A piece of at least `bytes`; `granted` is its real size. Throws std::bad_alloc.
    static void *take(std::size_t bytes, std::size_t &granted)
    {
        if (bytes <= kLargestClass) {
            const std::size_t k = classOf(bytes);
            granted = kClassSize[k];
            PieceStack &stack = t_cache.stacks[k];
            if (stack.count)
                return stack.pieces[--stack.count];
        } else {
            granted = bytes;
        }
        return fromMalloc(granted);
    }

    // Gives back a piece taken for `bytes` (any size from the request to the granted one).
    static void give(void *piece, std::size_t bytes) noexcept
    {
        if (bytes <= kLargestClass) {
            PieceStack &stack = t_cache.stacks[classOf(bytes)];
            if (stack.count < stack.capacity) {
                stack.pieces[stack.count++] = piece;
                return;
            }
        }
        giveSlow(piece, bytes);
    }

private:
    static constexpr std::size_t kClassCount = 31;

    static constexpr std::array<std::uint32_t, kClassCount> kClassSize = [] {
        std::array<std::uint32_t, kClassCount> sizes{};
        std::size_t k = 0;
        for (std::uint32_t size = 32; size <= 128; size += 16)
            sizes[k++] = size;
        for (std::uint32_t base = 128; k < kClassCount; base *= 2)
            for (std::uint32_t step = 1; step <= 4; ++step)
                sizes[k++] = base + base / 4 * step;
        return sizes;
    }();
    static_assert(kClassSize[kClassCount - 1] == kLargestClass);

    // Class of a size, by 16-byte units.
    static constexpr std::array<std::uint8_t, kLargestClass / 16 + 1> kClassOfUnits = [] {
        std::array<std::uint8_t, kLargestClass / 16 + 1> table{};
        std::size_t k = 0;
        for (std::size_t units = 0; units < table.size(); ++units) {
            while (kClassSize[k] < units * 16)
                ++k;
            table[units] = std::uint8_t(k);
        }
        return table;
    }();

    static std::size_t classOf(std::size_t bytes) noexcept { return kClassOfUnits[(bytes + 15) / 16]; }

    // The free pieces of a class are kept in an array of pointers rather than linked
    // through the pieces: neither freeing nor taking one touches the piece's memory,
    // which after a pass over 3000 downloads is mostly out of the caches.
    struct PieceStack
    {
        void **pieces;
        std::uint32_t count;
        std::uint32_t capacity;
    };

    // Trivially constructed and destructed, so it is reached without a guard and can be
    // used until the very end of its thread; a reaper empties it when the thread ends.
    struct PieceCache
    {
        PieceStack stacks[kClassCount];
        bool reaperSet;
        bool gone;  // the thread is ending: no more caching
    };
    static inline thread_local PieceCache t_cache;

    // Frees the cached pieces when its thread ends.
    struct Reaper
    {
        ~Reaper();
    };
    static thread_local Reaper t_reaper;

    static void *fromMalloc(std::size_t bytes);
    static void giveSlow(void *piece, std::size_t bytes) noexcept;
    static bool growStack(PieceStack &stack, std::size_t limit) noexcept;
};
