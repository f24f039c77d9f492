#pragma once
// The "BT下载可选项" dialog: the content files of one BitTorrent download in a check
// list, with links that tick rows by kind, and the routine that opens it for a gid and
// sends the chosen files to aria2.

#include "shell/dialogs/dialogbuilder.h"

#include "downloads/commands/torrentselect.h"

#include <QListWidget>
#include <QPointer>
#include <QSet>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class Aria2Requests;
class DownloadStore;
class QListWidgetItem;
class RuntimeState;

class TorrentSelectDialog : public DialogBuilder
{
    Q_OBJECT

public:
    static constexpr int ListHeight = 420;
    static constexpr int DialogWidth = 600;

    TorrentSelectDialog(const QString &heading, TorrentSelection selection, QWidget *parent = nullptr);

    QLabel *headingLabel() const { return m_heading; }
    QLabel *countLabel() const { return m_count; }
    QListWidget *checkList() const { return m_list; }
    QLabel *linkLabel() const { return m_links; }
    const TorrentSelection &selection() const { return m_selection; }

    // What a click on a link does: ".unall", ".all" or an extension.
    void activateLink(const QString &p);
    // The href of each link in the label, in order ("全否", "全选", then the extensions).
    QStringList linkHrefs() const;

private:
    void fillRows();
    void syncRows();
    void renderLinks();
    void onLinkActivated(const QString &href);
    void onItemChanged(QListWidgetItem *item);
    void onItemDoubleClicked(QListWidgetItem *item);
    QString paramOf(const QString &href) const;

    TorrentSelection m_selection;
    QLabel *m_heading = nullptr;
    QLabel *m_count = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_links = nullptr;
    QString m_hovered;
    QSet<QString> m_clicked;
    bool m_syncing = false;
};

// Opens the file selection of BitTorrent downloads. While its dialog is open,
// FileChoiceList() is the dialog's check list (adds wait for it to close).
class TorrentFileSelector
{
public:
    // `addingDownloads` tells whether an add is running: the torrent was just added and
    // a confirmed selection also starts it.
    TorrentFileSelector(RuntimeState &runtime, DownloadStore &store, std::function<bool()> addingDownloads,
                        QWidget *parent = nullptr);

    ~TorrentFileSelector();

    // Reads the download's files from aria2 and shows the dialog; silent when aria2 does
    // not answer or the download is not BitTorrent. Talks to aria2 off the calling
    // thread; completes once the choice is sent.
    QCoro::Task<> SelectTorrentFiles(QString gid);

    QListWidget *FileChoiceList() const { return m_list; }
    bool isChoosing() const { return !m_list.isNull(); }

private:
    RuntimeState &m_rt;
    DownloadStore &m_store;
    std::function<bool()> m_addingDownloads;
    QPointer<QWidget> m_parent;
    QPointer<QListWidget> m_list;
    std::unique_ptr<Aria2Requests> m_requests;
};
