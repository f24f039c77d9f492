#pragma once
// Items waiting to be added to aria2: forwarded by later program starts, or given while
// the service was down. They wait in the runtime object's AddFile list, under the
// store's lock, until the refresh loop sees the service running and hands them to the
// add routine; a window that closes first keeps them in a file for the next start.

#include "common/jsontree.h"
#include "common/result.h"

#include <QString>

class DownloadStore;
class Runtime;

// Appends `items` to the waiting list. Positional names ("0", "1", ...) continue its
// numbering, so two lists never overwrite each other. Returns how many now wait.
int QueueForAdding(Runtime &runtime, DownloadStore &store, const JsonNode &items);

// The notice shown when items are kept because the service does not run.
QString KeptForLaterText(int kept);

// Writes the waiting list to `path` (readable by the user alone); an empty list removes
// the file.
Result<> SavePendingAdds(Runtime &runtime, DownloadStore &store, const QString &path);
// Takes a list saved by an earlier run back into the waiting list and removes the file.
// Returns how many items it held; a damaged file is renamed aside, never dropped.
int RestorePendingAdds(Runtime &runtime, DownloadStore &store, const QString &path);
