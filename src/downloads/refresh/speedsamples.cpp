/*
 * Keeps a short window of speed samples per gid as a JSON object whose children are named by time,
 * and averages it. AverageSpeed drops a window without movement, adds the new sample, cuts the
 * oldest one past the cap and then averages the rest. The set of gids that hold samples has to
 * change together with the windows, so filling, resetting and clearing touch both.
 */
#include "speedsamples.h"

#include "common/util/timeutil.h"

#include <QDateTime>

JsonNode &SpeedSamples::entry(std::string_view gid)
{
    if (JsonNode *n = m_samples.find(gid))
        return *n;
    return m_samples.add(gid, JsonNode::object());
}

const std::string &SpeedSamples::stamp()
{
    const std::int64_t second = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (second != m_stampSecond) {
        m_stamp = NowText(QStringLiteral("nn:ss")).toStdString();
        m_stampSecond = second;
    }
    return m_stamp;
}

std::int64_t SpeedSamples::AverageSpeed(std::string_view gid, std::int64_t sample)
{
    JsonNode &held = entry(gid);
    bool anyMoving = false;
    for (int i = 0; i < held.size() && !anyMoving; ++i)
        anyMoving = held.at(i).toInt() > 0;
    // Leading zeros would drag down the first averages of a starting download: samples 0, 0, 500
    // give 500 here rather than 166.
    if (!anyMoving)
        held.clear();

    if (held.isEmpty())
        m_held.emplace(gid);
    held.add(stamp(), JsonNode(static_cast<long long>(sample)));
    if (held.size() > MaxSamples)
        held.removeAt(0);

    const int n = held.size();
    // -1 matches no index, so a window shorter than TrimFrom is averaged whole.
    int largest = -1, smallest = -1;
    if (n >= TrimFrom) {
        // Ties keep the first index. In a window of equal values both indexes stay 0 and a single
        // sample is left out, which does not alter the average.
        largest = smallest = 0;
        for (int i = 1; i < n; ++i) {
            const std::int64_t v = held.at(i).toInt();
            if (v > held.at(largest).toInt())
                largest = i;
            if (v < held.at(smallest).toInt())
                smallest = i;
        }
    }
    // Every sample counts at its value: round thousands are real speeds too.
    std::int64_t sum = 0;
    int counted = 0;
    for (int i = 0; i < n; ++i) {
        if (i == largest || i == smallest)
            continue;
        sum += held.at(i).toInt();
        ++counted;
    }
    return counted ? sum / counted : 0;
}

std::int64_t SpeedSamples::AverageSpeed(const QString &gid, std::int64_t sample)
{
    return AverageSpeed(std::string_view(gid.toStdString()), sample);
}

void SpeedSamples::reset(std::string_view gid)
{
    JsonNode &held = entry(gid);
    if (!held.isEmpty()) {
        held.clear();
        m_held.erase(std::string(gid));
    }
}

const JsonNode *SpeedSamples::samples(std::string_view gid) const
{
    return m_samples.find(gid);
}

const JsonNode *SpeedSamples::samples(const QString &gid) const
{
    return m_samples.find(gid.toStdString());
}

void SpeedSamples::clear()
{
    m_samples.clear();
    m_held.clear();
}
