#pragma once
// The content files of one BitTorrent download as rows of a check list: row texts,
// which rows can change, which start ticked, the extension links that tick rows by
// kind, and the "select-file" text aria2 takes. No widget; the dialog shows it.

#include "common/json/jsontree.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

class Aria2Requests;

struct TorrentFileRow
{
    QString text;     // extension + "(" + size + ") " + file name without extension
    QString ext;      // lower-case extension with its dot; empty when the file has none
    bool enabled = true;
    bool checked = false;
};

class TorrentSelection
{
public:
    // Files bigger than this start ticked when a torrent was just added.
    static constexpr qint64 PreTickBytes = 524288000;

    // Rows from aria2's "files" array. `newTorrent`: the torrent was just added (paused),
    // so only large files start ticked.
    static TorrentSelection fromFiles(const JsonNode &files, bool newTorrent);

    const QList<TorrentFileRow> &rows() const { return m_rows; }
    // Extensions in the order they were first seen (each one link).
    const QStringList &extensions() const { return m_extensions; }

    // "指定需要下载的文件, 共有 N 文件"
    QString countText() const;
    // "<link p=.unall>全否</link> <link p=.all>全选</link>" and one link per extension.
    QString linksText() const { return m_links; }

    // A link's parameter: ".unall", ".all" or an extension. Only enabled rows change.
    void applyLink(const QString &p);
    // Flips an enabled row; false (nothing changes) for a disabled row or a bad index.
    bool toggle(int row);
    // Sets an enabled row's mark, as the check box of a list does; false when refused.
    bool setChecked(int row, bool checked);

    // 1-based positions of every ticked row, disabled ones included, joined by ",".
    QString selectFile() const;

private:
    QList<TorrentFileRow> m_rows;
    QStringList m_extensions;
    QString m_links;
};

// The heading of the dialog: the torrent's name, else the live title, else the last path
// element of the recorded source, else the source; cut into lines of 80 characters.
QString TorrentHeading(const QString &name, const QString &liveTitle, const QString &recordUri);

// aria2.tellStatus of the download through `requests`; nothing when the call fails or
// the download is not BitTorrent. `requests` outlives the task (a reply never comes once
// it is gone).
QCoro::Task<std::optional<JsonNode>> LoadTorrentStatus(Aria2Requests &requests, QString gid);

// Sends a confirmed selection in one batch: aria2.unpause first when `newTorrent`, then
// aria2.changeOption {"select-file": sel, "bt-remove-unselected-file": "true"}, and reads
// the option back. Shows "选择操作已经失败101," when aria2 refuses the batch and
// "选择操作已经失败100:" when the read-back shows the option off. Returns true when the
// change took; an empty `sel` sends nothing and returns false.
QCoro::Task<bool> SendTorrentSelection(Aria2Requests &requests, QString gid, QString sel, bool newTorrent);
