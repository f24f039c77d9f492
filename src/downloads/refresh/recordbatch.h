#pragma once
// The download records as one merge pass sees them.
//
// Lookups go through the records' hashed index. A record created during the pass would
// go to the front of the store, which shifts every record and drops the index; so new
// records wait aside and go to the front together when the pass commits, newest first,
// exactly where one-by-one front insertion would have put them.
//
// Pointers returned by find/obtain stay valid until the next erase or commit.

#include "common/json/jsontree.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct GidHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using GidMap = std::unordered_map<std::string, V, GidHash, std::equal_to<>>;

// How many records hold each non-empty "qid". Only the merge writes "qid", so the store
// keeps these counts from pass to pass instead of reading every record each second;
// it drops them (valid = false) whenever records may have changed otherwise.
struct QidCounts
{
    bool valid = false;
    GidMap<int> counts;

    void rebuild(const JsonNode &records);
    void add(std::string_view qid, int delta);
    bool any(std::string_view qid) const { return counts.find(qid) != counts.end(); }
};

class RecordBatch
{

public:
    // `records` is RpcListData; it must not be touched by others until commit().
    RecordBatch(JsonNode &records, QidCounts &qids);
    // Commits what is still pending.
    ~RecordBatch();
    RecordBatch(const RecordBatch &) = delete;
    RecordBatch &operator=(const RecordBatch &) = delete;

    // The first record of that gid, or nullptr.
    JsonNode *find(std::string_view gid);
    // The record of that gid, created empty (at the front) when missing.
    JsonNode &obtain(std::string_view gid);
    // Deletes the first record of that gid, if any.
    void erase(std::string_view gid);

    // Every record whose "qid" is `gid` takes the name `gid`.
    void adoptFollowers(std::string_view gid);
    // Sets "qid" of an existing record; false when it already was that.
    bool setQid(JsonNode &record, std::string_view qid);
    // Copies into `to` every member of `from` that `to` lacks.
    void copyMissing(const JsonNode &from, JsonNode &to);

    // Puts the records created during the pass at the front of the store.
    void commit();

private:
    struct Fresh
    {
        std::string name;
        JsonNode record;
        bool dead = false;
    };

    long freshPos(std::string_view gid) const;  // newest live fresh record, or -1
    void indexFresh(std::size_t pos);
    void unindexFresh(std::size_t pos);
    void countQid(const JsonNode &record, int delta);

    JsonNode &m_records;
    std::deque<Fresh> m_fresh;  // creation order; a deque keeps references stable
    GidMap<std::vector<std::size_t>> m_freshByName;
    QidCounts &m_qids;
};
