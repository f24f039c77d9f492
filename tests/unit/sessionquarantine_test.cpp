// The quarantine of downloads that end the aria2c service: the session file read and
// rewritten entry by entry, and which downloads leave it after which deaths.
#include "aria2/servicewatchdog.h"
#include "aria2/sessionquarantine.h"
#include "common/settings/runtime.h"

#include "support/bencode.h"
#include "support/testenv.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr qint64 kMinute = 60 * 1000;
// noteDeath is told the time of each death, so the tests can set deaths minutes apart without
// waiting.
constexpr qint64 kStart = 1'800'000'000'000;

// A missing file and an empty one both give an empty array; tests that must tell them apart ask
// QFile::exists.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Sorted, so the tests don't depend on the order in which entries are taken; expected lists must
// therefore be in ascending order.
QStringList gidsOf(const QList<SessionEntry> &entries)
{
    QStringList out;
    for (const SessionEntry &e : entries)
        out << e.gid;
    out.sort();
    return out;
}

class Quarantine : public ::testing::Test
{
protected:
    // The session, the quarantine and the suspects are files that outlast a test, so all three go
    // first. Otherwise a test could start with suspects noted by another.
    void SetUp() override
    {
        QFile::remove(rt.SessionPath);
        QFile::remove(q.quarantinePath());
        QFile::remove(q.suspectsPath());
        const QString dir = testenv::freshDir("torrents");
        badTorrent = dir + "/bad.torrent";
        goodTorrent = dir + "/good.torrent";
        // A piece length of 0 makes aria2c 1.36 divide by zero while it loads the torrent.
        ASSERT_TRUE(bencode::writeFile(badTorrent, bencode::singleFileTorrent("a.bin", 5, 0)));
        ASSERT_TRUE(bencode::writeFile(goodTorrent, bencode::singleFileTorrent("b.bin")));
    }

    // Builds an entry as the session file has it: the address with a tab after it, then option
    // lines that begin with a space. Extra options must bring their own leading space and line
    // break.
    QByteArray entry(const QString &uri, const char *gid, const QByteArray &options = {})
    {
        return uri.toUtf8() + "\t\n gid=" + gid + "\n dir=/d\n" + options;
    }

    Runtime rt;
    SessionQuarantine q{rt};
    QString badTorrent, goodTorrent;
};

} // namespace

TEST(SessionEntries, EachEntryIsReadAndRemovedWholeAndTheRestStaysByteForByte)
{
    // The sample mixes the forms the parser must take: a comment, a blank line, two addresses
    // divided by a tab, and entries with and without a tab at the end. That last tab must not
    // yield an empty address.
    const QByteArray text = "# written by hand\n"
                            "http://a/x.bin\thttp://b/x.bin\t\n gid=00000000000000a1\n dir=/d\n pause=true\n"
                            "\n"
                            "http://c/y.torrent\t\n gid=00000000000000a2\n follow-torrent=false\n"
                            "/data/Torrent/z.torrent\n gid=00000000000000a3\n header=A: b=c\n";
    const QList<SessionEntry> entries = ParseSessionEntries(text);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].gid, "00000000000000a1");
    EXPECT_EQ(entries[0].uris, (QStringList{"http://a/x.bin", "http://b/x.bin"}));
    EXPECT_TRUE(entries[0].paused);
    // Without a follow-torrent option an entry counts as following torrents; only the second entry
    // turns it off.
    EXPECT_TRUE(entries[0].followsTorrents);
    EXPECT_FALSE(entries[1].paused);
    EXPECT_FALSE(entries[1].followsTorrents);
    EXPECT_EQ(entries[2].text, "/data/Torrent/z.torrent\n gid=00000000000000a3\n header=A: b=c\n");

    // The blank line belongs to no entry, so it stays whether the entry before it or the one after
    // it is removed.
    EXPECT_EQ(SessionWithout(text, {"00000000000000a2"}),
              "# written by hand\n"
              "http://a/x.bin\thttp://b/x.bin\t\n gid=00000000000000a1\n dir=/d\n pause=true\n"
              "\n"
              "/data/Torrent/z.torrent\n gid=00000000000000a3\n header=A: b=c\n");
    EXPECT_EQ(SessionWithout(text, {"00000000000000a1", "00000000000000a3"}),
              "# written by hand\n\nhttp://c/y.torrent\t\n gid=00000000000000a2\n follow-torrent=false\n");
    EXPECT_EQ(SessionWithout(text, {}), text);
}

TEST_F(Quarantine, WhatEndedTheServiceTwiceInARowLeavesTheSessionAndIsKeptAside)
{
    // Of these six, b4 is the only one never taken. The other five leave in two steps: b1 and b5
    // at the second death, then b2, b3 and b6 at the third.
    const QByteArray session = entry(badTorrent, "00000000000000b1", " pause=true\n")
                               + entry(goodTorrent, "00000000000000b2")
                               + entry("http://h/file.bin", "00000000000000b3")
                               + entry("http://h/paused.bin", "00000000000000b4", " pause=true\n")
                               + entry("http://h/link.torrent", "00000000000000b5")
                               + entry("http://h/safe.torrent", "00000000000000b6", " follow-torrent=false\n");
    writeFile(rt.SessionPath, session);

    // The first death: suspects noted, nothing taken.
    EXPECT_TRUE(q.noteDeath({"00000000000000b3", "ffffffffffffffff"}, kStart).isEmpty());
    // The gid ffffffffffffffff has no entry in this session, and it turns up in none of the later
    // results.
    EXPECT_EQ(readFile(rt.SessionPath), session);

    // The second: every download aria2 worked on both times is suspect (not the paused
    // link); our checks single out the malformed torrent (parsed even when paused) and the
    // torrent link aria2 would follow.
    const QList<SessionEntry> taken = q.noteDeath({}, kStart + kMinute);
    EXPECT_EQ(gidsOf(taken), (QStringList{"00000000000000b1", "00000000000000b5"}));
    const QByteArray left = readFile(rt.SessionPath);
    // What remains must match byte for byte, so taking entries out may not reorder or reformat the
    // others.
    EXPECT_EQ(left, SessionWithout(session, {"00000000000000b1", "00000000000000b5"}));
    const QByteArray aside = readFile(q.quarantinePath());
    // The file begins with a comment line, which the parser passes over when the entries are
    // counted below.
    EXPECT_TRUE(aside.startsWith("# ")) << aside.toStdString();
    EXPECT_TRUE(aside.contains(entry(badTorrent, "00000000000000b1", " pause=true\n")));
    EXPECT_TRUE(aside.contains(entry("http://h/link.torrent", "00000000000000b5")));
    const QString notice = q.noticeText(taken);
    for (const QString &named : {QStringLiteral("00000000000000b1"), badTorrent, QStringLiteral("http://h/link.torrent"),
                                 q.quarantinePath()})
        EXPECT_TRUE(notice.contains(named)) << notice.toStdString();

    // Not the one after all: the next death takes the rest of what was there both times.
    EXPECT_EQ(gidsOf(q.noteDeath({}, kStart + 2 * kMinute)),
              (QStringList{"00000000000000b2", "00000000000000b3", "00000000000000b6"}));
    EXPECT_EQ(ParseSessionEntries(readFile(rt.SessionPath)).size(), 1);  // the paused link
    // Two entries from the second death and three from the third: later ones are added to the file
    // and do not replace the earlier ones.
    EXPECT_EQ(ParseSessionEntries(readFile(q.quarantinePath())).size(), 5);
}

TEST_F(Quarantine, DeathsFarApartAreNotInARow)
{
    const QByteArray session = entry(badTorrent, "00000000000000c1") + entry("magnet:?xt=urn:btih:aa", "00000000000000c2");
    writeFile(rt.SessionPath, session);
    EXPECT_TRUE(q.noteDeath({}, kStart).isEmpty());
    // A gap of exactly WindowMs is already too long, so this death counts as a first one again and
    // nothing is taken.
    EXPECT_TRUE(q.noteDeath({}, kStart + ServiceWatchdog::WindowMs).isEmpty());
    EXPECT_EQ(readFile(rt.SessionPath), session);
    EXPECT_FALSE(QFile::exists(q.quarantinePath()));

    // Nothing singled out: whatever was there both times goes.
    EXPECT_EQ(gidsOf(q.noteDeath({}, kStart + ServiceWatchdog::WindowMs + kMinute)),
              (QStringList{"00000000000000c1"}));
    // Two magnet links, neither with a torrent file that could be checked, so no entry stands out
    // from the other.
    writeFile(rt.SessionPath, entry("magnet:?xt=urn:btih:aa", "00000000000000c2")
                                  + entry("magnet:?xt=urn:btih:bb", "00000000000000c3"));
    // With the watchdog's window of five minutes, the previous death was at minute 6. The one at
    // minute 20 therefore starts a new row, and the one at minute 21 is its second, which takes
    // both links.
    EXPECT_TRUE(q.noteDeath({}, kStart + 20 * kMinute).isEmpty());
    EXPECT_EQ(gidsOf(q.noteDeath({}, kStart + 21 * kMinute)), (QStringList{"00000000000000c2", "00000000000000c3"}));
    EXPECT_TRUE(readFile(rt.SessionPath).isEmpty());
}

TEST_F(Quarantine, WithoutASessionNothingIsTaken)
{
    // The same gid is reported at two deaths in a row, yet with no session file there is no entry
    // to take. Neither the session nor the quarantine file may be created along the way.
    EXPECT_TRUE(q.noteDeath({"00000000000000d1"}, kStart).isEmpty());
    EXPECT_TRUE(q.noteDeath({"00000000000000d1"}, kStart + kMinute).isEmpty());
    EXPECT_FALSE(QFile::exists(rt.SessionPath));
    EXPECT_FALSE(QFile::exists(q.quarantinePath()));
}
