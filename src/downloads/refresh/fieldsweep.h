#pragma once
// Finds a fixed set of members of a JSON object in one pass over its members.
//
// The refresh pass reads a dozen members from each of thousands of objects a second.
// A live status item has some 50 members, and looking each one up by name would make
// the tree build a hash index per object; one sweep that tells keys apart by their
// length first costs a few nanoseconds per member instead.

#include "common/json/jsontree.h"

#include <array>
#include <cstddef>
#include <string_view>

template <std::size_t N>
class FieldSweep
{
public:
    static constexpr std::size_t MaxLength = 24;
    static constexpr std::size_t PerLength = 6;

    // Throws (so fails to compile in a constant expression) when a name is too long or
    // too many names share a length.
    constexpr explicit FieldSweep(const std::array<std::string_view, N> &names) : m_names(names)
    {
        for (std::size_t f = 0; f < N; ++f) {
            const std::size_t len = names[f].size();
            if (len >= MaxLength || m_count[len] >= PerLength)
                throw "FieldSweep: table too small";
            m_fields[len][m_count[len]++] = int(f);
        }
    }

    // The field a member name stands for, or -1.
    constexpr int fieldOf(std::string_view key) const
    {
        const std::size_t len = key.size();
        if (len >= MaxLength)
            return -1;
        for (std::size_t i = 0; i < m_count[len]; ++i) {
            const int f = m_fields[len][i];
            if (m_names[std::size_t(f)] == key)
                return f;
        }
        return -1;
    }

    // Position of the first member of each field in `obj`, -1 when absent.
    std::array<int, N> locate(const JsonNode &obj) const
    {
        std::array<int, N> pos;
        pos.fill(-1);
        const int n = obj.isObject() ? obj.size() : 0;
        for (int i = 0; i < n; ++i) {
            const int f = fieldOf(obj.keyAt(i));
            if (f >= 0 && pos[std::size_t(f)] < 0)
                pos[std::size_t(f)] = i;
        }
        return pos;
    }

private:
    std::array<std::string_view, N> m_names;
    std::array<std::array<int, PerLength>, MaxLength> m_fields{};
    std::array<std::size_t, MaxLength> m_count{};
};

// A located member, or nullptr.
inline const JsonNode *memberAt(const JsonNode &obj, int pos)
{
    return pos < 0 ? nullptr : &obj.at(pos);
}
