#pragma once
// Asks the desktop's file manager to show an item selected in its folder.

#include <QString>

namespace platform {

// Sends the request for the absolute path `path` and returns at once; false when no
// file manager on this desktop takes such requests (the caller then opens the folder
// itself).
bool showInFileManager(const QString &path);

} // namespace platform
