/*
 * Builds, thins and enlarges an open-addressed hash table that leads from a name to the position
 * of its first member. The constructor feeds the members in order through enter(), which calls
 * grow() before the table would pass half full; the free slots that remain are what end a probe.
 */
#include "jsonnameindex.h"

JsonNameIndex::JsonNameIndex(const JsonNode::Member *items, int count)
{
    std::size_t n = 64;
    // Room for twice the count spares the build any grow(): 100 members give 256 slots.
    while (n < std::size_t(count) * 2)
        n *= 2;
    m_table.assign(n, Slot{-1, 0});
    for (int i = 0; i < count; ++i)
        enter(items, i);
}

void JsonNameIndex::erase(const JsonNode::Member *items, int pos)
{
    const std::uint32_t hash = hashName(items[pos].name.view());
    const std::size_t mask = m_table.size() - 1;
    std::size_t i = hash & mask;
    for (;; i = (i + 1) & mask) {
        // A free slot ends the run: this member was a later duplicate and was not entered.
        if (m_table[i].pos < 0)
            return;
        if (m_table[i].pos == pos)
            break;
    }
    // Later entries of the same run move up into the gap unless they sit where they
    // belong (linear probing keeps no tombstones).
    for (std::size_t j = i;;) {
        j = (j + 1) & mask;
        if (m_table[j].pos < 0)
            break;
        const std::size_t home = m_table[j].hash & mask;
        // With the gap at 5 and j at 7, an entry whose home is 6 stays and one whose home is 5
        // moves.
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays)
            continue;
        m_table[i] = m_table[j];
        i = j;
    }
    m_table[i] = Slot{-1, 0};
    --m_used;
}

void JsonNameIndex::grow()
{
    std::vector<Slot> old(m_table.size() * 2, Slot{-1, 0});
    old.swap(m_table);
    const std::size_t mask = m_table.size() - 1;
    for (const Slot &s : old) {
        if (s.pos < 0)
            continue;
        // Names in the old table are already distinct, so the stored hash is enough to place them.
        std::size_t i = s.hash & mask;
        while (m_table[i].pos >= 0)
            i = (i + 1) & mask;
        m_table[i] = s;
    }
}
