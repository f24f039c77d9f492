// Where the program keeps secrets and records: the settings file and its folder, and the
// data folder, are the user's alone.
#include "common/settings/runtime.h"
#include "common/settings/settings.h"

#include "support/testenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

namespace {

// Permission bits without the duplicated "user" flags Qt adds for the current user.
QFileDevice::Permissions modeOf(const QString &path)
{
    return QFileInfo(path).permissions()
           & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

constexpr QFileDevice::Permissions kFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kFolder = kFile | QFileDevice::ExeOwner;

TEST(PrivateStorage, SettingsFileAndTheFolderItCreates)
{
    const QString path = Settings::filePath();
    QDir(QFileInfo(path).absolutePath()).removeRecursively();
    SettingValue(QStringLiteral("PrivateStorageProbe"), QStringLiteral("1"));
    EXPECT_EQ(modeOf(path), kFile);
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), kFolder);
}

TEST(PrivateStorage, DataFolder)
{
    const RuntimeState state;
    ASSERT_TRUE(QFileInfo(state.LogDir).isDir());
    EXPECT_EQ(modeOf(state.LogDir), kFolder);
}

} // namespace
