#include "common/json/jsontree.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

JsonNode parsed(std::string_view text)
{
    JsonNode n;
    EXPECT_TRUE(n.parse(text)) << text;
    return n;
}

} // namespace

TEST(JsonTree, KeepsMemberOrderAndDuplicatesThroughRoundTrip)
{
    const JsonNode n = parsed(R"({"b":1,"a":"x","b":[true,null,2.5],"c":{}})");
    ASSERT_EQ(n.size(), 4);
    EXPECT_EQ(n.keyAt(0), "b");
    EXPECT_EQ(n.keyAt(1), "a");
    EXPECT_EQ(n.keyAt(2), "b");
    // Lookup finds the first member of a name.
    EXPECT_EQ(n.find("b")->toInt(), 1);
    EXPECT_EQ(n.toJson(), R"({"b":1,"a":"x","b":[true,null,2.5],"c":{}})");
}

TEST(JsonTree, IndentedWritingUsesTwoSpaces)
{
    const JsonNode n = parsed(R"({"a":[1,{"b":"c"}],"e":[]})");
    EXPECT_EQ(n.toJson(true), "{\n  \"a\": [\n    1,\n    {\n      \"b\": \"c\"\n    }\n  ],\n  \"e\": []\n}");
}

TEST(JsonTree, EscapesAndKeepsUnicode)
{
    JsonNode n = JsonNode::object();
    n.add("t", std::string("中文\"\\\n\x01"));
    EXPECT_EQ(n.toJson(), "{\"t\":\"中文\\\"\\\\\\n\\u0001\"}");
    EXPECT_EQ(parsed(n.toJson()), n);
    EXPECT_EQ(parsed(R"(["\u4e2d\ud83d\ude00"])").at(0).toString(), QString::fromUtf8("中😀"));
}

TEST(JsonTree, PathsThroughObjectsAndArrays)
{
    const JsonNode n = parsed(R"({"bittorrent":{"info":{"name":"x"}},"files":[{"path":"/a"},{"path":"/b"}]})");
    EXPECT_EQ(n.text("bittorrent/info/name"), "x");
    EXPECT_EQ(n.text("files/1/path"), "/b");
    EXPECT_EQ(n.path("files/2/path"), nullptr);
    EXPECT_EQ(n.path("bittorrent/none/name"), nullptr);
    EXPECT_EQ(n.text("bittorrent/info/missing", "fallback"), "fallback");
}

TEST(JsonTree, NumbersFromStringsAsAria2SendsThem)
{
    const JsonNode n = parsed(R"({"totalLength":"1234567890123","speed":"0","bad":"12x","f":"2.5"})");
    EXPECT_EQ(n.integer("totalLength"), 1234567890123LL);
    EXPECT_EQ(n.integer("speed", -1), 0);
    EXPECT_EQ(n.integer("bad", -1), -1);
    EXPECT_EQ(n.integer("f"), 2);
    EXPECT_DOUBLE_EQ(n.find("f")->toDouble(), 2.5);
}

TEST(JsonTree, InsertRemoveRenameMoveKeepLookupRight)
{
    // More members than the linear-search limit, so the hashed index is exercised.
    JsonNode n = JsonNode::object();
    for (int i = 0; i < 20; ++i)
        n.add("k" + std::to_string(i), i);
    EXPECT_EQ(n.find("k15")->toInt(), 15);

    n.insert(0, "front", "f");
    EXPECT_EQ(n.keyAt(0), "front");
    EXPECT_EQ(n.indexOf("k15"), 16);

    n.rename(16, "renamed");
    EXPECT_EQ(n.find("k15"), nullptr);
    EXPECT_EQ(n.find("renamed")->toInt(), 15);

    n.move(16, 1);
    EXPECT_EQ(n.keyAt(1), "renamed");
    EXPECT_EQ(n.indexOf("k0"), 2);
    n.move(1, 20);
    EXPECT_EQ(n.keyAt(20), "renamed");
    EXPECT_EQ(n.indexOf("renamed"), 20);

    n.removeAt(0);
    EXPECT_EQ(n.indexOf("front"), -1);
    EXPECT_EQ(n.indexOf("k0"), 0);
    EXPECT_TRUE(n.remove("k0"));
    EXPECT_FALSE(n.remove("k0"));
    EXPECT_EQ(n.size(), 19);

    // A duplicate appended later never shadows the first member of its name.
    n.add("k1", 100);
    EXPECT_EQ(n.find("k1")->toInt(), 1);
    n.removeAt(n.indexOf("k1"));
    EXPECT_EQ(n.find("k1")->toInt(), 100);
}

TEST(JsonTree, SetReplacesFirstOrAppends)
{
    JsonNode n;
    n.set("a", 1);
    n.set("a", 2);
    n["b"] = "x";
    EXPECT_EQ(n.toJson(), R"({"a":2,"b":"x"})");
    JsonNode taken = n.take(0);
    EXPECT_EQ(taken.toInt(), 2);
    EXPECT_EQ(n.toJson(), R"({"b":"x"})");
}

TEST(JsonTree, FailedParseLeavesTreeUnchanged)
{
    JsonNode n = parsed(R"({"keep":1})");
    for (std::string_view bad : {"{", "{\"a\":}", "[1,2", "nul", "{\"a\":1} x", ""}) {
        const Result<> parsedBad = n.parse(bad);
        EXPECT_FALSE(parsedBad) << bad;
        EXPECT_EQ(parsedBad.errorCode(), ErrorCode::InvalidData);
        EXPECT_FALSE(parsedBad.error().isEmpty());
        EXPECT_EQ(n.toJson(), R"({"keep":1})");
    }
}

TEST(JsonTree, LoadsUtf8WithAndWithoutBomUtf16AndGbk)
{
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const QByteArray utf8 = QByteArray("{\"t\":\"") + QString::fromUtf8("中文").toUtf8() + "\"}";
    QByteArray utf16 = "\xFF\xFE";
    const QString text = QString::fromUtf8(utf8);
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    const Case cases[] = {
        {"plain.json", utf8},
        {"bom.json", "\xEF\xBB\xBF" + utf8},
        {"utf16.json", utf16},
        {"gbk.json", QByteArray("{\"t\":\"\xD6\xD0\xCE\xC4\"}")},
    };
    for (const Case &c : cases) {
        const QString path = testenv::writeFile(QStringLiteral("json/") + c.name, c.bytes);
        JsonNode n;
        const Result<> loaded = n.loadFile(path);
        ASSERT_TRUE(loaded) << c.name << " " << loaded.error().toStdString();
        EXPECT_EQ(n.text("t"), QString::fromUtf8("中文")) << c.name;
    }
}

TEST(JsonTree, SaveIsAtomicAndFailedSaveKeepsOldFile)
{
    const QString dir = testenv::freshDir("save");
    const QString path = dir + "/store.json";
    JsonNode n = parsed(R"({"a":[1,2]})");
    ASSERT_TRUE(n.saveFile(path, true, true));
    EXPECT_TRUE(readAll(path).startsWith("\xEF\xBB\xBF{\n  \"a\""));

    JsonNode back;
    ASSERT_TRUE(back.loadFile(path));
    EXPECT_EQ(back, n);

    // A failed save (folder not writable) leaves the previous content in place.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner);
    n.set("a", "changed");
    if (::geteuid() != 0) { // root writes anyway; the next test covers that case
        const Result<> saved = n.saveFile(path, false, false);
        EXPECT_FALSE(saved);
        EXPECT_FALSE(saved.error().isEmpty());
        EXPECT_TRUE(readAll(path).contains("[\n"));
    }
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // A failed load of a corrupt file leaves the node and the file as they were.
    testenv::writeFile("json/corrupt.json", "{\"a\":");
    JsonNode kept = parsed(R"({"x":1})");
    const Result<> corrupt = kept.loadFile(testenv::root() + "/json/corrupt.json");
    EXPECT_EQ(corrupt.errorCode(), ErrorCode::InvalidData);
    EXPECT_FALSE(corrupt);
    EXPECT_EQ(kept.toJson(), R"({"x":1})");
    EXPECT_EQ(readAll(testenv::root() + "/json/corrupt.json"), "{\"a\":");
    const Result<> missing = kept.loadFile(dir + "/missing.json");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.errorCode(), ErrorCode::NotFound);
}

TEST(JsonTree, SaveToUnwritablePathFailsWithoutTouchingIt)
{
    // Saving into a path whose parent is a regular file fails for root as well.
    const QString file = testenv::writeFile("json/plainfile", "x");
    JsonNode n = parsed(R"({"a":1})");
    const Result<> saved = n.saveFile(file + "/child.json", false, false);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(saved.error().isEmpty());
    EXPECT_EQ(readAll(file), "x");
}

TEST(JsonTree, SavedFileIsTheUsersAlone)
{
    // The stores hold proxy passwords and headers: mode 0600, also over a file that was
    // readable by others before.
    constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                 | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                 | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QString dir = testenv::freshDir("private");
    const QString fresh = dir + "/fresh.json";
    const QString readable = testenv::writeFile("private/readable.json", "{}");
    ASSERT_TRUE(QFile::setPermissions(readable, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                    | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const JsonNode n = parsed(R"({"proxy":"http://user:secret@127.0.0.1:3128"})");
    for (const QString &path : {fresh, readable}) {
        const Result<> saved = n.saveFile(path, true, false);
        ASSERT_TRUE(saved) << saved.error().toStdString();
        const QFileDevice::Permissions perms = QFileInfo(path).permissions();
        EXPECT_TRUE(perms.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) << path.toStdString();
        EXPECT_EQ((perms & kOthers).toInt(), 0) << path.toStdString();
        JsonNode back;
        ASSERT_TRUE(back.loadFile(path));
        EXPECT_EQ(back, n);
    }
}

TEST(JsonTree, RefusesToSaveThroughASymbolicLink)
{
    // A link planted where a store belongs must not redirect the write: neither to an
    // existing file nor to create a missing one.
    const QString dir = testenv::freshDir("links");
    const QString target = testenv::writeFile("links/target.json", "original");
    const struct {
        const char *name;
        QString pointsTo;
    } cases[] = {
        {"to an existing file", target},
        {"to a missing file", dir + "/missing.json"},
    };
    const JsonNode n = parsed(R"({"a":1})");
    for (const auto &c : cases) {
        const QString link = dir + "/link.json";
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(c.pointsTo, link)) << c.name;
        const Result<> saved = n.saveFile(link, true, false);
        EXPECT_FALSE(saved) << c.name;
        EXPECT_FALSE(saved.error().isEmpty()) << c.name;
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << c.name;
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), QFileInfo(c.pointsTo).absoluteFilePath()) << c.name;
    }
    EXPECT_EQ(readAll(target), "original");
    EXPECT_FALSE(QFileInfo::exists(dir + "/missing.json"));
    EXPECT_EQ(n.toJson(), R"({"a":1})");
}

TEST(JsonTree, TextsOfEveryLengthAroundTheInlineLimits)
{
    // Values keep up to 22 bytes in place and names up to 23; both sides of each limit.
    JsonNode n = JsonNode::object();
    for (std::size_t len : {0u, 1u, 15u, 16u, 21u, 22u, 23u, 24u, 40u, 300u}) {
        const std::string name(len ? len : 1, char('a' + len % 26));
        const std::string value(len, 'v');
        n.add(name, JsonNode(value));
        EXPECT_EQ(n.find(name)->str(), value) << len;
        EXPECT_EQ(n.keyAt(n.size() - 1), name);
    }
    const JsonNode copy = n;
    EXPECT_EQ(copy, n);
    EXPECT_EQ(parsed(n.toJson()), n);

    // Growing the members moves them; names and texts move along.
    JsonNode grown = JsonNode::object();
    for (int i = 0; i < 200; ++i)
        grown.add("member-name-of-some-length-" + std::to_string(i), JsonNode(std::string(std::size_t(i % 40), 'x')));
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(grown.find("member-name-of-some-length-" + std::to_string(i))->str().size(), std::size_t(i % 40));

    // A node assigned a value that lives inside itself.
    JsonNode nested = parsed(R"({"inner":{"deep":"a text longer than twenty-two bytes"}})");
    nested = JsonNode(nested.find("inner")->find("deep")->str());
    EXPECT_EQ(nested.str(), "a text longer than twenty-two bytes");
    JsonNode outer = parsed(R"({"inner":{"deep":[1,2,3]}})");
    outer = std::move(*outer.find("inner"));
    EXPECT_EQ(outer.toJson(), R"({"deep":[1,2,3]})");
}

TEST(JsonTree, LookupOfLargeObjectsFollowsEveryChange)
{
    JsonNode n = JsonNode::object();
    for (int i = 0; i < 100; ++i)
        n.add("k" + std::to_string(i), i);
    EXPECT_EQ(n.indexOf("k70"), 70);
    // Appending keeps the index; growth relocates the members but not their positions.
    for (int i = 100; i < 1000; ++i)
        n.add("k" + std::to_string(i), i);
    EXPECT_EQ(n.indexOf("k999"), 999);
    EXPECT_EQ(n.indexOf("k5"), 5);
    n.add("k5", -1);
    EXPECT_EQ(n.find("k5")->toInt(), 5);
    n.rename(5, "five");
    EXPECT_EQ(n.find("k5")->toInt(), -1);
    EXPECT_EQ(n.indexOf("five"), 5);
    n.insert(0, "first", 0);
    EXPECT_EQ(n.indexOf("k999"), 1000);
    n.removeAt(0);
    n.move(0, 999);
    EXPECT_EQ(n.keyAt(999), "k0");
    EXPECT_EQ(n.indexOf("k0"), 999);
    EXPECT_EQ(n.indexOf("missing"), -1);
    n.clear();
    EXPECT_EQ(n.indexOf("k1"), -1);
    EXPECT_TRUE(n.isObject());
}

TEST(JsonTree, LookupStaysRightWhileMembersLeaveFromTheBack)
{
    // The index is made early and kept while members come and go, so that it is well
    // filled and names share runs of it; some names appear twice.
    JsonNode n = JsonNode::object();
    std::vector<std::string> names;
    std::vector<int> first(1000, -1);
    for (int i = 0; i < 1500; ++i) {
        const int id = i * 7919 % 1000;
        names.push_back("n" + std::to_string(id));
        if (first[std::size_t(id)] < 0)
            first[std::size_t(id)] = i;
        n.add(names.back(), JsonNode(static_cast<long long>(i)));
        if (i == 40) {
            ASSERT_EQ(n.indexOf(names[0]), 0);
        }
    }
    while (n.size() > 0) {
        n.removeAt(n.size() - 1);
        for (int id = 0; id < 1000; ++id) {
            const int expected = first[std::size_t(id)] < n.size() ? first[std::size_t(id)] : -1;
            ASSERT_EQ(n.indexOf("n" + std::to_string(id)), expected) << id << " with " << n.size() << " members";
        }
    }
}

TEST(JsonTree, DigestsFollowTheContent)
{
    const char *text = R"({"a":"1","b":[1,2.5,true,null,{"c":"a text longer than twenty-two bytes"}],"d":{}})";
    const JsonNode n = parsed(text);
    // Built by hand, the same tree has the same digest as the parsed one.
    JsonNode built = JsonNode::object();
    built.add("a", "1");
    JsonNode list = JsonNode::array();
    list.append(1);
    list.append(2.5);
    list.append(true);
    list.append(JsonNode());
    list.append(JsonNode::object()).add("c", "a text longer than twenty-two bytes");
    built.add("b", std::move(list));
    built.add("d", JsonNode::object());
    ASSERT_EQ(built.toJson(), n.toJson());
    EXPECT_EQ(built.digest(), n.digest());
    const JsonNode copy = n;
    EXPECT_EQ(copy.digest(), n.digest());

    // Any difference shows, number representation and order included.
    for (const char *other : {R"({"a":1,"b":[1,2.5,true,null,{"c":"a text longer than twenty-two bytes"}],"d":{}})",
                              R"({"a":"1","b":[1,2.5,true,null,{"c":"a text longer than twenty-two bytez"}],"d":{}})",
                              R"({"a":"1","b":[1.0,2.5,true,null,{"c":"a text longer than twenty-two bytes"}],"d":{}})",
                              R"({"b":[1,2.5,true,null,{"c":"a text longer than twenty-two bytes"}],"a":"1","d":{}})",
                              R"({"a":"1","b":[1,2.5,false,null,{"c":"a text longer than twenty-two bytes"}],"d":{}})",
                              R"({"a":"1","b":[1,2.5,true,null,{"c":"a text longer than twenty-two bytes"}],"d":[]})",
                              R"({"a":"1","b":[1,2.5,true,null,{"c":"a text longer than twenty-two bytes"}]})"})
        EXPECT_NE(parsed(other).digest(), n.digest()) << other;
    EXPECT_EQ(parsed("[0.0]").digest(), parsed("[-0.0]").digest());

    // A change below a parsed container, made through it, is seen.
    JsonNode changed = parsed(text);
    changed.find("b")->at(4).set("c", "another");
    EXPECT_EQ(changed.digest(), parsed(R"({"a":"1","b":[1,2.5,true,null,{"c":"another"}],"d":{}})").digest());
    JsonNode &inner = changed.at(1);
    inner.append(7);
    EXPECT_NE(changed.digest(), n.digest());
    EXPECT_EQ(changed.digest(), parsed(changed.toJson()).digest());
}

TEST(JsonTree, StampsLastUntilAChangeCouldHappen)
{
    JsonNode n = parsed(R"({"a":{"b":1},"c":[1]})");
    EXPECT_EQ(n.stamp(), 0u);
    const auto stamped = [&] {
        n.setStamp(42);
        return n.stamp() == 42;
    };
    ASSERT_TRUE(stamped());

    // Reading through a const tree keeps it, and so do moves and reserve.
    const JsonNode &view = n;
    EXPECT_EQ(view.find("a")->find("b")->toInt(), 1);
    EXPECT_EQ(view.at(1).size(), 1);
    EXPECT_EQ(view.text("a/b"), "1");
    EXPECT_FALSE(view.toJson().empty());
    n.reserve(10);
    JsonNode moved = std::move(n);
    EXPECT_EQ(moved.stamp(), 42u);
    n = std::move(moved);
    EXPECT_EQ(n.stamp(), 42u);
    EXPECT_EQ(JsonNode(n).stamp(), 0u);

    // Every non-const access clears it, whether it changes anything or not.
    const std::vector<std::function<void()>> touches{
        [&] { n.at(0); },
        [&] { n.find("a"); },
        [&] { n.path("a/b"); },
        [&] { n["a"]; },
        [&] { n.add("x", 1); },
        [&] { n.set("x", 2); },
        [&] { n.insert(0, "y", 3); },
        [&] { n.removeAt(0); },
        [&] { n.remove("x"); },
        [&] { n.rename(0, "a"); },
        [&] { n.move(0, 1); },
        [&] { n.take(n.size() - 1); },
        [&] { n.clear(); },
    };
    for (std::size_t i = 0; i < touches.size(); ++i) {
        ASSERT_TRUE(stamped());
        touches[i]();
        EXPECT_EQ(n.stamp(), 0u) << i;
    }
    JsonNode array = JsonNode::array();
    array.setStamp(7);
    array.append(1);
    EXPECT_EQ(array.stamp(), 0u);

    // Scalars have none.
    JsonNode scalar("text");
    scalar.setStamp(9);
    EXPECT_EQ(scalar.stamp(), 0u);
    EXPECT_EQ(scalar.str(), "text");
}

TEST(JsonTree, TreesMoveBetweenThreads)
{
    // Storage freed on another thread than the one that made it is used again there.
    std::vector<JsonNode> trees;
    for (int i = 0; i < 50; ++i)
        trees.push_back(parsed(R"({"path":"/home/user/Downloads/some/rather/long/path.iso","list":[1,2,3]})"));
    std::thread([&trees] {
        trees.clear();
        JsonNode again = JsonNode::fromJson(R"({"path":"/home/user/Downloads/some/rather/long/path.iso"})");
        EXPECT_EQ(again.text("path"), "/home/user/Downloads/some/rather/long/path.iso");
    }).join();
    JsonNode here = parsed(R"({"x":"/home/user/Downloads/some/rather/long/path.iso"})");
    EXPECT_EQ(here.text("x"), "/home/user/Downloads/some/rather/long/path.iso");
}
