/*
 * Makes a view's text in two steps: make() picks the source by the link's parameter and renders
 * it, then text() masks the RPC secret in whatever came out. Because the masking sits in that one
 * place, a new view is covered as long as callers get it through text(). No view is cached: a call
 * reads its source again.
 */
#include "logviews.h"

#include "aria2/aria2service.h"
#include "common/util/fileutil.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "downloads/store/downloadstore.h"
#include "downloads/refresh/servicestatustext.h"

#include <QFileInfo>

namespace {

// The lines of a text file, or `missing` when there is none.
QString fileLines(const QString &path, const QString &missing)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return missing;
    return ReadTextFile(path);
}

} // namespace

LogViews::LogViews(Runtime &runtime, DownloadStore &store) : m_runtime(runtime), m_store(store) {}

QString LogViews::text(const QString &param) const
{
    QString view = make(param);
    // The runtime tree and the option views may name the secret (as an option value).
    const QString secret = m_runtime.rpcSecret;
    // An empty search text would match at each position of the view, so the replacement is skipped
    // when no secret is set.
    if (!secret.isEmpty())
        view.replace(secret, ServiceStatusText::MaskSecret(secret));
    return view;
}

QString LogViews::make(const QString &param) const
{
    if (param == u"DataJson")
        return m_runtime.Data.toText(true);
    if (param == u"DData") {
        // Held until the text is complete, so that no thread taking the same lock can change the
        // tree halfway through.
        const auto lock = m_store.lock();
        return m_store.DatalistJson().toText(true);
    }
    if (param == u"DM")
        return fileLines(m_runtime.SessionPath, QStringLiteral("Session 文件不存在！"));
    if (param == u"Conf")
        return fileLines(m_runtime.ConfigPath, QStringLiteral("Conf.json 文件不存在！"));
    if (param == u"BT") {
        // One tracker a line.
        QString trackers = Aria2Service(m_runtime).liveOptions().text("bt-tracker");
        trackers.replace(u',', QStringLiteral("\r\n"));
        return QStringLiteral("更新日期: ") + setting::TrackersUpdated.value() + QStringLiteral("\r\n") + trackers;
    }
    if (param == u"Yudown") {
        // Newest first: the file lists the oldest first.
        JsonNode history = JsonNode::object();
        // The history stays an empty object when the file is absent, fails to load or holds a bare
        // value.
        if (QFileInfo(m_runtime.HistoryVlistPath).isFile()) {
            JsonNode loaded;
            if (loaded.loadFile(m_runtime.HistoryVlistPath) && loaded.isContainer())
                history = std::move(loaded);
        }
        JsonNode reversed = history.isArray() ? JsonNode::array() : JsonNode::object();
        // The children are moved, not copied, as the loaded tree is discarded right after.
        for (int i = history.size() - 1; i >= 0; --i) {
            if (history.isArray())
                reversed.append(std::move(history.at(i)));
            else
                reversed.add(history.keyAt(i), std::move(history.at(i)));
        }
        return reversed.toText(true);
    }
    return {};
}
