/*
 * Sets up the state one run of the program works with, in two stages. The RuntimeState constructor
 * makes the folders and settles the RPC secret; the Runtime constructor then builds the data tree,
 * derives the file paths from LogDir and loads the option sets. That order matters, because the
 * stored user options are deciphered with a key made from the secret. Afterwards the methods read
 * settings afresh on each call and keep their results in the shared Data tree.
 */
#include "runtime.h"

#include "common/util/appstate.h"
#include "common/util/atomicsave.h"
#include "common/util/fun.h"
#include "optioncipher.h"
#include "common/settings/settingkeys.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <openssl/rand.h>

#include <stdexcept>

namespace {

// Not owned: setInstance() only stores the pointer, and instance() gives null until it has been
// called.
Runtime *g_instance = nullptr;

QString localDataRoot()
{
    QString root = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (root.isEmpty())
        root = QDir::homePath() + QStringLiteral("/.local/share");
    return root;
}

QString secretKeyText(const QString &secret)
{
    return Md5Hex(secret);
}

} // namespace

// --- RuntimeState ----------------------------------------------------------------------

QString RuntimeState::NewSecret()
{
    // Nine bytes give 18 hex digits, the length the constructor's pattern asks for.
    unsigned char bytes[9];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("Rpc_Secret: no random source");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex().toUpper());
}

RuntimeState::RuntimeState()
{
    BaseDir = localDataRoot() + QStringLiteral("/Zorvik");
    LogDir = BaseDir + QStringLiteral("/Logs");
    QDir().mkpath(BaseDir);
    QDir().mkpath(BaseDir + QStringLiteral("/XsoudE"));
    // The records and the aria2 session hold links, headers and secrets: owner only.
    (void)makePrivateFolder(LogDir);

    // The secret is random once per installation and kept in the user-only settings
    // store, so that a later run still recognises the aria2c it started.
    QString secret = setting::RpcSecret.value();
    // A missing or misshapen secret is replaced. That also changes the default cipher key, so
    // options stored under the old secret can no longer be read.
    static const QRegularExpression shape(QStringLiteral("^[0-9A-F]{18}$"));
    if (!shape.match(secret).hasMatch()) {
        // Even when the store cannot be written this run still gets a usable secret.
        secret = NewSecret();
        setting::RpcSecret.set(secret);
    }
    rpcSecret = secret;

    IsDoneWinClose = setting::ShutdownWhenDone.value();
}

RuntimeState::~RuntimeState() = default;

// --- Runtime -----------------------------------------------------------------------

Runtime::Runtime()
{
    SetAppClosing(false);
    // The members must exist before LoadOptionSets() and AddLog() use them. BadKey is a list, so
    // its object is swapped for an array; RPC_LiveConf is left to liveOptionsNode().
    for (const char *name : {"PData", "Updata", "Action", "BadKey", "AddFile", "RPC_Conf", "RPC_DefConf"})
        Data.add(name, JsonNode::object());
    BadKey() = JsonNode::array();

    RpcListDataPath = LogDir + QStringLiteral("/RpcListData.json");
    HistoryVlistPath = LogDir + QStringLiteral("/HistoryVlistPath.json");
    HistoryUrlPath = LogDir + QStringLiteral("/HistoryUrlPath.json");
    ExecJsonBackPath = LogDir + QStringLiteral("/ExecJsonBackPath.json");
    PendingAddPath = LogDir + QStringLiteral("/PendingAdd.json");
    ConfigPath = LogDir + QStringLiteral("/Conf.json");
    SessionPath = LogDir + QStringLiteral("/Session");
    TrackersPath = LogDir + QStringLiteral("/trackerslist.txt");

    LoadOptionSets();

    AddLog(QStringLiteral("ConfigPath"), ConfigPath);
    AddLog(QStringLiteral("SessionPath"), SessionPath);
    AddLog(QStringLiteral("TrackersPath"), TrackersPath);
    // A missing aria2c must not stop the program from starting: the service
    // start reports it when it needs the file.
    try {
        AddLog(QStringLiteral("ExecExe"), ExecExe());
    } catch (const std::exception &e) {
        AddLog(QStringLiteral("ExecExe"), QString::fromUtf8(e.what()));
    }
}

Runtime::~Runtime()
{
    // Destroying an object that is not the installed one must leave the global alone.
    if (g_instance == this)
        g_instance = nullptr;
}

Runtime *Runtime::instance()
{
    return g_instance;
}

void Runtime::setInstance(Runtime *runtime)
{
    g_instance = runtime;
}

JsonNode &Runtime::liveOptionsNode()
{
    // Filled only while null, so later calls return the same node with its options intact.
    JsonNode &live = Data["RPC_LiveConf"];
    if (live.isNull())
        live = JsonNode::object();
    return live;
}

QString Runtime::ExecExe()
{
    const QString path = BaseDir + QStringLiteral("/aria2c");
    ExtractToolIfMissing(QStringLiteral("aria2c64"), path);
    return path;
}

QString Runtime::InitialDir() const
{
    QString dir = setting::DownloadFolder.value();
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QStringLiteral("/ZorvikC");
    // "/data/" becomes "/data", so that callers can append "/" and a name.
    if (dir.endsWith(QLatin1Char('/')) || dir.endsWith(QLatin1Char('\\')))
        dir.chop(1);
    return dir;
}

QString Runtime::PreparedInitialDir() const
{
    const QString dir = InitialDir();
    // InitialDir() does not tell a default from a chosen folder, so the setting is read again. A
    // failed mkpath() is not reported: the returned folder may still be missing.
    if (setting::DownloadFolder.value().isEmpty() && !QFileInfo::exists(dir))
        QDir().mkpath(dir);
    return dir;
}

void Runtime::AddLog(const QString &key, const QString &val)
{
    Action().set(key.toStdString(), val);
}

QString Runtime::Encode(const QString &data, const QString &key) const
{
    // A key given by the caller is used as it is; only the secret is hashed. Decode() must pick
    // its key the same way or stored text cannot be read back.
    return OptionCipher::encode(data, key.isEmpty() ? secretKeyText(rpcSecret) : key);
}

QString Runtime::Decode(const QString &enData, const QString &key) const
{
    return OptionCipher::decode(enData, key.isEmpty() ? secretKeyText(rpcSecret) : key);
}

void Runtime::LoadOptionSets()
{
    // Each set starts as an empty object and is replaced only by text that parses to an object;
    // "[1]" parses but is ignored. A failed read therefore empties the set in memory instead of
    // keeping the earlier one. The parse also catches text deciphered with another key, which the
    // cipher itself does not notice.
    JsonNode conf = JsonNode::object();
    const QString plain = Decode(setting::Aria2Options.value());
    JsonNode parsed;
    if (!plain.isEmpty() && parsed.parse(plain) && parsed.isObject())
        conf = std::move(parsed);
    userOptions() = std::move(conf);

    JsonNode def = JsonNode::object();
    JsonNode parsedDef;
    const QString defText = setting::Aria2DefaultOptions.value();
    if (!defText.isEmpty() && parsedDef.parse(defText) && parsedDef.isObject())
        def = std::move(parsedDef);
    defaultOptions() = std::move(def);
}

void Runtime::SaveRpcConf()
{
    // Enciphered under the default key, the one LoadOptionSets() uses to read it back.
    setting::Aria2Options.set(Encode(userOptions().toText()));
}
