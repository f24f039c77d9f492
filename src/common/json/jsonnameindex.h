#pragma once
// Lookup of member names in large objects.
//
// Open addressing over member positions. The table holds positions and hashes, not
// names, so the index survives the members being relocated; only a change of
// positions (insert, remove, rename, move) drops it. Lookups and additions are inline:
// the refresh loop makes one of each per download.

#include "common/json/jsontree.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

class JsonNameIndex
{
public:
    // Objects up to this size are searched linearly: a download's status object has
    // about 25 members, and comparing them is cheaper than building a hash per object.
    static constexpr int kThreshold = 32;

    static std::uint32_t hashName(std::string_view name) noexcept
    {
        return std::uint32_t(std::hash<std::string_view>{}(name));
    }

    // Indexes the first `count` members.
    JsonNameIndex(const JsonNode::Member *items, int count);

    // Enters the member at `pos`. The first member of a name wins: a later duplicate is
    // not entered.
    void enter(const JsonNode::Member *items, int pos)
    {
        const std::string_view name = items[pos].name.view();
        const std::uint32_t hash = hashName(name);
        if ((m_used + 1) * 2 > m_table.size())
            grow();
        const std::size_t mask = m_table.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot &s = m_table[i];
            if (s.pos < 0) {
                s = Slot{pos, hash};
                ++m_used;
                return;
            }
            if (s.hash == hash && items[s.pos].name.view() == name)
                return;
        }
    }

    // Position of the first member of that name, or -1.
    int lookup(const JsonNode::Member *items, std::string_view name) const
    {
        const std::uint32_t hash = hashName(name);
        const std::size_t mask = m_table.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot &s = m_table[i];
            if (s.pos < 0)
                return -1;
            if (s.hash == hash && items[s.pos].name.view() == name)
                return s.pos;
        }
    }

    // Takes the entry of the member at `pos` out, if it is its name's entry.
    void erase(const JsonNode::Member *items, int pos);

private:
    struct Slot
    {
        std::int32_t pos;  // -1: empty
        std::uint32_t hash;
    };

    void grow();

    std::vector<Slot> m_table;
    std::uint32_t m_used = 0;
};
