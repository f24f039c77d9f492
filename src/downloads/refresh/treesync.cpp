/*
 * Compares and updates JSON trees in place, walking both in step. SyncNode descends as long as
 * kind, size and names agree and replaces a subtree where they differ, so matching parts around it
 * keep their storage. SameNode makes the same walk without writing, and CombineDigests folds two
 * digests into one.
 */
#include "treesync.h"

#include "common/json/jsontree.h"

namespace {

__extension__ typedef unsigned __int128 Wide;

std::uint64_t mix(std::uint64_t a, std::uint64_t b)
{
    // The full 128-bit product is kept so that its high half can be folded into the low one,
    // letting high input bits affect the whole result.
    const Wide product = Wide(a ^ 0xa0761d6478bd642full) * Wide(b ^ 0xe7037ed1a0b428dbull);
    return std::uint64_t(product) ^ std::uint64_t(product >> 64);
}

bool sameScalar(const JsonNode &a, const JsonNode &b)
{
    switch (a.type()) {
    case JsonNode::Type::Null: return true;
    case JsonNode::Type::Bool: return a.toBool() == b.toBool();
    case JsonNode::Type::Int: return a.toInt() == b.toInt();
    case JsonNode::Type::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        // NaN differs from itself, so without the second test a NaN value would count as changed
        // on every pass.
        return x == y || (x != x && y != y);
    }
    case JsonNode::Type::String: return a.str() == b.str();
    default: return false;
    }
}

bool sameNames(const JsonNode &a, const JsonNode &b)
{
    if (!a.isObject())
        return true;
    // Both callers compare the sizes first, which keeps b.keyAt(i) in range.
    for (int i = 0; i < a.size(); ++i)
        if (a.keyAt(i) != b.keyAt(i))
            return false;
    return true;
}

} // namespace

bool SameNode(const JsonNode &a, const JsonNode &b)
{
    if (a.type() != b.type())
        return false;
    if (!a.isContainer())
        return sameScalar(a, b);
    if (a.size() != b.size() || !sameNames(a, b))
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (!SameNode(a.at(i), b.at(i)))
            return false;
    return true;
}

bool SyncNode(JsonNode &dst, const JsonNode &src)
{
    if (dst.type() == src.type()) {
        if (!src.isContainer()) {
            if (sameScalar(dst, src))
                return false;
            dst = src;
            return true;
        }
        if (dst.size() == src.size() && sameNames(dst, src)) {
            bool changed = false;
            for (int i = 0; i < src.size(); ++i)
                changed |= SyncNode(dst.at(i), src.at(i));
            return changed;
        }
    }
    dst = src;
    return true;
}

std::uint64_t CombineDigests(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t h = mix(a, b ^ 0x8bb84b93962eacc9ull);
    // A result of 0 is mapped to 1, which leaves 0 free to mean that there is no digest.
    return h ? h : 1;
}
