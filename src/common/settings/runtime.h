#pragma once
// The runtime object: folders and data file paths of the installation, the RPC
// secret, the live state of the aria2c service, the user's aria2 option set, the
// queue of files waiting to be added, a small named log and the download counters.
// One instance is installed as the program's global before the window exists.

#include "common/json/jsontree.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

// Text that one thread may replace while another reads it.
class GuardedText
{
public:
    GuardedText(QString value = {}) : m_value(std::move(value)) {}
    GuardedText &operator=(const QString &value)
    {
        std::lock_guard lock(m_mutex);
        m_value = value;
        return *this;
    }
    operator QString() const { return value(); }
    QString value() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    QString m_value;
};

class RuntimeState
{
public:
    RuntimeState();
    virtual ~RuntimeState();
    RuntimeState(const RuntimeState &) = delete;
    RuntimeState &operator=(const RuntimeState &) = delete;

    std::atomic<bool> IsRunning{false};
    // The service should run: we started or found it and nobody stopped it on purpose.
    // The refresh loop starts it again when it dies.
    std::atomic<bool> ServiceWanted{false};
    QString rpcSecret;
    std::atomic<std::uint32_t> livePort{0};
    std::atomic<std::uint32_t> livePid{0};
    GuardedText liveHost{QStringLiteral("127.0.0.1")};  // the refresh loop's worker updates it
    QString BaseDir;
    QString LogDir;
    std::atomic<bool> IsDoneWinClose{false};
    std::atomic<std::uint16_t> shutdownCCount{0};
    // Counts the requests that changed aria2's lists (adds, removals, pauses, queue
    // moves, purges): a refresh that follows only aria2's notifications reads the lists
    // in full again when this moved.
    std::atomic<std::uint64_t> ListCommands{0};

    // Generates 18 upper-case hexadecimal characters from a cryptographic source.
    static QString NewSecret();
};

class Runtime : public RuntimeState
{
public:
    Runtime();
    ~Runtime() override;

    // The program-wide runtime object (installed by the program entry).
    static Runtime *instance();
    static void setInstance(Runtime *runtime);

    // Root of PData, Updata, Action, BadKey, AddFile, RPC_Conf, RPC_DefConf and,
    // once asked for, RPC_LiveConf. The accessors return its members.
    JsonNode Data = JsonNode::object();
    JsonNode &BadKey() { return Data["BadKey"]; }
    JsonNode &AddFile() { return Data["AddFile"]; }
    JsonNode &Action() { return Data["Action"]; }
    JsonNode &Updata() { return Data["Updata"]; }
    JsonNode &PData() { return Data["PData"]; }
    JsonNode &userOptions() { return Data["RPC_Conf"]; }
    JsonNode &defaultOptions() { return Data["RPC_DefConf"]; }
    JsonNode &liveOptionsNode();

    std::atomic<bool> Updating{false};
    QString RpcListDataPath;
    QString HistoryVlistPath;
    QString HistoryUrlPath;
    QString ExecJsonBackPath;
    QString PendingAddPath;  // items still waiting to be added when the window closed
    QString ConfigPath;
    QString SessionPath;
    QString TrackersPath;
    QString VersionData;
    QString Version;
    std::atomic<int> DownCount{0};
    std::atomic<int> AllCount{0};
    std::atomic<int> DoneCount{0};
    std::atomic<int> OthCount{0};

    // aria2c of this installation: BaseDir + "/aria2c", copied from the bundled
    // tools (or PATH) when missing. Throws std::runtime_error when that fails.
    QString ExecExe();
    // The download folder: setting "Dir", else the desktop folder + "/ZorvikC";
    // one trailing slash or backslash is removed.
    QString InitialDir() const;
    // InitialDir, created first when it is the default folder and still missing (a fresh
    // installation), so that a picker can open it. A folder the user chose is never made.
    QString PreparedInitialDir() const;
    void AddLog(const QString &key, const QString &val);

    // Stored-option cipher; an empty key means the installation's default key
    // (the MD5 text of the secret).
    QString Encode(const QString &data, const QString &key = {}) const;
    QString Decode(const QString &enData, const QString &key = {}) const;

    // Re-reads RPC_Conf (enciphered) and RPC_DefConf (compact JSON) from the settings.
    void LoadOptionSets();
    // Writes RPC_Conf back enciphered.
    void SaveRpcConf();
};
