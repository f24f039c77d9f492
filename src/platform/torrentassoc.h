#pragma once
// Makes the program the desktop's handler of .torrent files and magnet links: a
// desktop entry "zorvik.desktop" in $XDG_DATA_HOME/applications, set as the default
// for both types with xdg-mime. Needs no root.

#include <QString>

// Throws std::runtime_error with the reason when the entry cannot be written or the
// defaults cannot be set.
void RegisterTorrentHandler(const QString &programPath);

// Path of the entry written by RegisterTorrentHandler.
QString TorrentHandlerEntryPath();
