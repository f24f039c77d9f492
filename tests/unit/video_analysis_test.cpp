// The pure parts of the video page analysis: yt-dlp's argument list, the page
// description, the histories, the format rows and the proxy switch.
#include "common/settings/settingkeys.h"
#include "platform/systemproxy.h"
#include "support/testenv.h"
#include "video/formatrows.h"
#include "video/pageanalysis.h"
#include "video/videosettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// A text that does not parse marks the test as failed but still returns the node, since ASSERT
// cannot be used in a function with a return value.
JsonNode json(const char *text)
{
    JsonNode node;
    EXPECT_TRUE(node.parse(std::string_view(text))) << text;
    return node;
}

// Puts order and ticks in one list to compare: a ticked row "12" becomes "12*", an unticked one
// stays "12".
QStringList captions(const QList<FormatRow> &rows)
{
    QStringList out;
    for (const FormatRow &row : rows)
        out << row.caption + (row.checked ? QStringLiteral("*") : QString());
    return out;
}

} // namespace

TEST(VideoAnalysis, HostileAddressesStayOneArgumentAfterDoubleDash)
{
    const QStringList hostile{
        QStringLiteral(R"(http://x/a.mp4" --exec "touch /tmp/p)"),
        QStringLiteral("http://x/a\\"),
        QStringLiteral("http://x/$(touch /tmp/p)"),
        QStringLiteral("http://x/a; touch /tmp/p"),
        QStringLiteral("http://x/a\nX-Evil: 1"),
        QStringLiteral("--exec=touch /tmp/p"),
        QStringLiteral("-o /tmp/p"),
    };
    for (const QString &url : hostile) {
        SCOPED_TRACE(url.toStdString());
        // The four numbers are the parts of the address sent as X-Forwarded-For, as the next test
        // shows.
        const QStringList args = AnalysisArguments(url, YtdlpProxyArguments(false, {}), {1, 2, 3, 4});
        ASSERT_GE(args.size(), 2);
        EXPECT_EQ(args.last(), url);
        // yt-dlp reads nothing after "--" as an option, so even an address that begins with "-o"
        // or "--exec" is taken as an address.
        EXPECT_EQ(args.at(args.size() - 2), QStringLiteral("--"));
        EXPECT_EQ(args.count(QStringLiteral("--")), 1);
        // Compares whole elements: the text may occur inside the address but must not be an
        // argument of its own.
        EXPECT_FALSE(args.contains(QStringLiteral("--exec")));
        // Header values never carry a line break.
        for (int i = 0; i + 1 < args.size() - 2; ++i) {
            // The loop leaves out the last two elements, "--" and the address, because the address
            // itself may hold a line break and is passed on unchanged.
            if (args[i] == u"--add-headers" || args[i] == u"--referer") {
                EXPECT_FALSE(args[i + 1].contains(u'\n') || args[i + 1].contains(u'\r')) << args[i + 1].toStdString();
            }
        }
    }
}

TEST(VideoAnalysis, ArgumentsKeepTheirOrder)
{
    const QStringList args = AnalysisArguments(QStringLiteral("http://h/v"),
                                               YtdlpProxyArguments(true, QStringLiteral("socks5://127.0.0.1:1080")),
                                               {10, 20, 30, 254});
    const QStringList head{"--skip-download", "--no-playlist", "--dump-single-json", "--ignore-errors",
                           "--restrict-filenames", "--windows-filenames", "--no-warnings", "--simulate",
                           "--retries", "10", "--user-agent"};
    // The list compared ends at "--user-agent", so the value after it is left open.
    EXPECT_EQ(args.mid(0, head.size()), head);
    const int referer = args.indexOf(QStringLiteral("--referer"));
    // indexOf gives -1 when the option is missing, and the slice below would then start at a
    // meaningless place.
    ASSERT_GT(referer, 0);
    // Referer and Origin both repeat the page address, and the four numbers are joined with dots
    // in the order given.
    EXPECT_EQ(args.mid(referer, 6), (QStringList{"--referer", "http://h/v", "--add-headers", "Origin:http://h/v",
                                                 "--add-headers", "X-Forwarded-For:10.20.30.254"}));
    // The proxy arguments come after all headers and directly before "--", so they are still read
    // as options.
    EXPECT_EQ(args.mid(args.size() - 4), (QStringList{"--proxy", "socks5://127.0.0.1:1080", "--", "http://h/v"}));
    // Two of the ten are the Origin and X-Forwarded-For headers checked above.
    EXPECT_EQ(args.count(QStringLiteral("--add-headers")), 10);
}

TEST(VideoAnalysis, ProxySwitchAndArguments)
{
    EXPECT_FALSE(proxySwitchAfterClick(false, {}));
    // The switch turns on only if there is an address to use, and blanks do not count as one.
    // Turning it off needs no address.
    EXPECT_FALSE(proxySwitchAfterClick(false, QStringLiteral("  ")));
    EXPECT_TRUE(proxySwitchAfterClick(false, QStringLiteral("127.0.0.1:8080")));
    EXPECT_FALSE(proxySwitchAfterClick(true, QStringLiteral("127.0.0.1:8080")));
    // Off means a direct connection, whatever the environment says.
    EXPECT_EQ(YtdlpProxyArguments(false, QStringLiteral("http://p:1")), (QStringList{"--proxy", ""}));
    // Switched on without an address gives the same empty --proxy as switched off, so yt-dlp
    // connects directly instead of reading the environment.
    EXPECT_EQ(YtdlpProxyArguments(true, {}), (QStringList{"--proxy", ""}));
    EXPECT_EQ(YtdlpProxyArguments(true, QStringLiteral("socks5://p:1")), (QStringList{"--proxy", "socks5://p:1"}));
}

TEST(VideoAnalysis, ATypedProxyComesBeforeTheDesktops)
{
    // Clears every spelling first, so that a proxy set on the machine running the tests cannot
    // answer in place of the one set below.
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    qputenv("https_proxy", "socks5://desk.lan:1080");
    // Each row types one proxy into the settings and expects it in two forms: host and port alone,
    // and an address with its scheme.
    struct Case
    {
        const char *typed;
        const char *hostPort;  // VideoProxy
        const char *url;       // VideoProxyUrl
    };
    const Case cases[] = {
        {"", "desk.lan:1080", "socks5://desk.lan:1080"},
        {"127.0.0.1:5560", "127.0.0.1:5560", "http://127.0.0.1:5560"},
        {"socks5://px.lan:9050", "px.lan:9050", "socks5://px.lan:9050"},
        {"http://", "", ""},  // typed but naming no host: no proxy, and not the desktop's either
    };
    for (const Case &c : cases) {
        // An empty setting counts as nothing typed, which is why the first row gets the desktop's
        // proxy.
        setting::VideoProxyServer.set(QString::fromUtf8(c.typed));
        EXPECT_EQ(VideoProxy(), QString::fromUtf8(c.hostPort)) << c.typed;
        EXPECT_EQ(VideoProxyUrl(), QString::fromUtf8(c.url)) << c.typed;
    }
    EXPECT_EQ(NoVideoProxyReason(), QStringLiteral("无法启用代理: 设置中的代理地址无效: http://"));
    setting::VideoProxyServer.clear();
    qunsetenv("https_proxy");
    // With the setting cleared and the variable removed neither source is left, and the reason
    // changes to say that both are empty.
    EXPECT_EQ(VideoProxy(), QString());
    EXPECT_EQ(NoVideoProxyReason(), QStringLiteral("无法启用代理: 设置中未填写代理地址, 系统也未设置代理."));
}

TEST(VideoSettingsLoad, TheOutputFolderDefaultsToTheVideosFolderMadeOnFirstUse)
{
    // Both settings must be empty, because a folder set in either one would be used before the
    // default.
    setting::VideoOutputFolder.clear();
    setting::DownloadFolder.clear();
    const QString base = testenv::freshDir(QStringLiteral("base"));
    VideoSettings video;
    LoadVideoSettings(video, base);
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QStringLiteral("/Zorvik");
    EXPECT_EQ(video.outdir, videos);
    EXPECT_EQ(DefaultVideoOutputFolder(), videos);
    // Only the default folder is made when missing; another missing folder may be a drive not there.
    const QString other = testenv::root() + QStringLiteral("/unplugged/videos");
    // A folder that is missing and not the default is refused and must not appear on disk as a
    // side effect.
    EXPECT_FALSE(PrepareVideoOutputFolder(other));
    EXPECT_FALSE(QFileInfo::exists(other));
    EXPECT_FALSE(PrepareVideoOutputFolder(QString()));
    // The default folder is created here, when it is about to be used; loading the settings only
    // names it.
    EXPECT_TRUE(PrepareVideoOutputFolder(videos));
    EXPECT_TRUE(QFileInfo(videos).isDir());
    // The folders the user set still come first.
    setting::DownloadFolder.set(base);
    // Loads into the same object again, so the new folder has to replace the default left in
    // `outdir`.
    LoadVideoSettings(video, base);
    EXPECT_EQ(video.outdir, base);
    // Settings outlast a test, so the folder is cleared for the tests that follow.
    setting::DownloadFolder.clear();
}

TEST(VideoAnalysis, FormatDuration)
{
    EXPECT_EQ(FormatDuration(0), QStringLiteral("00:00:00"));
    // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds.
    EXPECT_EQ(FormatDuration(3725), QStringLiteral("01:02:05"));
    // Hours are neither turned into days nor cut to two digits: 360000 / 3600 is 100.
    EXPECT_EQ(FormatDuration(360000), QStringLiteral("100:00:00"));
}

TEST(VideoAnalysis, OutputGivesTheLastJsonLine)
{
    // The description has to be found between other output: the first line opens with a bracket
    // but is no JSON, and an error follows the object.
    EXPECT_EQ(DescriptionFromOutput({"[generic] x", R"({"id":"a"})", "ERROR: late"}).text("id"), QStringLiteral("a"));
    EXPECT_TRUE(DescriptionFromOutput({"{broken", "ERROR: x"}).isEmpty());
    // An array is valid JSON but no page description, so it gives the same empty result as a
    // broken line.
    EXPECT_TRUE(DescriptionFromOutput({"[1,2]"}).isEmpty());
}

TEST(VideoAnalysis, PlaylistTakesItsFirstEntry)
{
    // The list's own formats are empty. Its three entries differ in their formats, so the result
    // shows which entry was taken.
    const JsonNode raw = json(R"({"id":"p","title":"list","formats":[],"entries":[
        {"formats":[{"format_id":"a","height":480},{"format_id":"b","height":360}]},
        {"formats":[{"format_id":"c"}]},{"formats":[]}]})");
    const JsonNode page = PageDescription(raw, QStringLiteral("http://h/list"));
    EXPECT_FALSE(page.contains("entries"));
    EXPECT_EQ(page.text("PostUrl"), QStringLiteral("http://h/list"));
    // The title tells the user that the link is a list of 3 videos, to be chosen with the right
    // mouse button. The count includes the entry without formats.
    EXPECT_EQ(page.text("muittitle"), QStringLiteral("*本链接为列表视频,共计:3组视频! 请使用右键选择下载列表."));
    // The array has become an object keyed by format_id, in the same order, which is why formats
    // can be looked up by name from here on.
    const JsonNode &formats = *page.find("formats");
    ASSERT_EQ(formats.size(), 2);
    EXPECT_EQ(formats.nameAt(0), QStringLiteral("a"));
    EXPECT_EQ(formats.nameAt(1), QStringLiteral("b"));
    // The raw description is left as printed.
    EXPECT_TRUE(raw.contains("entries"));
}

TEST(VideoAnalysis, UrlHistoryKeepsTwentyNewestAndKnownTitles)
{
    // The history maps titles to addresses, newest first. Of the 21 pages t0 to t20, the oldest,
    // t0, must drop out when the last one is added.
    JsonNode history = JsonNode::object();
    for (int i = 0; i < 21; ++i) {
        const JsonNode page = json(QStringLiteral(R"({"title":"t%1"})").arg(i).toUtf8().constData());
        EXPECT_TRUE(RecordUrlHistory(history, page, QStringLiteral("http://h/%1").arg(i)));
    }
    ASSERT_EQ(history.size(), 20);
    EXPECT_EQ(history.nameAt(0), QStringLiteral("t20"));
    EXPECT_EQ(history.nameAt(19), QStringLiteral("t1"));
    EXPECT_FALSE(RecordUrlHistory(history, json(R"({"title":"t5"})"), QStringLiteral("http://other")));
    EXPECT_EQ(history.text("t5"), QStringLiteral("http://h/5"));
    EXPECT_TRUE(RecordUrlHistory(history, json("{}"), QStringLiteral("http://untitled")));
    // Pages without a title are filed under this fixed name, since the title is the key.
    EXPECT_EQ(history.nameAt(0), QStringLiteral("empty..."));
}

TEST(VideoAnalysis, VideoHistoryKeepsDownloadsAcrossAnalyses)
{
    JsonNode history = JsonNode::object();
    const JsonNode page = json(R"({"id":"v1","title":"T","webpage_url":"http://h/v","resolution":"1280x720"})");
    RecordVideoHistory(history, page, QStringLiteral("2026-01-01 10:00:00"));
    // The reference is used only until the next recording; after that the entry is looked up by
    // its id again.
    JsonNode &entry = history["v1"];
    // A fresh entry has the member, but null: nothing has been downloaded yet.
    EXPECT_TRUE(entry.find("Downitem")->isNull());
    // Stands in for a finished download, so the second analysis has something to keep.
    entry.set("Downitem", json(R"({"720p":1})"));
    entry.set("filename", JsonNode("/x.mkv"));
    RecordVideoHistory(history, page, QStringLiteral("2026-01-02 10:00:00"));
    EXPECT_EQ(history.size(), 1);
    // The slash in the name walks into nested objects, here Downitem and then 720p.
    EXPECT_EQ(history["v1"].integer("Downitem/720p"), 1);
    // Only the record of downloads survives a new analysis; the file name is reset and the time is
    // replaced.
    EXPECT_EQ(history["v1"].text("filename"), QString());
    EXPECT_EQ(history["v1"].text("time"), QStringLiteral("2026-01-02 10:00:00"));
    RecordVideoHistory(history, json(R"({"title":"no id"})"), QStringLiteral("now"));
    // A page without an id is still recorded, under the key "***".
    EXPECT_EQ(history.text("***/title"), QStringLiteral("no id"));
}

TEST(FormatRows, RowsOrderHdFilterAndChoiceTicks)
{
    // `page` is not const because building the rows writes values back into it, such as the
    // missing frame rate checked below.
    JsonNode page = PageDescription(json(R"({"id":"v","duration":65,"format_id":"12+2",
        "formats":[
          {"format_id":"1","ext":"mp4","height":1080,"resolution":"1920x1080","fps":25,"vcodec":"avc1","acodec":"none","protocol":"https"},
          {"format_id":"2","ext":"m4a","resolution":"audio only","vcodec":"none","acodec":"mp4a","asr":44100,"format_note":"med","video_ext":"none","filesize":2048},
          {"format_id":"12","ext":"mp4","height":720,"resolution":"1280x720","vcodec":"avc1","acodec":"mp4a","dynamic_range":"SDR","filesize_approx":1048576},
          {"format_id":"3","ext":"mp4","height":480,"resolution":"854x480","fps":25}
        ]})"), QStringLiteral("http://h/v"));
    const QList<FormatRow> rows = BuildFormatRows(page, JsonNode::object());
    // Reverse order; 480 hidden; "1" is not ticked although "12+2" contains it.
    EXPECT_EQ(captions(rows), (QStringList{"12*", "2*", "1"}));
    const FormatRow &hd = rows[0];
    // Format 12 names no frame rate, so 30 is filled in, both in the resolution text and as the
    // group in the last column. The size comes from the approximate one: 1048576 bytes are 1.00
    // MB. The 65 seconds are shown as 00:01:05.
    EXPECT_EQ(hd.values, (QStringList{"mp4", "1280x720P(30)", "1.00 MB", "avc1", "mp4a SDR", "00:01:05", "30"}));
    // The assumed rate is stored in the page as well, so later readers see the same value as the
    // row.
    EXPECT_EQ(page.integer("formats/12/fps"), 30);
    const FormatRow &audio = rows[1];
    // An audio row shows its sample rate and note in the column where a video row has its video
    // codec. 2048 bytes are 2.00 KB.
    EXPECT_EQ(audio.values.mid(0, 5), (QStringList{"m4a", "audio only", "2.00 KB", "44100 med", "mp4a"}));
    // The audio row has group 0 instead of a frame rate, so its tick does not compete with those
    // of the video rows.
    EXPECT_EQ(audio.values.last(), QStringLiteral("0"));
    // With no size known, the size column shows the protocol.
    EXPECT_EQ(rows[2].values.at(FormatRow::Size), QStringLiteral("https"));
}

TEST(FormatRows, WithoutHdEverythingShowsAndHistoryGivesStatus)
{
    // The tallest format is 480, so there is no HD format that would cause the smaller ones to be
    // hidden.
    JsonNode page = PageDescription(json(R"({"id":"v","duration":5,"formats":[
        {"format_id":"a","height":480,"fps":25},{"format_id":"b","height":360,"fps":25},{"format_id":"c","height":240,"fps":25}]})"),
                                    {});
    // Downloads are found by video id and then by format id; the numbers 0 and 1 are two different
    // states.
    const JsonNode history = json(R"({"v":{"Downitem":{"a":0,"b":1}}})");
    const QList<FormatRow> rows = BuildFormatRows(page, history);
    EXPECT_EQ(captions(rows), (QStringList{"c", "b", "a"}));
    // Format c has no record, so its status column shows the length of the video.
    EXPECT_EQ(rows[0].values.at(FormatRow::Status), QStringLiteral("00:00:05"));
    // The value 1 reads "merged" and the 0 of the next row reads "downloaded". A recorded 0 is
    // therefore not the same as no record.
    EXPECT_EQ(rows[1].values.at(FormatRow::Status), QStringLiteral("已合并"));
    EXPECT_EQ(rows[2].values.at(FormatRow::Status), QStringLiteral("已下载"));
}

TEST(FormatRows, SubtitlesReversedOnceAndOneTicked)
{
    JsonNode page = PageDescription(json(R"({"id":"s","formats":[{"format_id":"f","height":720}],
        "subtitles":{"en":[{"ext":"json3","name":"E1"},{"ext":"vtt","name":"E2"}],"zh":[{"ext":"vtt","name":"Z"}]}})"),
                                    {});
    const QList<FormatRow> first = BuildFormatRows(page, JsonNode::object());
    // The tracks within a language are reversed, which puts the vtt track of "en" before json3,
    // while the languages keep their order. Only the first subtitle row is ticked.
    EXPECT_EQ(captions(first), (QStringList{"f", "en*", "en", "zh"}));
    EXPECT_EQ(first[1].values.mid(0, 3), (QStringList{"vtt", "E2", "subtitle"}));
    // The page itself remembers that its tracks were reversed. Without this mark the second build
    // below would turn them back and show E1 first.
    EXPECT_TRUE(page.find("subRevertOrder")->toBool());
    const QList<FormatRow> again = BuildFormatRows(page, JsonNode::object());
    EXPECT_EQ(again[1].values.at(1), QStringLiteral("E2"));
}

TEST(FormatRows, OneTickPerGroup)
{
    auto row = [](const char *caption, const char *group) {
        FormatRow r;
        r.caption = QString::fromUtf8(caption);
        // The group is the last of the seven values, the column that TickInGroup compares.
        r.values = {"", "", "", "", "", "", QString::fromUtf8(group)};
        return r;
    };
    QList<FormatRow> rows{row("a1", "0"), row("a2", "0"), row("v30", "30"), row("v60", "60"), row("s1", "1"), row("s2", "1")};
    // Ticks one row of each group first and then the other. Ticking a2 clears a1 and ticking s2
    // clears s1, but v30 and v60 are in different groups and both stay.
    for (int i : {0, 2, 4, 1, 3, 5})
        TickInGroup(rows, i);
    EXPECT_EQ(captions(rows), (QStringList{"a1", "a2*", "v30*", "v60*", "s1", "s2*"}));
}

TEST(VideoSettings, ToolCopyFollowsItsSource)
{
    const QString bin = testenv::freshDir(QStringLiteral("toolbin"));
    const QString source = bin + QStringLiteral("/yt-dlp");
    // Rewrites the fake tool and makes it executable for its owner, as a program found through
    // PATH has to be.
    const auto writeTool = [&](const QByteArray &bytes) {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    writeTool("#!/bin/sh\necho 1\n");
    const QByteArray oldPath = qgetenv("PATH");
    // PATH holds only the test's folder, so a yt-dlp installed on the machine cannot be found
    // instead.
    qputenv("PATH", bin.toUtf8());
    const QString copy = testenv::freshDir(QStringLiteral("tools")) + QStringLiteral("/yt-dlp");
    EXPECT_TRUE(RefreshToolCopy(QStringLiteral("ytdlp"), copy));
    EXPECT_EQ(QFileInfo(copy).size(), QFileInfo(source).size());
    // The copy takes over the modification time too, so size and time together tell whether it
    // still matches its source.
    EXPECT_EQ(QFileInfo(copy).lastModified(), QFileInfo(source).lastModified());
    // The new script is one byte longer, so the change shows even if both writes get the same time
    // stamp.
    writeTool("#!/bin/sh\necho 22\n");  // upgraded: new size
    EXPECT_TRUE(RefreshToolCopy(QStringLiteral("ytdlp"), copy));
    QFile read(copy);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), QByteArray("#!/bin/sh\necho 22\n"));
    QFile::remove(source);  // source gone: the copy stays
    // With no source left the call still succeeds, because the earlier copy can be used.
    EXPECT_TRUE(RefreshToolCopy(QStringLiteral("ytdlp"), copy));
    EXPECT_TRUE(QFileInfo(copy).isFile());
    qputenv("PATH", oldPath);
}

TEST(VideoSettings, WorkFolderCleanedOncePerDayAndOutputFolderFallsBack)
{
    const QString base = testenv::freshDir(QStringLiteral("videobase"));
    const QString downloads = testenv::freshDir(QStringLiteral("downloads"));
    setting::DownloadFolder.set(downloads);
    // The folder is set but does not exist, so loading has to fall back to the download folder.
    setting::VideoOutputFolder.set(base + QStringLiteral("/missing"));
    // A date long past makes the work folder due for cleaning at the first load.
    setting::VideoWorkCleaned.set(QStringLiteral("2000-01-01"));
    setting::VideoProxyEnable.set(true);
    QDir().mkpath(base + QStringLiteral("/XsoudE"));
    const QString leftover = base + QStringLiteral("/XsoudE/old.wav");
    // The temporary QFile closes at the end of the statement and leaves an empty file behind.
    QFile(leftover).open(QIODevice::WriteOnly);

    VideoSettings video;
    LoadVideoSettings(video, base);
    EXPECT_FALSE(QFileInfo::exists(leftover));
    // Cleaning removes what is in the work folder, but the folder itself has to be there
    // afterwards.
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/XsoudE")).isDir());
    EXPECT_EQ(video.outdir, downloads);
    EXPECT_TRUE(video.ProxyEnable);
    EXPECT_EQ(video.appdir, base);
    EXPECT_EQ(video.ytdlp, base + QStringLiteral("/yt-dlp"));
    EXPECT_TRUE(video.missingTools().isEmpty());

    // The same day again keeps the work folder's files.
    QFile(leftover).open(QIODevice::WriteOnly);
    // The first load replaced the old date with today's, so this one must not touch files that a
    // running job may need.
    LoadVideoSettings(video, base);
    EXPECT_TRUE(QFileInfo::exists(leftover));
}

TEST(VideoSettings, DesktopProxyKeepsItsSchemeForYtdlp)
{
    const char *names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    // The loop below sets only all_proxy, which would go unnoticed if another variable still held
    // a value.
    for (const char *name : names)
        qunsetenv(name);
    const struct {
        const char *value;
        const char *url;
        const char *hostPort;
    } cases[] = {
        {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080", "127.0.0.1:1080"},
        {"http://user:pw@px.lan:3128/", "http://px.lan:3128", "px.lan:3128"},
        {"127.0.0.1:5560", "127.0.0.1:5560", "127.0.0.1:5560"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        qputenv("all_proxy", c.value);
        EXPECT_EQ(ReadSystemProxyUrl(), QString::fromUtf8(c.url));
        EXPECT_EQ(ReadSystemProxy(), QString::fromUtf8(c.hostPort));
    }
    qunsetenv("all_proxy");
}
