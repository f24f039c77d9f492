#pragma once
// Aria2ServiceLauncher: starts the aria2c service of this installation and stops it.
// A start writes the secret's conf file, launches aria2c on a free port as a process
// that outlives the window, waits until the locator sees it serving its port, and then
// hands the service its options; a stop asks aria2 to shut down and checks that the
// process is gone, ending it when it is not.
//
// Both block for seconds (rounds of sleeps, requests, a probe run of aria2c): they run on
// the service's worker thread (Aria2Service's async forms), or where a caller may block.
// They touch only the runtime object's live fields and the settings; its data tree
// belongs to the UI thread and goes through ServiceStartData.

#include "common/json/jsontree.h"
#include "base/result.h"

#include <QList>
#include <QString>

#include <utility>

class Aria2GlobalOptions;
class Aria2ServiceLocator;
class Runtime;

// What a start reads from the runtime object's data tree and what it leaves there.
struct ServiceStartData
{
    JsonNode userOptions;                         // RPC_Conf when the start began
    QList<std::pair<QString, QString>> logs;      // AddLog entries, in order
    QString trackers;                             // the public tracker list fetched ("" none)
    bool optionsTaken = false;                    // aria2 took every option pushed

    // Writes the logs, the list into RPC_Conf and, when aria2 took both, saves RPC_Conf.
    // On the thread the runtime object's data belongs to.
    void applyTo(Runtime &runtime) const;
};

class Aria2ServiceLauncher
{
public:
    Aria2ServiceLauncher(Runtime &runtime, Aria2ServiceLocator &locator, Aria2GlobalOptions &options);

    // A TCP port in 1024..65530 that nothing on 127.0.0.1 accepts, else 6800.
    static quint32 freePort();

    // Starts the service on `port`; true when it runs, false when the window is
    // closing. The error reads "FileExists:", "Rpc_Port:", "1001:" ... `data` holds the
    // user's options going in; apply it afterwards.
    Result<bool> start(quint32 port, ServiceStartData &data);
    // Stops the service. The error ("res:...") says the process had to be ended.
    Result<> stop();
    // The aria2c the last start launched ended before it was seen serving, and a run with
    // the same options and session without the service was ended by a signal too: what it
    // loads kills it (a crash, not a refusal of its options).
    bool crashedAtStart() const { return m_crashedAtStart; }

    // Deletes the aria2c executable unless a process of this installation runs it.
    bool RemoveExecutable();

private:
    Runtime &m_rt;
    Aria2ServiceLocator &m_locator;
    Aria2GlobalOptions &m_options;
    bool m_crashedAtStart = false;
};
