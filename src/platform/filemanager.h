#pragma once
// Asks the desktop's file manager to show an item selected in its folder.

#include <QString>

#include <functional>

namespace platform {

// Sends the request for the absolute path `path` and returns at once; false when no
// file manager on this desktop takes such requests (the caller then opens the folder
// itself). `refused` runs later, on the calling thread, when the file manager answers
// with an error instead (it could not be started, for one).
bool showInFileManager(const QString &path, std::function<void()> refused = {});

} // namespace platform
