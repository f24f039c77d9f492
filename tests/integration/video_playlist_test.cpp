// The one-click playlist download through a stand-in terminal: the terminal gets the
// script as one argument, the script hands yt-dlp exactly the planned arguments (an
// address with quotes and "$(...)" stays one argument), and without any terminal the
// script is kept and the reason returned.
#include "support/testenv.h"
#include "video/playlistdownload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Closing before the return matters: it flushes the text, and Linux refuses to execute a file that
// is still open for writing.
bool writeScript(const QString &path, const QByteArray &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return false;
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList linesOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// TERMINAL and PATH belong to the whole test process, so they are saved before a test changes them
// and put back afterwards.
class PlaylistRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = testenv::freshDir("playlist");
        // Records its arguments, then runs the script it was given with no input.
        ASSERT_TRUE(writeScript(dir + "/terminal", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir.toUtf8()
                                                       + "/terminal.args\"\nexec \"$2\" < /dev/null > /dev/null\n"));
        // Writes to a temporary name and then renames it, so once yt-dlp.args exists it is
        // complete and the waiting test can't read half a list.
        ASSERT_TRUE(writeScript(dir + "/yt-dlp", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir.toUtf8()
                                                     + "/yt-dlp.args.tmp\"\nmv \"" + dir.toUtf8()
                                                     + "/yt-dlp.args.tmp\" \"" + dir.toUtf8() + "/yt-dlp.args\"\n"));
        savedTerminal = qgetenv("TERMINAL");
        savedPath = qgetenv("PATH");
    }
    void TearDown() override
    {
        qputenv("TERMINAL", savedTerminal);
        qputenv("PATH", savedPath);
    }

    QString dir;
    QByteArray savedTerminal, savedPath;
};

} // namespace

TEST_F(PlaylistRun, TheTerminalRunsYtdlpWithThePlannedArguments)
{
    qputenv("TERMINAL", (dir + "/terminal").toUtf8());
    PlaylistRequest r;
    r.kind = "dlmp4";
    r.ytdlp = dir + "/yt-dlp";
    r.formatIds = QStringList{"720p", "aud-English"};
    r.outdir = dir + "/out 'x'";
    // Both %1 become the test folder. If a shell expanded the address, touch would create pwned or
    // pwned2 there.
    r.url = QStringLiteral(R"(http://127.0.0.1:9/list?a='1'&b="2"&c=$(touch %1/pwned)`touch %1/pwned2`)").arg(dir);
    const QString script = dir + "/playlist.sh";
    const Result<> started = StartPlaylistDownload(r, script);
    ASSERT_TRUE(started) << started.error().toStdString();
    ASSERT_TRUE(testenv::pumpUntil([&] { return QFileInfo::exists(dir + "/yt-dlp.args"); }, 10000));

    EXPECT_EQ(linesOf(dir + "/terminal.args"), (QStringList{"-e", script}));
    // Compared item by item, so a space or quote that split the folder or the address would add
    // lines and fail.
    EXPECT_EQ(linesOf(dir + "/yt-dlp.args"), PlaylistArguments(r));
    EXPECT_EQ(PlaylistArguments(r).last(), r.url);
    EXPECT_FALSE(QFileInfo::exists(dir + "/pwned"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/pwned2"));
    // Masks out three permission bits and expects none set: the script, which carries the address,
    // is not readable by group or others, nor writable by others.
    EXPECT_EQ(QFileInfo(script).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_TRUE(QFileInfo(script).permissions() & QFile::ExeOwner);
}

TEST_F(PlaylistRun, WithoutATerminalTheScriptIsKeptAndTheReasonGiven)
{
    qputenv("TERMINAL", "");
    qputenv("PATH", dir.toUtf8());  // no x-terminal-emulator here
    PlaylistRequest r;
    r.kind = "dldef";
    r.ytdlp = dir + "/yt-dlp";
    r.url = "http://127.0.0.1:9/list";
    const QString script = dir + "/playlist.sh";
    const Result<> started = StartPlaylistDownload(r, script);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().contains("TERMINAL")) << started.error().toStdString();
    // The error names the kept script, so its reader can find it and run it by hand.
    EXPECT_TRUE(started.error().contains(script));
    EXPECT_TRUE(QFileInfo(script).isFile());
    EXPECT_FALSE(QFileInfo::exists(dir + "/yt-dlp.args"));
}
