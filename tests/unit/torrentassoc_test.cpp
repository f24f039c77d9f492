// The handler registration of .torrent files and magnet links: a per-user entry where no
// package installed one, and only the defaults (once) where one is installed.
#include "common/settings/settingkeys.h"
#include "platform/torrentassoc.h"

#include "support/testenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// A file that cannot be opened reads as empty, so the contains() checks below simply fail when it
// was never written.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The tests delete and replace this file, so the config location must point to a test folder and
// not to the user's own settings.
QString mimeAppsList()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/mimeapps.list");
}

// Sets XDG_DATA_DIRS for one test and puts it back afterwards.
class DataDirsTest : public ::testing::Test
{
protected:
    // Each test starts with no entry of our own, no defaults list and the once-only flag off. If
    // the flag were left on by an earlier test, registration would skip the defaults.
    void SetUp() override
    {
        // An unset variable and an empty one both read as an empty array, so whether it was set is
        // kept separately for putting it back.
        m_hadDirs = qEnvironmentVariableIsSet("XDG_DATA_DIRS");
        m_dirs = qgetenv("XDG_DATA_DIRS");
        QFile::remove(TorrentHandlerEntryPath());
        QFile::remove(mimeAppsList());
        setting::TorrentDefaultsSet.set(false);
    }
    // GoogleTest also runs this after a failed ASSERT, so a test that stops early does not pass
    // its folders on to the next one.
    void TearDown() override
    {
        if (m_hadDirs)
            qputenv("XDG_DATA_DIRS", m_dirs);
        else
            qunsetenv("XDG_DATA_DIRS");
        QFile::remove(TorrentHandlerEntryPath());
        setting::TorrentDefaultsSet.set(false);
    }

    // A data folder as a package fills it: applications/zorvik.desktop.
    static QString installedIn(const QString &name)
    {
        // The data folder itself is returned, without applications, because that is what
        // XDG_DATA_DIRS lists.
        const QString dir = testenv::freshDir(name);
        QDir().mkpath(dir + QStringLiteral("/applications"));
        // The file closes when it goes out of scope, so the entry is on disk before the caller
        // uses the folder.
        QFile entry(dir + QStringLiteral("/applications/zorvik.desktop"));
        if (entry.open(QIODevice::WriteOnly))
            entry.write("[Desktop Entry]\n");
        return dir;
    }

private:
    bool m_hadDirs = false;
    QByteArray m_dirs;
};

} // namespace

TEST_F(DataDirsTest, FindsTheInstalledEntryInTheDataFolders)
{
    const QString empty = testenv::freshDir(QStringLiteral("share-empty"));
    const QString first = installedIn(QStringLiteral("share-first"));
    const QString second = installedIn(QStringLiteral("share-second"));
    // This names the same existing folder as first, so an empty result for it can only come from
    // the path being relative.
    const QString relative = QDir::current().relativeFilePath(first);
    ASSERT_TRUE(QDir::isRelativePath(relative));
    const QString inFirst = first + QStringLiteral("/applications/zorvik.desktop");
    const QString inSecond = second + QStringLiteral("/applications/zorvik.desktop");

    // The row with "::" has an empty element, which is passed over, and a trailing slash, which
    // must not show up as a double slash in the path found.
    const struct
    {
        QString dirs;
        QString found;
    } cases[] = {
        {empty + u':' + second, inSecond},
        {first + u':' + second, inFirst},  // the first folder wins, as for any data file
        {empty, QString()},
        {empty + QStringLiteral("::") + second + u'/', inSecond},
        {relative + u':' + empty, QString()},  // relative folders do not count
    };
    for (const auto &c : cases) {
        // The variable changes from row to row within one process, so the lookup has to read it on
        // each call and cannot keep an earlier answer.
        qputenv("XDG_DATA_DIRS", c.dirs.toLocal8Bit());
        EXPECT_EQ(InstalledTorrentHandlerEntry().toStdString(), c.found.toStdString()) << c.dirs.toStdString();
    }

    // Unset or empty: the standard folders /usr/local/share and /usr/share.
    QString standard;
    // The machine running the test may really have the package, so the expected path is worked out
    // here: the first of the two folders that holds the entry, or empty if neither does.
    for (const char *dir : {"/usr/local/share", "/usr/share"}) {
        const QString entry = QString::fromLatin1(dir) + QStringLiteral("/applications/zorvik.desktop");
        if (standard.isEmpty() && QFileInfo(entry).isFile())
            standard = entry;
    }
    qunsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(InstalledTorrentHandlerEntry().toStdString(), standard.toStdString());
    qputenv("XDG_DATA_DIRS", "");
    EXPECT_EQ(InstalledTorrentHandlerEntry().toStdString(), standard.toStdString());
}

TEST_F(DataDirsTest, WritesItsOwnEntryWhereNoneIsInstalled)
{
    qputenv("XDG_DATA_DIRS", testenv::freshDir(QStringLiteral("share-none")).toLocal8Bit());
    RegisterTorrentHandler(QStringLiteral("/opt/z/zorvik"));
    const QByteArray entry = readAll(TorrentHandlerEntryPath());
    // The program path is quoted, and the newline in the expected text makes sure that nothing
    // follows %U, the desktop entry placeholder for a list of URLs.
    EXPECT_TRUE(entry.contains("Exec=\"/opt/z/zorvik\" AddItem %U\n")) << entry.toStdString();
    EXPECT_TRUE(readAll(mimeAppsList()).contains("x-scheme-handler/magnet=zorvik.desktop"));
    // Writing our own entry must not use up the once-only flag, so the defaults can still be set
    // when a package is installed later.
    EXPECT_FALSE(setting::TorrentDefaultsSet.value());
}

TEST_F(DataDirsTest, WithAnInstalledEntrySetsOnlyTheDefaultsAndThatOnce)
{
    qputenv("XDG_DATA_DIRS", installedIn(QStringLiteral("share-pkg")).toLocal8Bit());
    RegisterTorrentHandler(QStringLiteral("/usr/bin/zorvik"));
    // An entry in the user's folder would hide the installed one, so none may be written here.
    EXPECT_FALSE(QFileInfo::exists(TorrentHandlerEntryPath()));
    const QByteArray defaults = readAll(mimeAppsList());
    EXPECT_TRUE(defaults.contains("application/x-bittorrent=zorvik.desktop")) << defaults.toStdString();
    EXPECT_TRUE(defaults.contains("x-scheme-handler/magnet=zorvik.desktop")) << defaults.toStdString();
    EXPECT_TRUE(setting::TorrentDefaultsSet.value());

    // The user picks another handler: the next start keeps that choice.
    testenv::writeFile(QStringLiteral("chosen.list"),
                       "[Default Applications]\nx-scheme-handler/magnet=other.desktop\n");
    // QFile::copy does not overwrite an existing file, so the list written by the first
    // registration has to go first.
    QFile::remove(mimeAppsList());
    ASSERT_TRUE(QFile::copy(testenv::root() + QStringLiteral("/chosen.list"), mimeAppsList()));
    // The flag is on by now, so this call must leave the user's list exactly as it is, although it
    // names another handler.
    RegisterTorrentHandler(QStringLiteral("/usr/bin/zorvik"));
    EXPECT_EQ(readAll(mimeAppsList()).toStdString(), "[Default Applications]\nx-scheme-handler/magnet=other.desktop\n");
    EXPECT_FALSE(QFileInfo::exists(TorrentHandlerEntryPath()));
}

TEST_F(DataDirsTest, AnInstalledEntryRetiresOurEarlierEntryButNotOneTheUserChanged)
{
    const QString none = testenv::freshDir(QStringLiteral("share-before"));
    const QString package = installedIn(QStringLiteral("share-after"));

    // An earlier start of a copy built elsewhere wrote its entry, which would hide the
    // installed one.
    qputenv("XDG_DATA_DIRS", none.toLocal8Bit());
    RegisterTorrentHandler(QStringLiteral("/home/u/zorvik/build/zorvik"));
    // Stops here if no entry was written, because its absence further down would then prove
    // nothing about removal.
    ASSERT_TRUE(QFileInfo::exists(TorrentHandlerEntryPath()));
    qputenv("XDG_DATA_DIRS", package.toLocal8Bit());
    RegisterTorrentHandler(QStringLiteral("/usr/bin/zorvik"));
    EXPECT_FALSE(QFileInfo::exists(TorrentHandlerEntryPath()));

    // An entry with the user's own changes stays.
    qputenv("XDG_DATA_DIRS", none.toLocal8Bit());
    // The entry was removed just above, so this writes it again for the second half of the test.
    RegisterTorrentHandler(QStringLiteral("/home/u/zorvik/build/zorvik"));
    QFile entry(TorrentHandlerEntryPath());
    ASSERT_TRUE(entry.open(QIODevice::Append));
    entry.write("Name[de]=Zorvik\n");
    // Closing writes out the added line, so both readAll and the registration below see the
    // changed entry.
    entry.close();
    const QByteArray changed = readAll(TorrentHandlerEntryPath());
    qputenv("XDG_DATA_DIRS", package.toLocal8Bit());
    // The registration with the package above switched the flag on. With it off, the next call
    // goes through setting the defaults again, and even then it must leave the changed entry
    // alone.
    setting::TorrentDefaultsSet.set(false);
    RegisterTorrentHandler(QStringLiteral("/usr/bin/zorvik"));
    EXPECT_EQ(readAll(TorrentHandlerEntryPath()).toStdString(), changed.toStdString());
}
