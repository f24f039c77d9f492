#pragma once
// Recent download-speed samples per gid, and the trimmed average the list shows, so
// that one slow or bursty second does not make the speed and remaining time jump.

#include "common/json/jsontree.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

class SpeedSamples
{
public:
    // Most samples kept per gid, and how many must be held before the largest and the
    // smallest are left out of the average.
    static constexpr int MaxSamples = 20;
    static constexpr int TrimFrom = 10;

    // Records one sample (bytes/s) of the gid and returns the average of its held
    // samples, truncated. A gid whose samples are all zero starts afresh.
    std::int64_t AverageSpeed(std::string_view gid, std::int64_t sample);
    std::int64_t AverageSpeed(const QString &gid, std::int64_t sample);
    std::int64_t AverageSpeed(const char *gid, std::int64_t sample)
    {
        return AverageSpeed(std::string_view(gid), sample);
    }

    // Forgets the samples of the gid, keeping it listed with none.
    void reset(std::string_view gid);

    // The samples of the gid, oldest first, each named by the local "nn:ss" it was
    // taken at; nullptr when the gid was never seen.
    const JsonNode *samples(std::string_view gid) const;
    const JsonNode *samples(const QString &gid) const;
    const JsonNode *samples(const char *gid) const { return samples(std::string_view(gid)); }

    // All gids: one child each.
    const JsonNode &all() const { return m_samples; }
    // The gids that hold samples now: usually the running few of thousands.
    const std::unordered_set<std::string> &heldGids() const { return m_held; }
    void clear();

private:
    JsonNode &entry(std::string_view gid);
    const std::string &stamp();

    JsonNode m_samples = JsonNode::object();
    std::unordered_set<std::string> m_held;
    // The sample name changes once a second; formatting it per sample would cost more
    // than the averaging itself.
    std::string m_stamp;
    std::int64_t m_stampSecond = -1;
};
