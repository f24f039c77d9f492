/*
 * Reads and changes aria2's global options over RPC and keeps copies of them. Changing options,
 * reading them and keeping the defaults each exist twice, as a blocking member with its own
 * Aria2Client and as a coroutine that sends through Aria2Requests; both forms share the private
 * helpers. A change is proven by reading the options back and comparing them as text, and a
 * difference is left in setting::OptionMismatch.
 */
#include "aria2globaloptions.h"

#include "aria2client.h"
#include "aria2requests.h"
#include "trackerlist.h"

#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"

#include <QList>

#include <algorithm>
#include <numeric>

bool Aria2GlobalOptions::OptimizeConcurrent(const JsonNode &overrides)
{
    // Only "false" turns it off, in any case and with spaces around it: " FALSE " does, while
    // "no", a missing option or overrides that are not an object leave it on.
    const JsonNode *choice = overrides.isObject() ? overrides.find(OptimizeConcurrentOption) : nullptr;
    return !choice || choice->toString().trimmed().toLower() != u"false";
}

Aria2GlobalOptions::Aria2GlobalOptions(Runtime &runtime) : m_rt(runtime)
{
}

// Compares text in the order of `wanted` and stops at the first difference. "**#" marks an option
// that `live` lacks, which keeps it apart from an empty value: wanted split=5 against an answer
// without split gives "split=**#".
QString Aria2GlobalOptions::firstMismatch(const JsonNode &wanted, const JsonNode &live)
{
    for (int i = 0; i < wanted.size(); ++i) {
        const std::string_view name = wanted.keyAt(i);
        const JsonNode *value = live.isObject() ? live.find(name) : nullptr;
        const QString got = value ? value->toString() : QStringLiteral("**#");
        if (got != wanted.at(i).toString())
            return wanted.nameAt(i) + u'=' + got;
    }
    return {};
}

JsonNode Aria2GlobalOptions::sortedOptions(JsonNode live)
{
    // Added before sorting, so that it lands in its place by name.
    if (!live.contains("bt-tracker"))
        live.add("bt-tracker", "");
    // Sorts indexes and then moves each value once: for the names b, a the order 0, 1 becomes 1,
    // 0.
    QList<int> order(live.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return live.keyAt(a) < live.keyAt(b); });
    JsonNode conf = JsonNode::object();
    conf.reserve(live.size());
    for (const int i : order)
        conf.add(live.keyAt(i), std::move(live.at(i)));
    return conf;
}

void Aria2GlobalOptions::storeDefaults(JsonNode def, bool indented, const QString &configPath)
{
    // Blanked even when aria2 reported trackers, so that those in force now do not become a
    // default.
    def.set("bt-tracker", "");
    // The start follows the user's choice here: aria2 reports the choice, not the default.
    if (def.contains(OptimizeConcurrentOption))
        def.set(OptimizeConcurrentOption, OptimizeConcurrentDefault);
    setting::Aria2DefaultOptions.set(def.toText(indented));
    // The file is a copy for the user to read; the setting above is what the program uses.
    if (const Result<> saved = def.saveFile(configPath, true, true); !saved)
        qWarning("%s", qUtf8Printable(saved.error()));
}

bool Aria2GlobalOptions::UpdateGlobalConf(const JsonNode &Tq)
{
    if (Tq.isEmpty())
        return false;
    const JsonNode wanted = Tq;  // Tq may live in a tree that the calls below touch
    setting::OptionMismatch.set(QString());
    Aria2Client z(m_rt);
    z.changeGlobalOption(wanted);
    z.Exec();
    KeepRpcFailure(z);
    // Read before the next request, because ExecList() turns results() into the option list
    // itself.
    const bool changed = z.results().text("aria2.changeGlobalOption") == u"OK";

    z.getGlobalOption();
    z.ExecList();
    KeepRpcFailure(z);
    // The read-back outranks the "OK": a differing value gives false even when aria2 accepted the
    // change. Matching values without an "OK" give false as well.
    if (const QString mismatch = firstMismatch(wanted, z.results()); !mismatch.isEmpty()) {
        setting::OptionMismatch.set(mismatch);
        return false;
    }
    return changed;
}

QCoro::Task<bool> Aria2GlobalOptions::updateGlobalConf(Aria2Requests &requests, JsonNode wanted)
{
    if (wanted.isEmpty())
        co_return false;
    setting::OptionMismatch.set(QString());
    // This client only builds calls. exec() takes its queue away, so it is empty again for the
    // read-back.
    Aria2Client z(requests.runtime());
    z.changeGlobalOption(wanted);
    const Aria2Reply changed = co_await requests.exec(z);
    KeepRpcFailure(changed);

    z.getGlobalOption();
    const Aria2Reply live = co_await requests.execList(z);
    KeepRpcFailure(live);
    if (const QString mismatch = firstMismatch(wanted, live.results); !mismatch.isEmpty()) {
        setting::OptionMismatch.set(mismatch);
        co_return false;
    }
    co_return changed.results.text("aria2.changeGlobalOption") == u"OK";
}

JsonNode &Aria2GlobalOptions::liveOptions()
{
    JsonNode &conf = m_rt.liveOptionsNode();
    // Emptied before the request, so that a failed read leaves no stale options. Each call
    // rewrites the same node, so references from earlier calls see the new content.
    conf = JsonNode::object();
    Aria2Client z(m_rt);
    z.getGlobalOption();
    const bool answered = z.ExecList();
    KeepRpcFailure(z);
    if (answered && z.results().isObject())
        conf = sortedOptions(std::move(z.results()));
    return conf;
}

QCoro::Task<JsonNode> Aria2GlobalOptions::liveConf(Aria2Requests &requests, Runtime &runtime)
{
    Aria2Client z(requests.runtime());
    z.getGlobalOption();
    Aria2Reply reply = co_await requests.execList(z);
    KeepRpcFailure(reply);
    JsonNode conf = reply.ok && reply.results.isObject() ? sortedOptions(std::move(reply.results)) : JsonNode::object();
    // Replaced only after the reply, unlike in liveOptions(); a failed read stores an empty
    // object. The caller gets its own copy.
    runtime.liveOptionsNode() = conf;
    co_return conf;
}

bool Aria2GlobalOptions::keepDefaults(bool indented)
{
    // Cleared first, so that defaults kept earlier do not pass for this service's when the read
    // fails.
    setting::Aria2DefaultOptions.set(QString());
    Aria2Client z(m_rt);
    z.getGlobalOption();
    const bool answered = z.ExecList();
    KeepRpcFailure(z);
    if (!answered || !z.results().isObject())
        return false;
    storeDefaults(std::move(z.results()), indented, m_rt.ConfigPath);
    return true;
}

QCoro::Task<bool> Aria2GlobalOptions::keepDefaults(Aria2Requests &requests, Runtime &runtime, bool indented)
{
    setting::Aria2DefaultOptions.set(QString());
    Aria2Client z(requests.runtime());
    z.getGlobalOption();
    Aria2Reply reply = co_await requests.execList(z);
    KeepRpcFailure(reply);
    if (!reply.ok || !reply.results.isObject())
        co_return false;
    // `runtime` is used after the wait, so it must outlive the task.
    storeDefaults(std::move(reply.results), indented, runtime.ConfigPath);
    co_return true;
}

void Aria2GlobalOptions::pushUserOptions()
{
    const QString trackers = TrackerList(m_rt).fetch();
    // A text of 500 characters or fewer does not count as a tracker list, and the user's own
    // bt-tracker value then stays.
    const bool added = trackers.size() > 500;
    if (added) {
        m_rt.userOptions().set("bt-tracker", JsonNode(trackers));
        m_rt.AddLog(QStringLiteral("Addtrackerslist"), QString::number(trackers.size()));
    }
    // Saved only when a list was added and the service took every option; otherwise the new list
    // stays in memory, unsaved here.
    if (UpdateGlobalConf(m_rt.userOptions()) && added)
        m_rt.SaveRpcConf();
}
