#pragma once
// The structural digest of a JSON tree.
//
// Each member is digested on its own (its kind, lengths, name and value), so the work on
// the members of a container overlaps; the container then chains its members' digests.
// The reader runs this over every container it builds, while the text is at hand, so
// everything here is inline.

#include "common/json/jsontree.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

struct JsonDigest
{
    static constexpr std::uint64_t kA = 0x8bb84b93962eacc9ull, kB = 0x4b33a62ed433d4a3ull;

    // The high and low halves of the full product, folded: every input bit reaches every
    // output bit.
    static std::uint64_t mixWords(std::uint64_t a, std::uint64_t b)
    {
        __extension__ typedef unsigned __int128 WideProduct;
        const WideProduct product = WideProduct(a ^ 0xa0761d6478bd642full) * WideProduct(b ^ 0xe7037ed1a0b428dbull);
        return std::uint64_t(product) ^ std::uint64_t(product >> 64);
    }

    template <typename T>
    static std::uint64_t read(const char *p)
    {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    // Sixteen bytes at a time. The rest is read in fixed-size pieces that may overlap:
    // the length is entered with the text, so every byte still counts at its place.
    static std::uint64_t text(std::uint64_t acc, std::string_view s)
    {
        const char *p = s.data();
        std::size_t n = s.size();
        for (; n >= 16; p += 16, n -= 16)
            acc = mixWords(acc ^ read<std::uint64_t>(p) ^ kA, read<std::uint64_t>(p + 8) ^ kB);
        if (n >= 8)
            return mixWords(acc ^ read<std::uint64_t>(p) ^ kA, read<std::uint64_t>(p + n - 8) ^ kB);
        if (n >= 4)
            return mixWords(acc ^ (read<std::uint32_t>(p) << 32 | read<std::uint32_t>(p + n - 4)) ^ kA, kB);
        if (n)
            return mixWords(acc ^ (std::uint64_t(std::uint8_t(p[0])) << 16 | std::uint64_t(std::uint8_t(p[n / 2])) << 8
                                   | std::uint8_t(p[n - 1])) ^ kA,
                            kB);
        return acc;
    }

    static std::uint64_t member(std::string_view name, const JsonNode &v)
    {
        const std::string_view str = v.str();
        std::uint64_t header = std::uint64_t(v.m_type) | std::uint64_t(name.size()) << 8 | std::uint64_t(str.size()) << 32;
        if (v.m_type == JsonNode::Type::Bool && v.load<bool>())
            header |= 0x80;
        std::uint64_t acc = text(header * 0x9e3779b97f4a7c15ull, name);
        switch (v.m_type) {
        case JsonNode::Type::Null:
        case JsonNode::Type::Bool: return acc;
        case JsonNode::Type::Int: return mixWords(acc ^ std::uint64_t(v.load<std::int64_t>()) ^ kA, kB);
        case JsonNode::Type::Double: {
            // Equal as the tree compares them: 0 and -0 alike, every NaN alike.
            double d = v.load<double>();
            if (d == 0)
                d = 0;
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            return mixWords(acc ^ (std::isnan(d) ? 0x7ff8000000000000ull : bits) ^ kA, kB);
        }
        case JsonNode::Type::String: return text(acc, str);
        case JsonNode::Type::Array:
        case JsonNode::Type::Object: return mixWords(acc ^ v.digest() ^ kA, kB);
        }
        return acc;
    }

    // A container's digest: its members' in order, then its kind and count.
    static constexpr std::uint64_t kStart = 0x2d358dccaa6c78a5ull;
    static std::uint64_t chain(std::uint64_t h, std::uint64_t memberDigest) { return mixWords(h ^ kB, memberDigest); }
    static std::uint64_t finish(std::uint64_t h, JsonNode::Type type, std::uint32_t count)
    {
        h = mixWords(h ^ (std::uint64_t(type) << 32 | count), kA);
        return h ? h : 1;
    }

    // Reads the container's members.
    static std::uint64_t of(const JsonNode &n)
    {
        const JsonNode::Block *b = n.block();
        const std::uint32_t count = b ? b->size : 0;
        std::uint64_t h = kStart;
        for (std::uint32_t i = 0; i < count; ++i) {
            const JsonNode::Member &m = b->items()[i];
            h = chain(h, member(m.name.view(), m.value));
        }
        return finish(h, n.m_type, count);
    }
};
