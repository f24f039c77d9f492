#pragma once
// SessionQuarantine: one bad download must not keep the service down. aria2c loads its
// session again at every start, so a download that makes it die (a malformed torrent it
// parses) would end every restart, until the watchdog gives up and every download stops.
//
// Each death of the service is noted with its suspects: the downloads it was seen
// running, and those its session makes it take up at a start (every entry not paused,
// and every local torrent, which it reads even when paused). A download that is a suspect
// of two deaths in a row (the second within the watchdog's window of the first) is taken
// out of the session file before the next start; its entry is appended to the quarantine
// file beside the session (itself a valid aria2 input file), and the user is told which
// it was. Where our own checks single some out (a local torrent our checker refuses, a
// torrent link aria2 would follow and parse), only those go; the others stay suspects, so
// that a further death takes them out too.
//
// Works on files only, with no aria2c of ours running. Any thread.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class Runtime;

// One download of aria2's session file: its line of URIs (tab-separated) and the
// option lines below it (" name=value").
struct SessionEntry
{
    QString gid;
    QStringList uris;
    bool paused = false;
    bool followsTorrents = true;  // no "follow-torrent=false"
    QByteArray text;              // its lines as they stand in the file

    // The download is a torrent file on this machine, which aria2c parses at load.
    bool isLocalFile() const;
};

// The entries of a session file's text, in order. Comments and blank lines are no entries.
QList<SessionEntry> ParseSessionEntries(const QByteArray &text);
// The session text without the entries of `gids`; everything else kept byte for byte.
QByteArray SessionWithout(const QByteArray &text, const QSet<QString> &gids);

class SessionQuarantine
{
public:
    // Data files in the runtime's LogDir: the suspects of the last death, and the entries
    // taken out.
    static constexpr const char *SuspectsFileName = "CrashSuspects.json";
    static constexpr const char *QuarantineFileName = "QuarantinedSession";

    explicit SessionQuarantine(Runtime &runtime);

    // Notes a death of the service at `nowMs` (milliseconds since the epoch; 0: now);
    // `seenRunning` are the downloads it was last seen running. Returns the entries taken
    // out of the session file (empty when none, or when that failed: then nothing changed).
    QList<SessionEntry> noteDeath(const QSet<QString> &seenRunning, qint64 nowMs = 0);

    QString quarantinePath() const;
    QString suspectsPath() const;

    // What the user is told about `taken` (naming each download and where its entry went).
    QString noticeText(const QList<SessionEntry> &taken) const;
    // Shows noticeText as an error notice on the UI thread, later (the caller never waits
    // for the user). Nothing for an empty list.
    void tellUser(const QList<SessionEntry> &taken) const;

private:
    Runtime &m_rt;
};
