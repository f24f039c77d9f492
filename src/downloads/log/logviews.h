#pragma once
// The six data views of the log tab, chosen by the links of `jvlnklbl2`: the runtime
// object's tree, the download list's live items, aria2's session file, the option file,
// the live tracker list and the video download history. The RPC secret never shows in
// the clear in any of them.

#include <QString>

class DownloadStore;
class Runtime;

class LogViews
{
public:
    LogViews(Runtime &runtime, DownloadStore &store);

    // Shown while a view is made.
    static QString loading() { return QStringLiteral("数据加载中..."); }

    // The view of a link: "DataJson", "DData", "DM", "Conf", "BT" or "Yudown"; empty
    // text for anything else. "BT" asks the service for its live options.
    QString text(const QString &param) const;

private:
    QString make(const QString &param) const;

    Runtime &m_runtime;
    DownloadStore &m_store;
};
