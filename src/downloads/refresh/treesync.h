#pragma once
// Makes one JSON tree equal to another while keeping the storage it already has.
//
// Every refresh pass rebuilds trees (the source list, the show rows) that are nearly
// the same as the pass before. Copying them anew and freeing the old ones costs an
// allocation and a free per node; bringing the old tree up to date costs only the
// comparisons, and allocates for the few values that really changed.

#include <cstdint>

class JsonNode;

// Afterwards dst has the same kind, members (names and order) and values as src, with
// numbers of the same representation. Returns true when anything had to change.
bool SyncNode(JsonNode &dst, const JsonNode &src);

// Same kind, representation, names, order and values.
bool SameNode(const JsonNode &a, const JsonNode &b);

// One digest (see JsonNode::digest) standing for two; never 0.
std::uint64_t CombineDigests(std::uint64_t a, std::uint64_t b);
