#pragma once
// The UI-thread half of a refresh pass, without widgets: from the merged result it
// works out the show rows, the counters and sums, the texts of the caption and the
// status line, the taskbar progress, the auto-shutdown countdown and whether the list
// must be republished. The caller applies the outcome to the window.

#include "downloads/list/downloadlistsnapshot.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class DownloadStore;
class JsonNode;
class RuntimeState;
class Runtime;

struct ShowContext
{
    bool firstTabActive = true;  // the download tab is the active tab
    bool listHasRows = false;    // lv_downlist shows rows at the moment
    QString version;             // Runtime.Version
    QString diskFree;            // Video.DiskFree
    std::int64_t uptime = 0;     // T of the caption: UptimeSeconds()
    // Asked before each element; true ends the pass at once (nothing after the element
    // loop applies). Empty: the application closes or the service is not running.
    std::function<bool()> shouldStop;
    // Lets the UI process pending events; called before an element at most every 20 ms,
    // with the store's lock released. May be empty.
    std::function<void()> pumpEvents;
};

struct ShowOutcome
{
    enum class Branch {
        Stopped,  // the service is down: empty the list, progress off, update btn_admin
        Live,     // the normal pass
        Aborted   // ended early: apply nothing
    };
    Branch branch = Branch::Live;

    bool captionSet = false;  // the caption below is for the window (download tab active)
    QString caption;

    int allCount = 0, downCount = 0, othCount = 0, doneCount = 0, errorCount = 0;
    int finishedCount = 0;  // "Done" elements
    // Downloads aria2 holds beyond the lists read ("_info"."Unlisted"): the status line
    // then counts "listed/held".
    std::int64_t unlisted = 0;
    std::int64_t connections = 0, numPieces = 0, uploadLength = 0, uploadSpeed = 0;  // all
    std::int64_t speed = 0, completed = 0, total = 0;                               // active

    // The show rows changed: DatalistJson and DataShowlist now hold the new list, and
    // `rows` is what lv_downlist is to show (rowCount rows).
    bool publish = false;
    int rowCount = 0;
    std::shared_ptr<const DownloadListSnapshot> rows;

    bool progressVisible = false;
    std::int64_t progressTotal = 0, progressPosition = 0;

    QString statusLine;  // text of txt_list
    static QString statusHint() { return QStringLiteral("当前正在工作(活跃)任务的状态"); }

    // The auto-shutdown countdown ran out: run the shutdown command now.
    bool shutdownNow = false;

    // AllCount, DownCount, OthCount and DoneCount of the runtime object.
    void storeCounters(Runtime &runtime) const;
};

// Runs the display pass over `result` (the merged live items, plus "_info" from the
// loop). Takes the store's lock, and lets go of it whenever the UI runs. On a publish
// the result's items move into DatalistJson; afterwards `result` is empty in every case.
ShowOutcome ShowStatusPass(JsonNode &result, DownloadStore &store, RuntimeState &runtime, const ShowContext &ctx);

// One step of the auto-shutdown countdown (IsDoneWinClose on and downloads listed):
// everything finished +10, active but stalled +1, nothing moving +5, moving: back to 0.
// When it reaches 600 the switch is stored off ("IsDoneWinClose" = "0", "Doneshutdown" =
// now) and true is returned: the command is to run now. The in-memory switch stays on,
// so every later pass returns true again until the machine goes down.
bool ShutdownCountdown(RuntimeState &runtime, int allCount, int finishedCount, int downCount,
                       std::int64_t speed);
constexpr int ShutdownCountdownEnd = 600;

// Seconds shown as T in the caption: UnixNow minus the setting "ForceStart" when that
// is 1 or more, else UnixNow.
std::int64_t UptimeSeconds();
