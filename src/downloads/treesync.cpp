/*
 * Brings one JSON tree in line with another and tells whether anything changed. SyncNode descends
 * while type, size and names match and copies the source node where they differ, so matching parts
 * are left untouched. SameNode compares in the same way without writing.
 */
#include "treesync.h"

#include "common/jsontree.h"

namespace {

bool sameScalar(const JsonNode &a, const JsonNode &b)
{
    switch (a.type()) {
    case JsonNode::Type::Null: return true;
    case JsonNode::Type::Bool: return a.toBool() == b.toBool();
    case JsonNode::Type::Int: return a.toInt() == b.toInt();
    case JsonNode::Type::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        // NaN is unequal to itself, so two NaN values are matched here; otherwise SyncNode would
        // report a change on each call.
        return x == y || (x != x && y != y);
    }
    case JsonNode::Type::String: return a.str() == b.str();
    default: return false;
    }
}

// Needs equal sizes, which both callers check first; arrays have no names to compare.
bool sameNames(const JsonNode &a, const JsonNode &b)
{
    if (!a.isObject())
        return true;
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
            // The |= does not short-circuit, so the later children are still synced after a first
            // change.
            for (int i = 0; i < src.size(); ++i)
                changed |= SyncNode(dst.at(i), src.at(i));
            return changed;
        }
    }
    dst = src;
    return true;
}
