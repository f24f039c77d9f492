#include "aria2globaloptions.h"

#include "aria2client.h"
#include "trackerlist.h"

#include "common/runtime.h"
#include "common/settingkeys.h"

#include <QList>

#include <algorithm>
#include <numeric>

bool Aria2GlobalOptions::OptimizeConcurrent(const JsonNode &overrides)
{
    const JsonNode *choice = overrides.isObject() ? overrides.find(OptimizeConcurrentOption) : nullptr;
    return !choice || choice->toString().trimmed().toLower() != u"false";
}

Aria2GlobalOptions::Aria2GlobalOptions(Runtime &runtime) : m_rt(runtime)
{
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
    const bool changed = z.results().text("aria2.changeGlobalOption") == u"OK";

    z.getGlobalOption();
    z.ExecList();
    KeepRpcFailure(z);
    const JsonNode &live = z.results();
    for (int i = 0; i < wanted.size(); ++i) {
        const std::string_view name = wanted.keyAt(i);
        const JsonNode *value = live.isObject() ? live.find(name) : nullptr;
        const QString got = value ? value->toString() : QStringLiteral("**#");
        if (got != wanted.at(i).toString()) {
            setting::OptionMismatch.set(wanted.nameAt(i) + u'=' + got);
            return false;
        }
    }
    return changed;
}

JsonNode &Aria2GlobalOptions::LiveRPC_Conf()
{
    JsonNode &conf = m_rt.RPC_LiveConf();
    conf = JsonNode::object();
    Aria2Client z(m_rt);
    z.getGlobalOption();
    const bool answered = z.ExecList();
    KeepRpcFailure(z);
    if (!answered || !z.results().isObject())
        return conf;
    JsonNode &live = z.results();
    if (!live.contains("bt-tracker"))
        live.add("bt-tracker", "");
    QList<int> order(live.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return live.keyAt(a) < live.keyAt(b); });
    conf.reserve(live.size());
    for (const int i : order)
        conf.add(live.keyAt(i), std::move(live.at(i)));
    return conf;
}

bool Aria2GlobalOptions::keepDefaults(bool indented)
{
    setting::Aria2DefaultOptions.set(QString());
    Aria2Client z(m_rt);
    z.getGlobalOption();
    const bool answered = z.ExecList();
    KeepRpcFailure(z);
    if (!answered || !z.results().isObject())
        return false;
    JsonNode &def = z.results();
    def.set("bt-tracker", "");
    // The start follows the user's choice here: aria2 reports the choice, not the default.
    if (def.contains(OptimizeConcurrentOption))
        def.set(OptimizeConcurrentOption, OptimizeConcurrentDefault);
    setting::Aria2DefaultOptions.set(def.toText(indented));
    def.saveFile(m_rt.ConfigPath, true, true);
    return true;
}

void Aria2GlobalOptions::pushUserOptions()
{
    const QString trackers = TrackerList(m_rt).fetch();
    const bool added = trackers.size() > 500;
    if (added) {
        m_rt.RPC_Conf().set("bt-tracker", JsonNode(trackers));
        m_rt.AddLog(QStringLiteral("Addtrackerslist"), QString::number(trackers.size()));
    }
    if (UpdateGlobalConf(m_rt.RPC_Conf()) && added)
        m_rt.SaveRpcConf();
}
