// The torrent check: a table of small torrents, each with one fault, and good ones.
#include "downloads/commands/torrentcheck.h"

#include "support/bencode.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <string>

namespace {

using bencode::num;
using bencode::str;

// The info dictionary's pieces hold one 20-byte SHA-1 hash per piece, so 20 bytes describe exactly
// one piece. The 19-byte case builds its own string because it must not divide by 20.
const std::string kPieces = str(std::string(20, 'x'));

// A single-file torrent whose info dictionary holds `info` (already encoded members).
std::string torrentWithInfo(const std::string &info)
{
    // The closing "ee" ends first the info dictionary and then the outer one. Callers pass keys
    // and values in turn, already in bencode's sorted key order.
    return "d" + str("announce") + str("http://127.0.0.1/announce") + str("info") + "d" + info + "ee";
}

std::string singleFile(const std::string &name, long long length = 5, long long pieceLength = 16384)
{
    // With the defaults, 5 bytes fit in one piece of 16384. The number cases below rely on that 5
    // being encoded as i5e.
    return bencode::singleFileTorrent(name, length, pieceLength);
}

std::string multiFile(const std::string &files)
{
    // `files` is any number of encoded entries put end to end; the list around them is added here.
    // The single hash fits any total from 1 to 16384 bytes.
    return torrentWithInfo(str("files") + "l" + files + "e" + str("name") + str("folder") + str("piece length")
                           + num(16384) + str("pieces") + kPieces);
}

// `pathElements` is a run of encoded strings, one per folder level: "sub" followed by "b" means
// sub/b, and an empty argument gives "le", a path with no elements.
std::string fileEntry(long long length, const std::string &pathElements)
{
    return "d" + str("length") + num(length) + str("path") + "l" + pathElements + "ee";
}

// Changes the first match only. `from` must occur in `s`, since a failed find gives npos and
// replace then throws std::out_of_range.
std::string replaced(std::string s, const std::string &from, const std::string &to)
{
    return s.replace(s.find(from), from.size(), to);
}

// `accepted` is the answer the row expects, from the checker in one test and from the content
// sniffing in another. `data` is a std::string because some rows contain NUL bytes.
struct Case
{
    const char *what;
    std::string data;
    bool accepted;
};

} // namespace

TEST(TorrentCheck, TableOfTorrents)
{
    // Only the first four rows are good. Some faults show only in context: an empty file is
    // accepted beside one of 5 bytes but not alone, and 9223372036854775807 is a valid length
    // until the second file's 1 byte pushes the total past the 64-bit limit. One line end after
    // the torrent is tolerated, while "xyz" is not.
    const Case cases[] = {
        {"single file", singleFile("a.bin"), true},
        {"multi file with an empty file", multiFile(fileEntry(5, str("a")) + fileEntry(0, str("sub") + str("b"))), true},
        {"trailing line end", singleFile("a.bin") + "\n", true},
        {"Chinese name", singleFile("电影.mkv"), true},
        {"not a dictionary", "l" + str("info") + "e", false},
        {"no info", "d" + str("announce") + str("x") + "e", false},
        {"empty info", "d" + str("info") + "dee", false},
        {"info is a list", "d" + str("info") + "lee", false},
        {"name of NUL bytes", singleFile(std::string(4, '\0')), false},
        {"empty name", singleFile(""), false},
        {"name dot dot", singleFile(".."), false},
        {"name dot", singleFile("."), false},
        {"absolute name", singleFile("/etc/passwd"), false},
        {"name with a control character", singleFile("a\x01" "b"), false},
        {"no name", torrentWithInfo(str("length") + num(5) + str("piece length") + num(16384) + str("pieces") + kPieces), false},
        {"path climbing out", multiFile(fileEntry(5, str("..") + str("x"))), false},
        {"empty path element", multiFile(fileEntry(5, str(""))), false},
        {"empty path", multiFile(fileEntry(5, "")), false},
        {"absolute path element", multiFile(fileEntry(5, str("/tmp"))), false},
        {"negative file size", multiFile(fileEntry(-1, str("a"))), false},
        {"all files empty", multiFile(fileEntry(0, str("a"))), false},
        {"zero length", singleFile("a.bin", 0), false},
        {"negative length", singleFile("a.bin", -5), false},
        {"zero piece length", singleFile("a.bin", 5, 0), false},
        {"negative piece length", singleFile("a.bin", 5, -16384), false},
        {"no piece length", torrentWithInfo(str("length") + num(5) + str("name") + str("a") + str("pieces") + kPieces), false},
        {"pieces of 19 bytes", torrentWithInfo(str("length") + num(5) + str("name") + str("a") + str("piece length")
                                               + num(16384) + str("pieces") + str(std::string(19, 'x'))), false},
        {"no files and no length", torrentWithInfo(str("name") + str("a") + str("piece length") + num(16384)
                                                   + str("pieces") + kPieces), false},
        {"length overflows", torrentWithInfo(str("length") + "i99999999999999999999e" + str("name") + str("a")
                                             + str("piece length") + num(16384) + str("pieces") + kPieces), false},
        {"total size overflows", multiFile(fileEntry(9223372036854775807LL, str("a")) + fileEntry(1, str("b"))), false},
        {"leading zero", replaced(singleFile("a"), "i5e", "i05e"), false},
        {"minus zero", replaced(singleFile("a"), "i5e", "i-0e"), false},
        {"string longer than the file", "d" + str("info") + "d4:name999:abcee", false},
        {"cut short", singleFile("a.bin").substr(0, 30), false},
        {"deep nesting", "d" + str("x") + std::string(100, 'l') + std::string(100, 'e') + str("info") + "d" + str("a") + num(1) + "ee", false},
        {"garbage after the torrent", singleFile("a.bin") + "xyz", false},
        {"key that is no string", "di1e" + str("x") + "e", false},
        {"empty input", "", false},
    };
    for (const Case &c : cases) {
        // The size is passed explicitly, as a view measured like a C string would stop at the
        // first NUL in the data.
        const Result<> checked = CheckTorrentData(QByteArrayView(c.data.data(), qsizetype(c.data.size())));
        // The streamed text is evaluated only when the comparison fails.
        EXPECT_EQ(checked.ok(), c.accepted) << c.what << ": " << checked.error().toStdString();
        if (!c.accepted) {
            // A refusal without a reason would leave the user with an empty message.
            EXPECT_FALSE(checked.error().isEmpty()) << c.what;
        }
    }
}

TEST(TorrentCheck, FileMessageNamesTheFileAndTheReason)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.torrent"));
    // Stops the test if the file cannot be written, because the check would then fail for another
    // reason than the bad name.
    ASSERT_TRUE(bencode::writeFile(path, singleFile(std::string(4, '\0'))));

    const Result<> checked = CheckTorrentFile(path);
    ASSERT_FALSE(checked.ok());
    EXPECT_TRUE(checked.error().contains(path)) << checked.error().toStdString();
    // The expected words mean "control characters"; the four NUL bytes of the name count as such.
    EXPECT_TRUE(checked.error().contains(QStringLiteral("控制字符"))) << checked.error().toStdString();

    EXPECT_FALSE(CheckTorrentFile(dir.filePath(QStringLiteral("missing.torrent"))).ok());
}

// The question here is whether an info dictionary is reached, not whether the torrent is valid.
// "info cut short" counts because its dictionary has opened, while in "broken before info" a
// string claims 999 bytes and hides the key. The letter starts with "d" like a dictionary, but no
// key follows.
TEST(TorrentCheck, WhatCountsAsATorrentFetchedFromALink)
{
    // Malformed torrents count (the checker then refuses them); ordinary files do not.
    const Case cases[] = {
        {"torrent", singleFile("a.bin"), true},
        {"name of NUL bytes", singleFile(std::string(4, '\0')), true},
        {"zero piece length", singleFile("a.bin", 5, 0), true},
        {"info first", "d" + str("info") + "d" + str("name") + str("a") + "ee", true},
        {"info cut short", "d" + str("info") + "d" + str("name"), true},
        {"info not a dictionary", "d" + str("info") + num(1) + "e", false},
        {"dictionary without info", "d" + str("announce") + str("x") + "e", false},
        {"a letter", "dear sir,\nplease find the files attached.\n", false},
        {"a page", "<!DOCTYPE html><html><body>d4:info</body></html>", false},
        {"JSON", R"({"info":{"name":"a"}})", false},
        {"a list", "l" + str("info") + "e", false},
        {"broken before info", "d" + str("announce") + "999:x" + str("info") + "de", false},
        {"empty", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LooksLikeTorrentData(QByteArrayView(c.data.data(), qsizetype(c.data.size()))), c.accepted) << c.what;

    QTemporaryDir dir;
    // Uses EXPECT rather than ASSERT because a lambda that returns a value cannot contain a fatal
    // assertion.
    const auto file = [&](const char *name, const std::string &data) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(bencode::writeFile(path, data));
        return path;
    };
    EXPECT_TRUE(LooksLikeTorrentFile(file("page.TORRENT", "<html>not found</html>")));  // meant as one
    // Without a telling suffix the contents decide.
    EXPECT_TRUE(LooksLikeTorrentFile(file("download", singleFile("a.bin"))));
    EXPECT_FALSE(LooksLikeTorrentFile(file("notes.txt", "dear sir")));
    // A thousand "d" bytes open like a dictionary but never give a key, so the first byte alone is
    // not enough.
    EXPECT_FALSE(LooksLikeTorrentFile(file("video.mkv", std::string(1000, 'd'))));
    // The suffix counts only for a file that exists.
    EXPECT_FALSE(LooksLikeTorrentFile(dir.filePath(QStringLiteral("missing.torrent"))));
    EXPECT_FALSE(LooksLikeTorrentFile(dir.path()));
}
