// The platform facilities: mount roots, disk space, the legacy code page and private files.
#include "platform/diskspace.h"
#include "platform/legacycodepage.h"
#include "platform/mountroot.h"
#include "platform/privatefile.h"

#include "support/testenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

// Mode 0600, the value that modeOf results are compared with below.
QFileDevice::Permissions ownerOnly()
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

// Permission bits without the duplicated "user" flags Qt adds for the current user.
QFileDevice::Permissions modeOf(const QString &path)
{
    return QFileInfo(path).permissions()
           & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

TEST(MountRoot, TempFolderRootAndMissingPaths)
{
    const QString dir = testenv::freshDir(QStringLiteral("mount"));
    const QString root = platform::mountRootOf(dir);
    ASSERT_FALSE(root.isEmpty());
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    // The slash added to the root matters: without it "/mnt/a" would pass as the root of
    // "/mnt/ab". The canonical path is used because the temporary folder may be reached through a
    // symbolic link.
    EXPECT_TRUE(root == u"/" || canonical == root || canonical.startsWith(root + u'/')) << root.toStdString();
    EXPECT_EQ(root, QStorageInfo(dir).rootPath());

    EXPECT_EQ(platform::mountRootOf(QStringLiteral("/")), QStringLiteral("/"));
    // A path still to be made belongs to the file system of its nearest existing folder.
    EXPECT_EQ(platform::mountRootOf(dir + u"/not/yet/made.bin"), root);
}

TEST(MountRoot, TestsCanRedirectIt)
{
    const QString fake = testenv::freshDir(QStringLiteral("fakeroot"));
    // The override is global to the process and would leak into later tests. The empty string
    // below ends it, and since the check in between is an EXPECT, that reset runs even when the
    // check fails.
    platform::overrideMountRootForTests(fake);
    EXPECT_EQ(platform::mountRootOf(QStringLiteral("/")), fake);
    platform::overrideMountRootForTests(QString());
    EXPECT_EQ(platform::mountRootOf(QStringLiteral("/")), QStringLiteral("/"));
}

TEST(DiskSpace, TempFolderHasRoomAndMissingPathFails)
{
    const QString dir = testenv::freshDir(QStringLiteral("space"));
    EXPECT_GT(platform::availableDiskBytes(dir), 0);
    // Unlike mountRootOf, this does not climb to the nearest existing folder. The -1 keeps a
    // failed query apart from a full disk with 0 bytes left.
    EXPECT_EQ(platform::availableDiskBytes(dir + u"/missing"), -1);
}

TEST(LegacyCodePage, ChineseTextRoundTrips)
{
    // A Chinese character takes two bytes in GBK, so the four in the first row give eight, while
    // ASCII stays at one byte. Each row is checked in both directions.
    const struct { QString text; QByteArray gbk; } cases[] = {
        {QStringLiteral("中文测试"), QByteArray("\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4")},
        {QStringLiteral("下载完成: file.mp4"), QByteArray("\xcf\xc2\xd4\xd8\xcd\xea\xb3\xc9: file.mp4")},
        {QStringLiteral("ascii only"), QByteArray("ascii only")},
        {QString(), QByteArray()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(platform::encodeLegacyCodePage(c.text), c.gbk) << c.text.toStdString();
        EXPECT_EQ(platform::decodeLegacyCodePage(c.gbk), c.text) << c.text.toStdString();
    }
}

// The emoji is two UTF-16 units in a QString but must come out as a single "?", and the text after
// it must still be converted.
TEST(LegacyCodePage, WhatDoesNotFitIsReplaced)
{
    // No emoji in GBK; a lone lead byte at the end; a byte no GBK sequence starts with.
    EXPECT_EQ(platform::encodeLegacyCodePage(QStringLiteral("中😀文")), QByteArray("\xd6\xd0?\xce\xc4"));
    // D6 D0 is a complete character. CE starts a second one that never ends, so it becomes one
    // U+FFFD instead of being dropped.
    EXPECT_EQ(platform::decodeLegacyCodePage(QByteArray("\xd6\xd0\xce")), QStringLiteral("中\uFFFD"));
    // The literal is split because "b" is a hex digit: written together, "\xffb" would be read as
    // one escape.
    EXPECT_EQ(platform::decodeLegacyCodePage(QByteArray("a\xff" "b")), QStringLiteral("a\uFFFDb"));
}

TEST(PrivateFile, CreatedOrTightenedWithoutTouchingContent)
{
    const QString dir = testenv::freshDir(QStringLiteral("private"));
    const QString fresh = dir + u"/fresh.ini";
    ASSERT_TRUE(platform::createPrivateFile(fresh).ok());
    EXPECT_EQ(modeOf(fresh), ownerOnly());
    EXPECT_EQ(QFileInfo(fresh).size(), 0);

    const QString existing = testenv::writeFile(QStringLiteral("private/existing.ini"), "[General]\na=1\n");
    // The file is opened up to 0644 first, so that createPrivateFile has something to tighten to
    // 0600.
    ASSERT_TRUE(QFile::setPermissions(existing, ownerOnly() | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    ASSERT_TRUE(platform::createPrivateFile(existing).ok());
    EXPECT_EQ(modeOf(existing), ownerOnly());
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[General]\na=1\n"));

    // The same result is expected from withdrawOthersAccess, here from 0604. Its effect is read
    // back from the file's mode.
    ASSERT_TRUE(QFile::setPermissions(existing, ownerOnly() | QFileDevice::ReadOther));
    platform::withdrawOthersAccess(existing);
    EXPECT_EQ(modeOf(existing), ownerOnly());
}

TEST(PrivateFile, LinksAreRefusedNotFollowed)
{
    const QString dir = testenv::freshDir(QStringLiteral("privlink"));
    const QString target = testenv::writeFile(QStringLiteral("privlink/target.txt"), "keep");
    // The mode is noted before the call, so the comparison below shows that no permission change
    // went through the link to its target.
    const QFileDevice::Permissions before = modeOf(target);
    ASSERT_TRUE(QFile::link(target, dir + u"/link.ini"));
    const Result<> made = platform::createPrivateFile(dir + u"/link.ini");
    EXPECT_FALSE(made.ok());
    EXPECT_FALSE(made.error().isEmpty());
    EXPECT_EQ(modeOf(target), before);

    // A dangling link must not create its target either.
    ASSERT_TRUE(QFile::link(dir + u"/nowhere.txt", dir + u"/dangling.ini"));
    EXPECT_FALSE(platform::createPrivateFile(dir + u"/dangling.ini").ok());
    EXPECT_FALSE(QFileInfo::exists(dir + u"/nowhere.txt"));
}

} // namespace
