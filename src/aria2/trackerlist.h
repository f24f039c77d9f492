#pragma once
// TrackerList: the public BitTorrent tracker list, fetched with aria2c itself from the
// address in setting TrackersUrl and pushed into the service as option bt-tracker.

#include <QString>

class Runtime;

class TrackerList
{
public:
    explicit TrackerList(Runtime &runtime);

    // Address of the list: setting TrackersUrl (with its default).
    static QString url();
    // The list (one line, at least 1001 characters); empty text on any failure.
    QString fetch();

private:
    Runtime &m_rt;
};
