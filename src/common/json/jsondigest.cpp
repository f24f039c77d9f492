/*
 * Digests any node, reusing a container's stored digest; zero there means none, so results are
 * never zero.
 */
#include "jsondigest.h"

std::uint64_t JsonNode::digest() const noexcept
{
    if (!isContainer()) {
        const std::uint64_t h = JsonDigest::mixWords(JsonDigest::member({}, *this), JsonDigest::kA);
        return h ? h : 1;
    }
    const Block *b = block();
    if (b && b->digest)
        return b->digest;
    return JsonDigest::of(*this);
}
