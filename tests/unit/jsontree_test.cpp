#include "common/jsontree.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>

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
    bool ok = false;
    JsonNode n = JsonNode::fromJson(text, &ok);
    EXPECT_TRUE(ok) << text;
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
        QString error;
        EXPECT_FALSE(n.parse(bad, &error)) << bad;
        EXPECT_FALSE(error.isEmpty());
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
        QString error;
        ASSERT_TRUE(n.loadFile(path, &error)) << c.name << " " << error.toStdString();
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
    QString error;
    if (::geteuid() != 0) { // root writes anyway; the next test covers that case
        EXPECT_FALSE(n.saveFile(path, false, false, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(readAll(path).contains("[\n"));
    }
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // A failed load of a corrupt file leaves the node and the file as they were.
    testenv::writeFile("json/corrupt.json", "{\"a\":");
    JsonNode kept = parsed(R"({"x":1})");
    EXPECT_FALSE(kept.loadFile(testenv::root() + "/json/corrupt.json", &error));
    EXPECT_EQ(kept.toJson(), R"({"x":1})");
    EXPECT_EQ(readAll(testenv::root() + "/json/corrupt.json"), "{\"a\":");
    EXPECT_FALSE(kept.loadFile(dir + "/missing.json"));
}

TEST(JsonTree, SaveToUnwritablePathFailsWithoutTouchingIt)
{
    // Saving into a path whose parent is a regular file fails for root as well.
    const QString file = testenv::writeFile("json/plainfile", "x");
    JsonNode n = parsed(R"({"a":1})");
    QString error;
    EXPECT_FALSE(n.saveFile(file + "/child.json", false, false, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readAll(file), "x");
}
