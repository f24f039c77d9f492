#pragma once
// The three add buttons below the download list: "新建" (the "增加下载资源" dialog),
// "粘贴板" (the clipboard) and "种子" (chosen torrent files).

#include "shell/dialogs/dialogbuilder.h"

#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

class DownloadAdder;
class Runtime;

// The "增加下载资源" dialog.
class AddResourceDialog : public DialogBuilder
{
    Q_OBJECT

public:
    static constexpr int DialogWidth = 720;
    static constexpr int LinksHeight = 180;
    enum { ProxyDownload = 3 };

    AddResourceDialog(const QString &downloadDir, const QString &systemProxy, const QString &proxyServer,
                      QWidget *parent = nullptr);

    QPlainTextEdit *linksBox() const { return m_links; }
    PathField *torrentField() const { return m_torrents; }
    PathField *folderField() const { return m_folder; }
    QLineEdit *proxyBox() const { return m_proxy; }

private:
    QPlainTextEdit *m_links;
    PathField *m_torrents;
    PathField *m_folder;
    QLineEdit *m_proxy;
};

// What the dialog gave: the button (1 "确认", 3 "代理下载", 2 "取消") and the inputs.
struct AddResourceAnswer
{
    int result = DialogBuilder::Cancel;
    QString links;
    QStringList torrentFiles;
    QString folder;
    QString proxy;
};

// Shows the dialog modally, preset with the download folder and the setting
// "DownProxyServer".
AddResourceAnswer RunAddResourceDialog(const Runtime &runtime, QWidget *parent = nullptr);

using AddResourceAsk = std::function<AddResourceAnswer()>;

// "新建": needs the service; asks with `ask` (the dialog when empty), keeps the proxy text
// and folder, adds the lines and torrents, then offers to delete the source torrents.
// Each button completes once its add is over; `adder` and `runtime` outlive the task.
QCoro::Task<> addFromDialog(DownloadAdder &adder, Runtime &runtime, QWidget *parent = nullptr, AddResourceAsk ask = {});
// "粘贴板": takes the clipboard text (emptying the clipboard) and adds its lines.
QCoro::Task<> addFromClipboard(DownloadAdder &adder);
// "种子": adds chosen torrent files, then offers to delete them.
QCoro::Task<> addTorrentFiles(DownloadAdder &adder, const Runtime &runtime);
