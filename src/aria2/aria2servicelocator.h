#pragma once
// Aria2ServiceLocator: finds the aria2c service of this installation, one that this or
// an earlier run started (the service outlives the window). Ours is an aria2c run from
// BaseDir whose command line names our secret's conf file; it counts as running only
// while its RPC port on 127.0.0.1 is served by that very process. The findings go into
// the runtime object's live fields (IsRunning, livePort, livePid, liveHost).

#include "common/json/jsontree.h"

#include <QString>

class Runtime;

class Aria2ServiceLocator
{
public:
    explicit Aria2ServiceLocator(Runtime &runtime);

    // The aria2c executable of this installation: BaseDir/aria2c.
    QString executablePath() const;
    // The conf file holding the secret: LogDir/rpc-<digest of the secret>.conf.
    QString SecretConfPath() const;

    // When no aria2c of ours is recognised but one of this installation runs with a conf
    // file in our data folder (the settings lost the secret), takes that secret back into
    // the runtime object and the settings, so no second service starts over the same
    // session and files. Run before the service is looked for, while no request is made.
    // True when a secret was taken back.
    bool AdoptSecretOfRunningService();

    // Our aria2c processes as {"Pid": n, "CommandLine": text, ...}: those that run
    // BaseDir/aria2c with our conf path on their command line.
    JsonNode QueryRpcProcess() const;
    // Refreshes IsRunning, livePort, livePid, liveHost. Never throws. A process
    // whose port on 127.0.0.1 is served by another process does not count as running.
    void CheckLive();
    // Our process on the port seen by the last CheckLive, while another process
    // listens on 127.0.0.1 at that port (0 otherwise).
    quint32 SquattedPort() const { return m_squattedPort; }

private:
    QString confPathFor(const QString &secret) const;

    Runtime &m_rt;
    quint32 m_squattedPort = 0;
};
