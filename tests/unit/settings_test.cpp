// Settings store: read-only marker, trimming, clearing, file permissions, odd key names,
// value round trips and concurrent writers.
#include "common/settings/settingkeys.h"
#include "common/settings/settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

// What the INI file holds for a raw key, read past the store.
bool storedContains(const QString &key)
{
    // QSettings takes a slash in a key as a group separator, so this check fits only plain names
    // such as those the tests below pass.
    QSettings s(Settings::filePath(), QSettings::IniFormat);
    return s.contains(key);
}

// Gives 0 for a path that cannot be examined, so a comparison with 0600 also proves that the file
// exists.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// The inode tells whether the path still names the same file: rewriting in place keeps the number,
// while putting a new file over the old one changes it. The zeroed struct makes a failed stat give
// 0 instead of a random number.
ino_t inodeOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

} // namespace

TEST(SettingValue, ReadOnlyMarkerOnMissingValueCreatesNothing)
{
    // An earlier test may already have created the file, so the test compares before with after
    // instead of expecting no file.
    const bool fileBefore = QFileInfo::exists(Settings::filePath());
    EXPECT_EQ(SettingValue(QStringLiteral("neverWritten"), QStringLiteral("**Zorvac**")), QString());
    EXPECT_EQ(SettingValue(QStringLiteral("neverWritten")), QString());
    EXPECT_EQ(QFileInfo::exists(Settings::filePath()), fileBefore);
    EXPECT_FALSE(storedContains(QStringLiteral("neverWritten")));
}

TEST(SettingValue, EmptyTextOnMissingValueCreatesNothing)
{
    // Empty text asks for clearing, and clearing a key that was never stored must not leave an
    // empty entry behind.
    EXPECT_EQ(SettingValue(QStringLiteral("stillMissing"), QString()), QString());
    EXPECT_FALSE(storedContains(QStringLiteral("stillMissing")));
}

TEST(SettingValue, WritesTrimmedAndReturnsWhatIsStored)
{
    EXPECT_EQ(SettingValue(QStringLiteral("trimmed"), QStringLiteral("  a ")), QStringLiteral("a"));
    EXPECT_EQ(SettingValue(QStringLiteral("trimmed")), QStringLiteral("a"));
    // Reading past the store shows that the blanks went before the write, not only from the
    // returned text.
    QSettings raw(Settings::filePath(), QSettings::IniFormat);
    EXPECT_EQ(raw.value(QStringLiteral("trimmed")).toString(), QStringLiteral("a"));
}

TEST(SettingValue, EmptyTextClearsAnExistingValue)
{
    // The key has to exist first, since clearing a missing one is expected to store nothing.
    SettingValue(QStringLiteral("cleared"), QStringLiteral("x"));
    EXPECT_EQ(SettingValue(QStringLiteral("cleared"), QString()), QString());
    EXPECT_TRUE(storedContains(QStringLiteral("cleared")));  // kept, as empty text
    EXPECT_EQ(SettingValue(QStringLiteral("cleared")), QString());
}

TEST(SettingValue, WritesOnlyWhenTheValueChanges)
{
    SettingValue(QStringLiteral("unchanged"), QStringLiteral("same"));
    const ino_t before = inodeOf(Settings::filePath());
    // The file is replaced on every write, so an equal value must leave the inode alone.
    EXPECT_EQ(SettingValue(QStringLiteral("unchanged"), QStringLiteral(" same ")), QStringLiteral("same"));
    EXPECT_EQ(inodeOf(Settings::filePath()), before);
    EXPECT_EQ(SettingValue(QStringLiteral("unchanged"), QStringLiteral("other")), QStringLiteral("other"));
    // Without this counter-check the test would also pass if a write never changed the inode.
    EXPECT_NE(inodeOf(Settings::filePath()), before);
}

TEST(SettingValue, FileIsOwnerOnly)
{
    SettingValue(QStringLiteral("secretish"), QStringLiteral("1"));
    const QString path = Settings::filePath();
    EXPECT_EQ(modeOf(path), 0600u);
    // The mask keeps only the bits for group and others: 0700 gives 0 and passes, 0755 gives 055
    // and fails.
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()) & 077, 0u);

    // A file made readable by others (by hand) is tightened at the next write.
    ::chmod(QFile::encodeName(path).constData(), 0644);
    // The value has to differ from the "1" stored above, because an equal one is not written and
    // the mode would stay 0644.
    SettingValue(QStringLiteral("secretish"), QStringLiteral("2"));
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(SettingValue, KeysKeepCaseAndCharacters)
{
    // The names are chosen to collide if the store folds case or mixes up its escapes: RPC_Conf
    // with rpc_conf, and a/b with a\b or a%2Fb.
    const struct
    {
        const char16_t *name;
        const char16_t *value;
    } cases[] = {
        {u"rpc-secure", u"true"},
        {u"RPC_Conf", u"upper"},
        {u"rpc_conf", u"lower"},
        {u"a/b", u"slash"},
        {u"a\\b", u"backslash"},
        {u"a%2Fb", u"percent"},
        {u"名字 with space", u"中文"},
    };
    // All keys are written before the first is read back. If RPC_Conf and rpc_conf shared one
    // entry, the first would now read "lower" instead of "upper".
    for (const auto &c : cases)
        SettingValue(QString::fromUtf16(c.name), QString::fromUtf16(c.value));
    for (const auto &c : cases)
        EXPECT_EQ(SettingValue(QString::fromUtf16(c.name)), QString::fromUtf16(c.value))
            << QString::fromUtf16(c.name).toStdString();
}

TEST(SettingValue, ValuesRoundTrip)
{
    // These hold characters that an INI file or QSettings treats specially: commas, semicolons,
    // quotes, backslashes, line breaks and a leading @. None starts or ends with a blank, since
    // the store would trim it.
    const QString values[] = {
        QStringLiteral(R"({"3345":"127.0.0.1","dir":"/tmp/a b","n":[1,2]})"),
        QStringLiteral("line one\r\nline two"),
        QStringLiteral("@Variant(not really)"),
        QStringLiteral("a, b; c = d"),
        QStringLiteral("\"quoted\""),
        QStringLiteral("中文 路径/文件"),
        QStringLiteral("C:\\path\\file"),
    };
    int i = 0;
    for (const QString &v : values) {
        // Each value gets its own key, roundtrip0 to roundtrip6, so a value left from the row
        // before cannot hide a failed write.
        const QString name = QStringLiteral("roundtrip%1").arg(i++);
        EXPECT_EQ(SettingValue(name, v), v);
        EXPECT_EQ(SettingValue(name), v);
    }
}

TEST(SettingValue, ConcurrentWritersLoseNothing)
{
    constexpr int threads = 4, perThread = 25;
    std::vector<std::thread> workers;
    // The lambda copies t because the loop goes on changing it while the threads run. perThread is
    // a compile-time constant and needs no capture.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                SettingValue(QStringLiteral("conc_%1_%2").arg(t).arg(i), QStringLiteral("v%1").arg(i));
        });
    for (auto &w : workers)
        w.join();
    // The 4 x 25 = 100 keys are all different, so a missing one means that a writer saved the file
    // without another writer's entry. For example, conc_2_7 must hold v7.
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i)
            EXPECT_EQ(SettingValue(QStringLiteral("conc_%1_%2").arg(t).arg(i)), QStringLiteral("v%1").arg(i));
}

TEST(SettingKeys, TypedKeysKeepTheStoredForms)
{
    constexpr TextSetting text{"typedText", "默认"};
    EXPECT_EQ(text.value(), QStringLiteral("默认"));  // nothing stored yet
    EXPECT_EQ(text.set(QStringLiteral(" a b ")), QStringLiteral("a b"));
    EXPECT_EQ(SettingValue(QStringLiteral("typedText")), QStringLiteral("a b"));
    // Clearing leaves empty text in the store, and the typed key treats that as unset: the raw
    // read gives an empty string while value() gives the default again.
    text.clear();
    EXPECT_EQ(SettingValue(QStringLiteral("typedText")), QString());
    EXPECT_EQ(text.value(), QStringLiteral("默认"));

    constexpr NumberSetting number{"typedNumber", 7};
    EXPECT_EQ(number.value(), 7);
    number.set(-42);
    EXPECT_EQ(SettingValue(QStringLiteral("typedNumber")), QStringLiteral("-42"));
    EXPECT_EQ(number.value(), -42);
    // Text that is no number yields the key's own default, 7, and not the 0 that a failed
    // conversion would give.
    SettingValue(QStringLiteral("typedNumber"), QStringLiteral("not a number"));
    EXPECT_EQ(number.value(), 7);

    // Each switch keeps the texts its readers compare with.
    constexpr SwitchSetting oneZero{"typedSwitch", "1", "0"};
    constexpr SwitchSetting trueFalse{"typedOption", "true", "false"};
    EXPECT_FALSE(oneZero.value());
    oneZero.set(true);
    trueFalse.set(true);
    EXPECT_EQ(SettingValue(QStringLiteral("typedSwitch")), QStringLiteral("1"));
    EXPECT_EQ(SettingValue(QStringLiteral("typedOption")), QStringLiteral("true"));
    EXPECT_TRUE(oneZero.value());
    oneZero.set(false);
    // Switching off writes the off text, "0", instead of clearing the key.
    EXPECT_EQ(SettingValue(QStringLiteral("typedSwitch")), QStringLiteral("0"));
    EXPECT_FALSE(oneZero.value());
}

TEST(SettingKeys, DefaultsOfTheAddresses)
{
    EXPECT_EQ(setting::TrackersUrl.value(), QStringLiteral("https://trackerslist.com/best_aria2.txt"));
    EXPECT_EQ(setting::ShutdownCommand.value(), QStringLiteral("systemctl poweroff"));
    setting::ShutdownCommand.set(QStringLiteral("true"));
    EXPECT_EQ(setting::ShutdownCommand.value(), QStringLiteral("true"));
    // Other tests share the store, so the command is cleared to make its default apply again.
    setting::ShutdownCommand.clear();
}

TEST(ReadRegString, OnlyTheStoreKeyIsReadable)
{
    // The name is stored for every row, so an empty result in the last two comes from the root or
    // the key path and not from a missing value.
    SettingValue(QStringLiteral("regName"), QStringLiteral("regValue"));
    const struct
    {
        const char16_t *root;
        const char16_t *key;
        bool found;
    } cases[] = {
        {u"HKEY_CURRENT_USER", u"SOFTWARE\\Zorvac", true},
        {u"HKCU", u"Software\\Zorvac\\", true},
        {u"HKEY_CURRENT_USER", u"SOFTWARE/Zorvac", true},
        {u"HKEY_LOCAL_MACHINE", u"SOFTWARE\\Zorvac", false},
        {u"HKEY_CURRENT_USER", u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReadRegString(QString::fromUtf16(c.root), QString::fromUtf16(c.key), QStringLiteral("regName")),
                  c.found ? QStringLiteral("regValue") : QString())
            << QString::fromUtf16(c.key).toStdString();
}
