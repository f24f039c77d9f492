#pragma once
// Makes the program the desktop's handler of .torrent files and magnet links: a
// desktop entry "zorvik.desktop" in $XDG_DATA_HOME/applications, set as the default
// for both types with xdg-mime. Needs no root. Where a package installed the entry, no
// second one is written: only the defaults are set, once.

#include <QString>

// With an installed entry (InstalledTorrentHandlerEntry), removes a per-user entry this
// program wrote earlier, which would hide the installed one, and sets the defaults unless
// the setting "TorrentDefaultsSet" says they were set already.
// Throws std::runtime_error with the reason when the entry cannot be written or the
// defaults cannot be set. Blocks while xdg-mime runs: the window calls it on a worker.
void RegisterTorrentHandler(const QString &programPath);

// Path of the entry written by RegisterTorrentHandler.
QString TorrentHandlerEntryPath();

// The first "applications/zorvik.desktop" of the folders in $XDG_DATA_DIRS (unset or empty:
// /usr/local/share:/usr/share), as a package installs it; empty when there is none.
QString InstalledTorrentHandlerEntry();
