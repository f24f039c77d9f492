/*
 * Compares the session at each death of aria2c with the suspects recorded at the previous one, and
 * moves repeated entries into a quarantine file. In noteDeath, ParseSessionEntries yields the
 * entries, singledOut narrows the repeated ones, SessionWithout builds the text that stays, and
 * the remaining suspects are saved as JSON for the next call. What passes between calls lives in
 * files, so one mutex serves all instances. The caller hands the returned list to tellUser, which
 * posts the log line and the notice to the UI thread.
 */
#include "sessionquarantine.h"

#include "servicewatchdog.h"

#include "common/util/atomicsave.h"
#include "common/process/jobpool.h"
#include "common/json/jsontree.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/util/timeutil.h"
#include "downloads/commands/torrentcheck.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace {

// The service dies on the UI thread's start as well as under the refresh loop's worker.
std::mutex g_notingDeath;

QByteArray readAll(const QString &path, bool *ok = nullptr)
{
    QFile f(path);
    const bool opened = f.open(QIODevice::ReadOnly);
    // A missing file counts as read, with no bytes; only one that exists but cannot be opened
    // reports false.
    if (ok)
        *ok = opened || !f.exists();
    return opened ? f.readAll() : QByteArray();
}

// A line that opens an entry: not an option (indented), a comment or blank.
bool opensEntry(const QByteArray &line)
{
    const QByteArray bare = line.trimmed();
    // The indentation test needs the raw line, since trimming removes the very blanks that mark an
    // option.
    return !line.isEmpty() && line[0] != ' ' && line[0] != '\t' && !bare.isEmpty() && !bare.startsWith('#');
}

// The text in lines, each with its line end.
QList<QByteArray> linesOf(const QByteArray &text)
{
    QList<QByteArray> lines;
    qsizetype from = 0;
    while (from < text.size()) {
        // A last line without a line end is kept as it is: "a\nb" gives "a\n" and "b". Joined
        // again, the pieces equal the input, which SessionWithout relies on.
        qsizetype end = text.indexOf('\n', from);
        end = end < 0 ? text.size() : end + 1;
        lines.append(text.mid(from, end - from));
        from = end;
    }
    return lines;
}

QByteArray withoutLineEnd(const QByteArray &line)
{
    QByteArray out = line;
    while (out.endsWith('\n') || out.endsWith('\r'))
        out.chop(1);
    return out;
}

// Among the entries that ended the service twice, those our own checks find able to:
// a local torrent our checker refuses, or a torrent link aria2 follows and parses.
bool singledOut(const SessionEntry &e)
{
    if (e.isLocalFile())
        return !CheckTorrentFile(e.uris.first()).ok();
    // With follow-torrent=false aria2 saves a fetched torrent as a plain file and does not parse
    // it.
    if (!e.followsTorrents)
        return false;
    for (const QString &uri : e.uris)
        if (!uri.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive)
            && uri.indexOf(QLatin1String(".torrent"), 0, Qt::CaseInsensitive) > 0)
            return true;
    return false;
}

// The runtime's log lives on the UI thread.
void logLater(Runtime &runtime, const QString &text)
{
    // Only the pointer is captured, so the runtime must outlive the queued job.
    Runtime *rt = &runtime;
    JobPool::instance().postToUi([rt, text] { rt->AddLog(QStringLiteral("SessionQuarantine"), text); });
}

} // namespace

bool SessionEntry::isLocalFile() const
{
    // The disk is consulted only for an absolute path, and at the time of the call: a torrent
    // deleted since then is no longer local.
    return !uris.isEmpty() && uris.first().startsWith(u'/') && QFileInfo(uris.first()).isFile();
}

QList<SessionEntry> ParseSessionEntries(const QByteArray &text)
{
    QList<SessionEntry> entries;
    for (const QByteArray &line : linesOf(text)) {
        if (opensEntry(line)) {
            SessionEntry e;
            for (const QByteArray &uri : withoutLineEnd(line).split('\t'))
                if (!uri.trimmed().isEmpty())
                    e.uris.append(QString::fromUtf8(uri.trimmed()));
            e.text = line;
            entries.append(e);
            continue;
        }
        // Indented lines belong to the latest entry; before the first one there is nothing to
        // attach them to.
        if (entries.isEmpty() || line.isEmpty() || (line[0] != ' ' && line[0] != '\t'))
            continue;
        SessionEntry &e = entries.last();
        e.text += line;
        const QByteArray option = withoutLineEnd(line).trimmed();
        const qsizetype eq = option.indexOf('=');
        // An option without a name or "=" sets no field, but its line is already in the entry's
        // text and so survives quarantine.
        if (eq <= 0)
            continue;
        // Splits at the first "=", so "out=a=b" gives the value "a=b".
        const QByteArray name = option.left(eq), value = option.mid(eq + 1);
        if (name == "gid")
            e.gid = QString::fromLatin1(value);
        else if (name == "pause")
            e.paused = value == "true";
        else if (name == "follow-torrent")
            e.followsTorrents = value != "false";
    }
    return entries;
}

QByteArray SessionWithout(const QByteArray &text, const QSet<QString> &gids)
{
    // An entry's lines are kept or dropped together; lines outside entries are kept.
    QByteArray out;
    // Holds the entry's lines back, because its gid stands below the URI line and decides whether
    // they are written.
    QByteArray pending;
    bool inEntry = false;
    QString gid;
    // An entry without a gid is looked up as an empty string; noteDeath never passes one, so such
    // entries stay.
    const auto flush = [&] {
        if (!inEntry || !gids.contains(gid))
            out += pending;
        pending.clear();
    };
    for (const QByteArray &line : linesOf(text)) {
        if (opensEntry(line)) {
            // Must come before gid is cleared, as it judges the previous entry by that gid.
            flush();
            inEntry = true;
            gid.clear();
            pending = line;
            continue;
        }
        const bool option = !line.isEmpty() && (line[0] == ' ' || line[0] == '\t');
        if (!inEntry || !option) {
            flush();
            inEntry = false;
            out += line;
            continue;
        }
        pending += line;
        const QByteArray bare = withoutLineEnd(line).trimmed();
        if (bare.startsWith("gid="))
            gid = QString::fromLatin1(bare.mid(4));
    }
    // No further line follows the last entry to trigger its flush.
    flush();
    return out;
}

SessionQuarantine::SessionQuarantine(Runtime &runtime) : m_rt(runtime) {}

QString SessionQuarantine::quarantinePath() const
{
    return m_rt.LogDir + u'/' + QLatin1String(QuarantineFileName);
}

QString SessionQuarantine::suspectsPath() const
{
    return m_rt.LogDir + u'/' + QLatin1String(SuspectsFileName);
}

QList<SessionEntry> SessionQuarantine::noteDeath(const QSet<QString> &seenRunning, qint64 nowMs)
{
    // Covers the whole read, compare and write sequence; two overlapping calls would otherwise
    // overwrite each other's files.
    std::lock_guard lock(g_notingDeath);
    if (nowMs <= 0)
        nowMs = QDateTime::currentMSecsSinceEpoch();

    bool readable = false;
    const QByteArray session = readAll(m_rt.SessionPath, &readable);
    const QList<SessionEntry> entries = ParseSessionEntries(session);
    QSet<QString> suspects;
    for (const QString &gid : seenRunning)
        if (!gid.isEmpty())
            suspects.insert(gid);
    for (const SessionEntry &e : entries)
        if (!e.gid.isEmpty() && (!e.paused || e.isLocalFile()))
            suspects.insert(e.gid);

    // The suspects of the death before, when it was the one just before this.
    QSet<QString> before;
    const JsonNode last = JsonNode::fromJson(readAll(suspectsPath()).toStdString());
    // Deaths 299999 ms apart still count as consecutive, 300000 ms do not. A negative difference,
    // as after the clock was set back, discards the record.
    if (const qint64 at = last.integer("at"); at > 0 && nowMs - at >= 0 && nowMs - at < ServiceWatchdog::WindowMs) {
        if (const JsonNode *gids = last.find("gids"); gids && gids->isArray())
            for (int i = 0; i < gids->size(); ++i)
                before.insert(gids->at(i).toString());
    }

    QList<SessionEntry> twice, chosen;
    for (const SessionEntry &e : entries)
        if (suspects.contains(e.gid) && before.contains(e.gid))
            twice.append(e);
    for (const SessionEntry &e : std::as_const(twice))
        if (singledOut(e))
            chosen.append(e);
    // With none singled out the culprit is unknown, so all repeated entries go. Of three repeated
    // entries with one refused torrent, only that one goes.
    if (chosen.isEmpty())
        chosen = twice;

    QSet<QString> taken;
    if (!chosen.isEmpty() && readable) {
        // The entries are kept aside before they leave the session: nothing is lost.
        QByteArray kept = readAll(quarantinePath());
        // Keeps the new comment line from running on from an unfinished last line.
        if (!kept.isEmpty() && !kept.endsWith('\n'))
            kept += '\n';
        kept += "# " + NowText(QStringLiteral("yyyy-mm-dd hh:nn:ss")).toUtf8()
                + " aria2c ended twice in a row with these downloads in its session\n";
        QSet<QString> gids;
        for (const SessionEntry &e : std::as_const(chosen)) {
            kept += e.text;
            if (!e.text.endsWith('\n'))
                kept += '\n';
            gids.insert(e.gid);
        }
        // The session is rewritten only after the quarantine copy was saved. A failed first save
        // hands its error on, so one check below logs either failure.
        const Result<> aside = saveFileAtomically(quarantinePath(), kept);
        const Result<> out = aside ? saveFileAtomically(m_rt.SessionPath, SessionWithout(session, gids))
                                   : Result<>(fail(aside.error()));
        if (out)
            taken = gids;
        else
            logLater(m_rt, out.error());
    }
    // The returned list must name only entries that really left the session, as the user is told
    // about them.
    if (taken.isEmpty())
        chosen.clear();

    // What stays a suspect meets the next death.
    JsonNode record = JsonNode::object();
    record.add("at", JsonNode(static_cast<long long>(nowMs)));
    JsonNode gids = JsonNode::array();
    // Say a and b are suspects twice and only b is singled out: b is taken and a is recorded, so a
    // third death within the window takes a. After a failed save nothing was taken, so all
    // suspects are recorded again.
    for (const QString &gid : std::as_const(suspects))
        if (!taken.contains(gid))
            gids.append(JsonNode(gid));
    record.add("gids", std::move(gids));
    // A failure here is only logged; the entries already taken are still returned.
    if (const Result<> saved = saveFileAtomically(suspectsPath(), QByteArray::fromStdString(record.toJson()));
        !saved)
        logLater(m_rt, saved.error());
    return chosen;
}

QString SessionQuarantine::noticeText(const QList<SessionEntry> &taken) const
{
    QString text = QStringLiteral("aria2c 连续两次在处理以下下载时退出, 已将其移出会话, 服务继续运行.\r\n"
                                  "其会话条目另存于: ")
                   + quarantinePath();
    for (const SessionEntry &e : taken)
        text += QStringLiteral("\r\n") + e.gid + u' ' + e.uris.join(u' ');
    return text;
}

void SessionQuarantine::tellUser(const QList<SessionEntry> &taken) const
{
    if (taken.isEmpty())
        return;
    const QString text = noticeText(taken);
    logLater(m_rt, text);
    // The text is captured by value, since the notice appears after this call has returned.
    JobPool::instance().postToUi([text] { ShowNotice(text, 2); });
}
