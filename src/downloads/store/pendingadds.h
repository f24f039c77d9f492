#pragma once
// Items accepted for adding and not yet added to aria2: forwarded by later program
// starts, given on the command line, dropped, or given while the service was down.
// Each is written to the pending file (`PendingAdd.json`, readable by the user alone)
// before anyone is told it was taken, and leaves that file only when aria2 holds it
// under its gid and its record is saved, or when the add routine refused it for good. So a window that ends in any way, a kill included, leaves them to
// its next start. The file holds one JSON object, name -> text, as earlier versions
// wrote it at the close.
//
// Until the refresh loop sees the service running, the items also wait in the runtime
// object's AddFile list (under the store's lock); the loop hands them to the add
// routine, whose outcome comes back to settle(). UI thread only (AddFile aside).

#include "common/json/jsontree.h"
#include "base/result.h"

#include <QString>

class DownloadStore;
class Runtime;
struct AddOutcome;

class PendingAdds
{
public:
    // `path` is the pending file; the records are saved to the runtime's RpcListDataPath.
    PendingAdds(Runtime &runtime, DownloadStore &store, QString path);

    // Takes up what an earlier run left in the file: the items wait again, and stay in
    // the file until they are added. A damaged file is renamed aside, never dropped.
    // Returns how many items it held.
    int restore();

    // Keeps `items` (name -> text): they are in the file when this returns. Positional
    // names ("0", "1", ...) are numbered on after the items kept already, so two lists
    // never overwrite each other. Returns the items as kept (under those names), or why
    // the file could not be written (then nothing was kept).
    Result<JsonNode> keep(const JsonNode &items);
    // Puts kept items in the AddFile list for the refresh loop; returns how many wait there.
    int queue(const JsonNode &kept);
    // Items the add routine did not try (no room, the service failed) wait again.
    int queueResting();

    // The add routine's outcome for kept items (as keep() named them): taken ones leave
    // the file once the records are saved, refused ones leave it, the others rest in it
    // until the service is started again or the window starts again.
    void settle(const JsonNode &items, const AddOutcome &outcome);
    // At the close, after the records were saved (`recordsSaved`) or not: the file holds
    // every item not known to be added.
    Result<> close(bool recordsSaved);

    // Items kept and not yet added.
    int size() const { return m_items.size(); }
    const JsonNode &items() const { return m_items; }

private:
    Result<> save();

    Runtime &m_runtime;
    DownloadStore &m_store;
    QString m_path;
    JsonNode m_items = JsonNode::object();    // what the file holds
    JsonNode m_unsaved = JsonNode::object();  // taken by aria2, the records not yet saved
    JsonNode m_resting = JsonNode::object();  // not tried by the add routine
    qint64 m_nextNumber = 0;                  // the next positional name
};

// The notice shown when items are kept because the service does not run.
QString KeptForLaterText(int kept);
