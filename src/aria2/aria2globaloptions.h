#pragma once
// Aria2GlobalOptions: the service's global options. After a start it keeps aria2's own
// defaults and pushes the user's options (with the public tracker list) into it; the
// option editor reads the live options and changes them, each change read back. The
// editor's requests run off its thread (the static coroutines below); the service start
// uses the member functions on its own thread.

#include "common/json/jsontree.h"

#include <QCoro/QCoroTask>

class Aria2Requests;
class Runtime;

class Aria2GlobalOptions
{
public:
    // Lets aria2 run more downloads than max-concurrent-downloads when the bandwidth
    // allows. The service starts with it on unless the user's options turn it off; its
    // default is that start value, whatever the start used.
    static constexpr const char *OptimizeConcurrentOption = "optimize-concurrent-downloads";
    static constexpr const char *OptimizeConcurrentDefault = "true";
    // Whether the service starts with the optimisation on: unless `overrides` (the user's
    // options, RPC_Conf) hold "false".
    static bool OptimizeConcurrent(const JsonNode &overrides);

    explicit Aria2GlobalOptions(Runtime &runtime);

    // Changes aria2's global options and reads them back; false (setting ErrConf holds
    // the first option that did not come back as sent) when any was not taken.
    bool UpdateGlobalConf(const JsonNode &Tq);
    // aria2's global options sorted by name, always with "bt-tracker"; an empty object
    // when aria2 does not answer. Lives in the runtime object's Data.
    JsonNode &liveOptions();

    // Keeps aria2's options as its defaults: setting RPC_DefConf (JSON text, compact or
    // indented) and the file ConfigPath. False when aria2 did not answer (the setting is
    // then empty).
    bool keepDefaults(bool indented = false);
    // Pushes the user's options, with the tracker list when one could be fetched.
    void pushUserOptions();

    // The same requests through `requests`, which outlives the task, for the window.
    // UpdateGlobalConf:
    static QCoro::Task<bool> updateGlobalConf(Aria2Requests &requests, JsonNode wanted);
    // liveOptions: the options, also kept in `runtime`'s RPC_LiveConf.
    static QCoro::Task<JsonNode> liveConf(Aria2Requests &requests, Runtime &runtime);
    // keepDefaults:
    static QCoro::Task<bool> keepDefaults(Aria2Requests &requests, Runtime &runtime, bool indented);

private:
    // The first option of `wanted` that `live` does not hold as sent ("name=value").
    static QString firstMismatch(const JsonNode &wanted, const JsonNode &live);
    // The answer of getGlobalOption sorted by name, with "bt-tracker".
    static JsonNode sortedOptions(JsonNode live);
    // Keeps the answer of getGlobalOption as the defaults (setting and file).
    static void storeDefaults(JsonNode def, bool indented, const QString &configPath);

    Runtime &m_rt;
};
