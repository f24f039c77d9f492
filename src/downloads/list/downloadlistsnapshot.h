#pragma once
// What the download list shows, as one display pass left it: built on the UI thread
// under the store's lock, then handed to the list model, which reads it without any
// lock. A snapshot is never changed once published; the next pass builds a new one
// that shares the rows it kept.

#include "downloadlistrows.h"

#include <cstdint>

struct DownloadListSnapshot
{
    DownloadListRows rows;
    // Snapshots are numbered; `base` is the one this was built from (0: none). The rows
    // before firstChanged are those of the base, unchanged.
    std::uint64_t serial = 0;
    std::uint64_t base = 0;
    int firstChanged = 0;
};
