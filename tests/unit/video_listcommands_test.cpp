// The pure parts of the format list's commands: which menu entries act for which
// selection, the audio presets, the hand-over to aria2, the playlist script and the
// texts the ffmpeg updater reads.
#include "common/json/jsontree.h"
#include "video/aria2handover.h"
#include "video/audiopreset.h"
#include "video/ffmpegupdater.h"
#include "video/playlistdownload.h"
#include "video/videolistmenu.h"

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the global
// namespace beside QString, not in the unnamed namespace below. With it a failed comparison shows
// quoted text instead of a dump of the string's elements.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// A parse failure is reported without ending the test, because the ASSERT macros need a function
// that returns void. The caller still gets the node back and carries on with it.
JsonNode json(const char *text)
{
    JsonNode node;
    EXPECT_TRUE(node.parse(std::string_view(text))) << text;
    return node;
}

// An unknown name is recorded as a failure and answered with a default state, so the remaining
// entries of the table are still checked.
VideoListMenuState stateOf(const QList<VideoListMenuState> &states, const QString &name)
{
    for (const VideoListMenuState &s : states)
        if (s.name == name)
            return s;
    ADD_FAILURE() << name.toStdString();
    return {};
}

} // namespace

TEST(VideoListMenu, EntriesActForTheirSelection)
{
    // Pins the size of the menu: adding or removing an entry means changing this number and
    // looking again at the lists below.
    ASSERT_EQ(VideoListMenuNames().size(), 21);
    struct Case
    {
        const char *what;
        VideoListMenuContext context;
        QStringList hidden;
        QStringList disabled;
    };
    // "xxN5" must stay first, since mid(1) drops it to leave the eight conversion presets. It
    // hides together with them but stays enabled when they are disabled.
    const QStringList audio{"xxN5", "xmp3", "xwebm", "xxflac", "xxwav", "xxm4a", "xflac", "xwav", "xm4a"};
    const QStringList presets = audio.mid(1);
    const QStringList pageEntries{"Vadddown", "Vseldown", "dlmkv", "dlmp4", "dldef", "mnisubs", "mniret"};
    VideoListMenuContext empty;
    // The initialisers are positional. In the audio rows the fifth value says whether the row was
    // downloaded, the sixth whether it has a job, the seventh whether ffmpeg is there.
    VideoListMenuContext twoRows{2, false, false, true, false, false, true};
    VideoListMenuContext audioDownloaded{1, true, true, true, true, false, true};
    VideoListMenuContext audioNotDownloaded{1, true, true, true, false, false, true};
    VideoListMenuContext audioWithJob{1, true, true, true, false, true, true};
    VideoListMenuContext audioNoFfmpeg{1, true, true, true, true, true, false};
    // A name in neither list is expected to be visible and enabled. The last four rows show the
    // preset rule: ffmpeg must be there, and the row must be downloaded or have a job.
    const Case cases[] = {
        {"nothing analysed", empty, audio, QStringList{"Zorvik1", "mniJson1"} + pageEntries},
        {"two rows", twoRows, audio, {"Zorvik1", "mniJson1"}},
        {"downloaded audio row", audioDownloaded, {}, {"Zorvik1"}},
        {"audio row never downloaded, no job", audioNotDownloaded, {}, QStringList{"Zorvik1"} + presets},
        {"audio row never downloaded, job there", audioWithJob, {}, {"Zorvik1"}},
        {"no ffmpeg", audioNoFfmpeg, {}, QStringList{"Zorvik1"} + presets},
    };
    for (const Case &c : cases) {
        const QList<VideoListMenuState> states = VideoListMenuStates(c.context);
        for (const QString &name : VideoListMenuNames()) {
            const VideoListMenuState s = stateOf(states, name);
            EXPECT_EQ(s.visible, !c.hidden.contains(name)) << c.what << ' ' << name.toStdString();
            if (!s.visible)
                continue;  // a hidden entry's state is never seen
            EXPECT_EQ(s.enabled, !c.disabled.contains(name)) << c.what << ' ' << name.toStdString();
            // The hint is filled exactly when a visible entry is disabled, so the user can see why
            // it does not act.
            EXPECT_EQ(s.hint.isEmpty(), s.enabled) << c.what << ' ' << name.toStdString();
        }
    }
    EXPECT_EQ(stateOf(VideoListMenuStates(audioNotDownloaded), "xmp3").hint, QStringLiteral("尚未完成"));
}

TEST(AudioPresets, NamesGiveExtensionRateAndCodec)
{
    struct Case
    {
        const char *name;
        const char *ext;
        bool at48k;
        int channels;
        QStringList args;
    };
    // The 48k flag changes the rate only for flac, wav and m4a, which otherwise get 192000; mp3
    // and webm stay at 48000 although their flag is false. "xwebm" appears twice because libopus
    // takes at most 256 kbit/s per channel: two channels get 320k, one gets 256k.
    const Case cases[] = {
        {"xmp3", "mp3", false, 2, {"-vn", "-c:a", "libmp3lame", "-af", "aformat=s32:48000", "-b:a", "320k"}},
        {"xwebm", "webm", false, 2, {"-vn", "-c:a", "libopus", "-af", "aformat=s32:48000", "-b:a", "320k"}},
        {"xwebm", "webm", false, 1, {"-vn", "-c:a", "libopus", "-af", "aformat=s32:48000", "-b:a", "256k"}},
        {"xxflac", "flac", true, 2, {"-vn", "-c:a", "flac", "-af", "aformat=s32:48000", "-strict", "-2"}},
        {"xflac", "flac", false, 2, {"-vn", "-c:a", "flac", "-af", "aformat=s32:192000", "-strict", "-2"}},
        {"xxwav", "wav", true, 2, {"-vn", "-c:a", "pcm_s32le", "-af", "aformat=s32:48000"}},
        {"xwav", "wav", false, 2, {"-vn", "-c:a", "pcm_s32le", "-af", "aformat=s32:192000"}},
        {"xxm4a", "m4a", true, 2, {"-vn", "-c:a", "alac", "-af", "aformat=s32:48000"}},
        {"xm4a", "m4a", false, 2, {"-vn", "-c:a", "alac", "-af", "aformat=s32:192000"}},
    };
    for (const Case &c : cases) {
        const std::optional<AudioPreset> p = AudioPresetByName(c.name);
        // Fatal on purpose, because the optional is dereferenced right after.
        ASSERT_TRUE(p) << c.name;
        EXPECT_EQ(p->extension, c.ext);
        EXPECT_EQ(p->at48k, c.at48k) << c.name;
        EXPECT_EQ(AudioCodecArguments(p->extension, p->at48k, c.channels), c.args) << c.name;
    }
    EXPECT_FALSE(AudioPresetByName("xxN5"));
    EXPECT_FALSE(AudioPresetByName("mnilog"));
    const QStringList args = AudioConversionArguments("/in/-a.m4a", "/out/-a.mp3", "mp3", false, 2);
    // -n makes ffmpeg refuse to overwrite an existing output and -nostdin keeps it from waiting
    // for a terminal. The file: prefix on the output makes ffmpeg read the rest as a path, even if
    // it contains a colon.
    EXPECT_EQ(args.mid(0, 6), (QStringList{"-n", "-nostdin", "-hide_banner", "-ignore_unknown", "-i", "/in/-a.m4a"}));
    EXPECT_EQ(args.last(), "file:/out/-a.mp3");
    EXPECT_FALSE(args.contains("-y"));
}

TEST(Aria2HandOverNames, PageNamesBecomeOneSafeFileName)
{
    struct Case
    {
        QString in;
        QString out;
    };
    // "../../x" loses its slashes, becoming "....x", and then its leading dots. The "d" is a
    // separate literal because it would otherwise be read as part of the \x7f escape, and the null
    // is added as a QChar because it would end a C string. A name can come out empty.
    const Case cases[] = {
        {"../../x", "x"},
        {"a/b\\c", "ab\\c"},
        {QString("a") + QChar(0) + "b\tc\x7f" + "d", "abcd"},
        {"-rf name", "rf name"},
        {". .hidden", "hidden"},
        {"普通 标题", "普通 标题"},
        {"///", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SafeFileName(c.in), c.out) << c.in.toStdString();
    // 90 CJK characters are 270 bytes: cut at a whole character within 180 bytes.
    const QString longName(90, QChar(0x4e2d));
    const QString cut = SafeFileName(longName);
    EXPECT_EQ(cut.size(), 60);
    EXPECT_LE(cut.toUtf8().size(), 180);
    // The limit counts UTF-8 bytes: 100 letters leave 2 of 102, too few for the emoji's 4. The cut
    // ends there, and later letters do not fill the gap.
    const QString emoji = QString(100, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80") + QString(100, u'b');
    const QString cut2 = SafeFileName(emoji, 102);
    EXPECT_EQ(cut2, QString(100, u'a'));  // the 4-byte character does not fit, and is not split
}

TEST(Aria2HandOverItems, DirectFormatsWithHeadersOthersLogged)
{
    // The string is raw, so \r\n reaches the parser as JSON escapes and becomes a real line break
    // in the Referer. "aud" and "file" have no protocol, which leaves only their address to
    // decide.
    JsonNode page = json(R"({"id":"v1","fulltitle":"../../x","PostUrl":"http://127.0.0.1:1/page",
        "webpage_url":"http://other/","formats":{
        "720p":{"format_id":"720p","ext":"mp4","protocol":"http","url":"http://127.0.0.1:1/v.mp4",
                "http_headers":{"User-Agent":"UA-1","Referer":"http://127.0.0.1:1/page\r\nX-Evil: 1"}},
        "hls":{"format_id":"hls","ext":"mp4","protocol":"m3u8_native","url":"http://127.0.0.1:1/m.m3u8"},
        "aud":{"format_id":"aud","ext":"m4a","url":"ftp://127.0.0.1/a.m4a"},
        "file":{"format_id":"file","ext":"mp4","url":"file:///etc/passwd"},
        "unused":{"format_id":"unused","ext":"mp4","protocol":"https","url":"https://127.0.0.1/u.mp4"}}})");
    // The ids are passed in another order than the page lists them, yet the results follow the
    // page: 720p, hls, aud, file. "unused" is not selected and leaves no log line.
    const Aria2HandOver h = BuildAria2HandOver(page, {"aud", "hls", "720p", "file"}, "/out", "127.0.0.1:3128");
    EXPECT_EQ(h.urls.toText(), R"({"720p":"http://127.0.0.1:1/v.mp4","aud":"ftp://127.0.0.1/a.m4a"})");
    ASSERT_EQ(h.log.size(), 4);
    EXPECT_EQ(h.log[0], QStringLiteral("增加下载任务: 720p.mp4"));
    EXPECT_TRUE(h.log[1].startsWith(QStringLiteral("跳过"))) << h.log[1].toStdString();
    EXPECT_TRUE(h.log[1].endsWith(QStringLiteral("hls.mp4")));
    EXPECT_EQ(h.log[2], QStringLiteral("增加下载任务: aud.m4a"));
    EXPECT_TRUE(h.log[3].startsWith(QStringLiteral("跳过")));

    const JsonNode *video = h.options.find("720p");
    ASSERT_TRUE(video);
    // The line break inside the Referer is dropped, so the value stays one header instead of
    // turning into two.
    EXPECT_EQ(video->find("header")->toText(),
              R"(["User-Agent: UA-1","Referer: http://127.0.0.1:1/pageX-Evil: 1"])");
    EXPECT_EQ(video->text("use-head"), "true");
    EXPECT_EQ(video->text("user-agent"), "UA-1");
    // The title "../../x" goes through the same name cleaning and then gets the format's
    // extension.
    EXPECT_EQ(video->text("out"), "x.mp4");
    EXPECT_EQ(video->text("all-proxy"), "127.0.0.1:3128");
    EXPECT_EQ(video->text("dir"), "/out");
    const JsonNode *audio = h.options.find("aud");
    ASSERT_TRUE(audio);
    EXPECT_FALSE(audio->contains("header"));
    EXPECT_EQ(audio->text("user-agent"), DefaultVideoUserAgent);
    // PostUrl wins over webpage_url when the page has both.
    EXPECT_EQ(h.extra.toText(), R"({"videoChekd":{"720p":"720p","aud":"aud"},"videoUrl":"http://127.0.0.1:1/page"})");

    // Without a title the id names the file; without any address the page URL is empty.
    const JsonNode bare = json(R"({"webpage_url":"http://w/","formats":{"1":{"format_id":"1","ext":"mp4",
        "url":"https://h/v.mp4"}}})");
    // An empty folder or proxy leaves its option out altogether, and webpage_url steps in for the
    // absent PostUrl.
    const Aria2HandOver b = BuildAria2HandOver(bare, {"1"}, "", "");
    EXPECT_EQ(b.options.find("1")->text("out"), "1.mp4");
    EXPECT_FALSE(b.options.find("1")->contains("dir"));
    EXPECT_FALSE(b.options.find("1")->contains("all-proxy"));
    EXPECT_EQ(b.extra.text("videoUrl"), "http://w/");
}

TEST(PlaylistScript, EveryArgumentQuotedAndTheAddressAfterDoubleDash)
{
    PlaylistRequest r;
    r.kind = "dlmkv";
    r.ytdlp = "/data/yt-dlp";
    // yt-dlp reads % in the output path as the start of a template field, so the one in the folder
    // must be doubled: 100% becomes 100%%.
    r.outdir = "/home/u/100%/out";
    r.ffmpegFolder = "/data";
    // The x delimiter is needed because the address itself contains )", which would end a plain
    // raw string. The outer spaces are expected to be trimmed.
    r.url = R"x( http://h/list?a='1'&b="$(touch /tmp/p)" )x";
    EXPECT_EQ(PlaylistArguments(r),
              (QStringList{"-f", "bv*+ba/b", "--embed-thumbnail", "--embed-metadata", "--merge-output-format", "mkv",
                           "-o", "/home/u/100%%/out/%(playlist_title)s/%(title)s.%(ext)s", "--ffmpeg-location",
                           "/data", "--", R"x(http://h/list?a='1'&b="$(touch /tmp/p)")x"}));
    const QString script = PlaylistScript(r);
    EXPECT_TRUE(script.startsWith("#!/bin/sh\n'/data/yt-dlp' '-f' 'bv*+ba/b' "));
    // Nothing is expanded inside single quotes, so $(...) stays text. A single quote in the
    // address closes the quoting, is added escaped, and reopens it: ' becomes '\''.
    EXPECT_TRUE(script.contains(R"x('--' 'http://h/list?a='\''1'\''&b="$(touch /tmp/p)"')x")) << script.toStdString();

    // The same request is reused, so the ids, the proxy and the cleared ffmpeg folder also hold
    // for the dlmp4 check at the end.
    r.kind = "dldef";
    r.formatIds = QStringList{"137", "140"};
    r.proxy = "socks5://127.0.0.1:1080";
    r.ffmpegFolder.clear();
    const QStringList args = PlaylistArguments(r);
    EXPECT_EQ(args.mid(0, 4), (QStringList{"-f", "137+140", "--proxy", "socks5://127.0.0.1:1080"}));
    EXPECT_FALSE(args.contains("--ffmpeg-location"));
    EXPECT_FALSE(args.contains("--merge-output-format"));
    r.kind = "dlmp4";
    EXPECT_TRUE(PlaylistArguments(r).contains("mp4"));
}

TEST(FfmpegUpdaterTexts, LatestBuildChecksumAndVersion)
{
    EXPECT_EQ(LatestBuildFromText(" 2024-01-01-git-abc \n"), "2024-01-01-git-abc");
    // The longest accepted text is 29 characters; 30 gives an empty result.
    EXPECT_EQ(LatestBuildFromText(QString(30, u'a')), "");
    EXPECT_EQ(LatestBuildFromText(QString(29, u'a')), QString(29, u'a'));
    EXPECT_EQ(LatestBuildFromText("<html>"), "<html>");
    const QString sum(64, u'A');
    // Exactly 64 hex digits must open the text; what follows the space is ignored. The result is
    // lower case, so sums can be compared directly.
    EXPECT_EQ(ChecksumFromText(sum + "  ffmpeg-git-essentials.7z\n"), sum.toLower());
    EXPECT_EQ(ChecksumFromText(sum.toLower()), sum.toLower());
    EXPECT_EQ(ChecksumFromText(QString(63, u'a')), "");
    EXPECT_EQ(ChecksumFromText(QString(65, u'a')), "");
    EXPECT_EQ(ChecksumFromText("<html>" + sum), "");
    // A build that starts with a date is cut to that date, while a release keeps everything up to
    // the space, hyphen included.
    EXPECT_EQ(FfmpegVersionFromOutput("ffmpeg version 2024-01-01-git-abc Copyright"), "2024-01-01");
    EXPECT_EQ(FfmpegVersionFromOutput("ffmpeg version 5.1.9-0+deb12u1 Copyright"), "5.1.9-0+deb12u1");
    EXPECT_EQ(FfmpegVersionFromOutput("nothing"), "");
    // The base ends in a slash and the version path begins with one; joining them must leave a
    // single slash, and a path without one works too.
    FfmpegUpdateSource s{"https://h:1/", "/v", "a.7z", "/s", ""};
    EXPECT_EQ(s.url(s.versionPath), "https://h:1/v");
    EXPECT_EQ(s.url(s.archivePath), "https://h:1/a.7z");
}
