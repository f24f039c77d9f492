// The merge list's pure pieces: the concat list text, the output names, the subtitle
// merge command and the same-format comparison of ffmpeg's stream lines.
#include "common/process/programcall.h"
#include "media/concatlist.h"
#include "media/joinoutputname.h"
#include "media/joinreencode.h"
#include "media/joinformatcheck.h"
#include "media/mergelistjob.h"
#include "media/streamformatcheck.h"
#include "media/subtitlemerge.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace media;

// Within single quotes the concat demuxer takes every character literally, so the quote itself is
// the one character needing care: close the string, write \', open it again. Two quotes in a row
// give '/v/' \' '' \' '.mp4' run together, with an empty quoted string in the middle. Double
// quotes, backslashes, # and spaces stay as they are.
TEST(ConcatList, QuotesEveryPathForTheConcatDemuxer)
{
    const struct
    {
        const char16_t *path;
        const char16_t *line;
    } cases[] = {
        {u"/v/a.mp4", u"file '/v/a.mp4'"},
        {u"/v/it's.mp4", u"file '/v/it'\\''s.mp4'"},
        {u"/v/''.mp4", u"file '/v/'\\'''\\''.mp4'"},
        {u"/v/\"q\" b.mkv", u"file '/v/\"q\" b.mkv'"},
        {u"/v/back\\slash #1.mkv", u"file '/v/back\\slash #1.mkv'"},
        {u"/视频/片段 1.mkv", u"file '/视频/片段 1.mkv'"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConcatList::EntryLine(QString::fromUtf16(c.path)), QString::fromUtf16(c.line));
    // The last entry ends with a newline as well.
    EXPECT_EQ(ConcatList::ListText({QStringLiteral("/v/x.mp4"), QStringLiteral("/v/y.mp4")}),
              u"file '/v/x.mp4'\nfile '/v/y.mp4'\n");
}

// The list holds one entry per line, so a line break in a name would end its entry and turn the
// rest of the name into another directive. Quoting is not relied on for this; such names are
// reported instead.
TEST(ConcatList, RefusesNamesWithLineBreaks)
{
    // The second and third paths both contain a line break, and the first of them in list order is
    // returned whole. When every path can be listed, the result is empty.
    EXPECT_EQ(ConcatList::FirstUnlistable({QStringLiteral("/v/a"), QStringLiteral("/v/b\nfile '/etc/passwd'"),
                                           QStringLiteral("/v/c\r")}),
              u"/v/b\nfile '/etc/passwd'");
    // A lone carriage return counts as a line break, not just a newline.
    EXPECT_TRUE(ConcatList::HasLineBreak(QStringLiteral("a\rb")));
    EXPECT_TRUE(ConcatList::FirstUnlistable({QStringLiteral("/v/a b"), QStringLiteral("/v/it's")}).isEmpty());
}

TEST(ConcatList, ArgumentsMatchTheLoggedLine)
{
    // -safe 0 is needed because the concat demuxer otherwise rejects absolute paths, which is what
    // the list contains.
    const QString text = ConcatList::ArgumentText(QStringLiteral("/l/fconcat.txt"), QStringLiteral("mp4"), QStringLiteral("/v/_x.mp4"));
    EXPECT_EQ(text, u"-y -hide_banner -f concat -safe 0 -i \"/l/fconcat.txt\" -c copy -f mp4 \"/v/_x.mp4\"");
    // The logged text and the argument list are built by separate calls. Parsing the text back
    // must give the same words, so a change to one has to be made to the other.
    EXPECT_EQ(ProgramCall::fromCommandLine(QStringLiteral("ffmpeg"), text).args,
              ConcatList::Arguments(QStringLiteral("/l/fconcat.txt"), QStringLiteral("mp4"), QStringLiteral("/v/_x.mp4")));
}

TEST(MergeListJob, TheJoinedLengthMustMatchTheInputs)
{
    // A small difference passes in either direction: 0.02 s too long here, 0.35 s too short on the
    // next line. A shortfall of 1.0 s fails, and so does a negative length.
    EXPECT_TRUE(MergeListJob::DurationMatches(4.52, 4.5, 3));
    EXPECT_TRUE(MergeListJob::DurationMatches(4.15, 4.5, 3));
    EXPECT_FALSE(MergeListJob::DurationMatches(3.5, 4.5, 3));  // a one-second clip is missing
    EXPECT_FALSE(MergeListJob::DurationMatches(-1, 4.5, 3));
}

// The output goes beside the lead file with an underscore before its name. The mp4 flag decides
// extension and container, whatever the lead's own extension is.
TEST(JoinOutputName, NamesBesideTheLeadRefusesInputsAndSkipsTakenNames)
{
    // These names stand in for files already on disk. With both "_b.mkv" and "_b (2).mkv" taken,
    // the lead b.mkv must come out as "_b (3).mkv".
    const QSet<QString> held{QStringLiteral("/v/_b.mkv"), QStringLiteral("/v/_b (2).mkv")};
    const auto taken = [&held](const QString &p) { return held.contains(p); };
    const struct
    {
        QString lead;
        QStringList inputs;
        bool mp4;
        QString path;
        QString container;
    } cases[] = {
        {"/v/x.mp4", {"/v/x.mp4", "/v/y.mp4"}, true, "/v/_x.mp4", "mp4"},
        {"/v/x.mp4", {"/v/x.mp4", "/v/y.mp4"}, false, "/v/_x.mkv", "matroska"},
        {"/v/a.b.mkv", {"/v/a.b.mkv"}, false, "/v/_a.b.mkv", "matroska"},
        {"/v/b.mkv", {"/v/b.mkv", "/v/c.mkv"}, false, "/v/_b (3).mkv", "matroska"},
        {"/v/x.mp4", {"/v/x.mp4", "/v/_x.mkv"}, false, "", "matroska"},
        {"/v/x.mp4", {"/v/x.mp4", "/v/./_x.mkv"}, false, "", "matroska"},
    };
    for (const auto &c : cases) {
        // An output equal to an input is refused rather than numbered, although the taken callback
        // answers false for /v/_x.mkv. The "/v/./_x.mkv" case shows that paths are compared after
        // normalising, not as raw text. In a.b.mkv only the last suffix counts as the extension.
        const JoinOutput out = JoinOutputName::Choose(c.lead, c.inputs, c.mp4, taken);
        EXPECT_EQ(out.path, c.path) << c.lead.toStdString();
        // The container is filled in even when the name is refused.
        EXPECT_EQ(out.container, c.container);
        // Exactly one of path and refusal is set, so a caller can test either.
        EXPECT_EQ(out.refusal.isEmpty(), !c.path.isEmpty());
    }
    EXPECT_EQ(JoinOutputName::Choose(QStringLiteral("/v/x.mp4"), {QStringLiteral("/v/x.mp4"), QStringLiteral("/v/_x.mkv")}, false, taken)
                  .refusal,
              u"输出文件就是列表中的文件, 合并已取消: /v/_x.mkv");
}

namespace {

// Compose takes the bare stream array, not the whole probe object with its "streams" key.
JsonNode streamsOf(const char *json)
{
    return JsonNode::fromJson(json);
}

// The cover at index 3 has codec_type "video" like the real picture, and attached_pic alone tells
// them apart. The subtitle at index 2 matters when old subtitles are kept.
const char *const kVideoWithCover = R"([
  {"index":0,"codec_name":"h264","codec_type":"video","disposition":{"attached_pic":0}},
  {"index":1,"codec_name":"aac","codec_type":"audio","disposition":{"attached_pic":0}},
  {"index":2,"codec_name":"ass","codec_type":"subtitle","disposition":{"attached_pic":0}},
  {"index":3,"codec_name":"png","codec_type":"video","disposition":{"attached_pic":1}}
])";

} // namespace

TEST(SubtitleMerge, WorkedExampleComesOutByteForByte)
{
    SubtitleMergeOptions o;
    o.keepOld = false;
    o.textMode = false;
    o.mp4 = false;
    o.threads = 4;
    // The order decides the input numbers in the maps: the video must be input 0, and the added
    // subtitles start at input 1.
    const QStringList inputs = SubtitleMerge::OrderInputs({QStringLiteral("D:\\v\\a.mkv"), QStringLiteral("D:\\v\\b.ass")});
    const SubtitleMergeCommand c = SubtitleMerge::Compose(inputs, streamsOf(kVideoWithCover), o,
                                                          QStringLiteral("D:\\v\\_a.mkv"), QStringLiteral("matroska"));
    // 0:v? would also take the cover, so -map -0:3? removes it again and has to come after it. The
    // old subtitle is not mapped because keepOld is false, which makes the added one output
    // subtitle 0. The trailing question marks let ffmpeg go on when nothing matches. The runs of
    // two and three spaces belong to the expected text.
    EXPECT_EQ(c.text,
              u"-y -hide_banner -i \"D:\\v\\a.mkv\" -i \"D:\\v\\b.ass\"   -map 0:v? -map 0:a? -map -0:3? -map 1:s? -c:v copy "
              u"-c:a copy  -c:s:0 ass -map_chapters -1 -disposition:v:0 default+forced -disposition:a:0 default+forced "
              u"-disposition:s:0 default+forced -threads 4 -f matroska \"D:\\v\\_a.mkv\"");
    // The run gets the same words, each path one argument.
    EXPECT_EQ(ProgramCall::fromCommandLine(QStringLiteral("ffmpeg"), c.text).args, c.arguments);
}

TEST(SubtitleMerge, KeepsOldSubtitlesWithOneCodecPerStreamAndPerAddedInput)
{
    SubtitleMergeOptions o;
    o.keepOld = true;
    o.textMode = true;
    o.threads = 2;
    // The kept subtitle comes first in the output, so added files are numbered after it: s:0 is
    // the old ass stream, s:1 comes from b.srt and s:2 from c.ass. A wrong count of kept streams
    // would give every added file its neighbour's codec.
    const SubtitleMergeCommand c =
        SubtitleMerge::Compose({QStringLiteral("/v/a.mkv"), QStringLiteral("/v/b.srt"), QStringLiteral("/v/c.ass")},
                               streamsOf(kVideoWithCover), o, QStringLiteral("/v/_a.mkv"), QStringLiteral("matroska"));
    // Keeping old subtitles maps all of input 0 and then takes out the cover, instead of naming
    // video and audio.
    EXPECT_TRUE(c.text.contains(u"   -map 0? -map -0:3? -map 1:s? -map 2:s? -c:v copy -c:a copy  -c:s:0 srt -c:s:1 srt -c:s:2 text "
                                u"-map_chapters"))
        << c.text.toStdString();

    // A video without subtitles keeps the plain video and audio map.
    const SubtitleMergeCommand plain = SubtitleMerge::Compose(
        {QStringLiteral("/v/a.mkv"), QStringLiteral("/v/b.srt")},
        streamsOf(R"([{"index":0,"codec_type":"video"},{"index":1,"codec_type":"audio"}])"), o, QStringLiteral("/v/_a.mkv"),
        QStringLiteral("matroska"));
    // keepOld is still true here, but there is no old subtitle to keep, so the first added file
    // becomes s:0 and no cover has to be removed.
    EXPECT_TRUE(plain.text.contains(u"   -map 0:v? -map 0:a? -map 1:s? -c:v copy -c:a copy  -c:s:0 srt -map_chapters"))
        << plain.text.toStdString();
}

TEST(SubtitleMerge, CodecChoicesFitTheContainer)
{
    const auto opts = [](bool text, bool mp4) {
        SubtitleMergeOptions o;
        o.textMode = text;
        o.mp4 = mp4;
        return o;
    };
    // MP4 outranks the text option: even s.vtt without text mode becomes mov_text. Otherwise text
    // mode gives srt for .srt files and text for the other types tried, and without it the codec
    // follows the extension, with .sup copied. The extension is matched without regard to case.
    const struct
    {
        const char *file;
        bool text, mp4;
        const char *codec;
    } added[] = {
        {"s.srt", true, false, "srt"},      {"s.SRT", true, false, "srt"},   {"s.ass", true, false, "text"},
        {"s.vtt", true, false, "text"},     {"s.srt", false, false, "srt"},  {"s.ass", false, false, "ass"},
        {"s.ssa", false, false, "ssa"},     {"s.vtt", false, false, "webvtt"}, {"s.sup", false, false, "copy"},
        {"s.srt", true, true, "mov_text"},  {"s.ass", true, true, "mov_text"}, {"s.vtt", false, true, "mov_text"},
    };
    for (const auto &c : added)
        EXPECT_EQ(SubtitleMerge::AddedCodec(QString::fromLatin1(c.file), opts(c.text, c.mp4)), QLatin1String(c.codec))
            << c.file << c.text << c.mp4;
    // Bitmap subtitles (hdmv_pgs_subtitle, dvd_subtitle) are copied whatever the options say,
    // since an encoder change cannot turn pictures into text. mov_text becomes srt outside MP4
    // because Matroska does not carry it. In text mode a kept ass stream becomes srt, while an
    // added .ass file becomes text.
    const struct
    {
        const char *codec;
        bool text, mp4;
        const char *out;
    } kept[] = {
        {"subrip", false, false, "srt"},  {"ass", true, false, "srt"},      {"ass", false, false, "copy"},
        {"mov_text", false, false, "srt"}, {"ass", false, true, "mov_text"}, {"hdmv_pgs_subtitle", true, false, "copy"},
        {"dvd_subtitle", false, true, "copy"},
    };
    for (const auto &c : kept)
        EXPECT_EQ(SubtitleMerge::KeptCodec(QString::fromLatin1(c.codec), opts(c.text, c.mp4)), QLatin1String(c.out))
            << c.codec << c.text << c.mp4;
}

TEST(SubtitleMerge, TheLastMediaFileOfTheListIsTheVideo)
{
    // m2.mp4 is the last media file and moves to the front. The other media file follows, then the
    // subtitles in their list order.
    EXPECT_EQ(SubtitleMerge::OrderInputs({"/v/s1.srt", "/v/m1.mkv", "/v/s2.ass", "/v/m2.mp4", "/v/s3.vtt"}),
              (QStringList{"/v/m2.mp4", "/v/m1.mkv", "/v/s1.srt", "/v/s2.ass", "/v/s3.vtt"}));
    // A path without an extension counts as media, so it can be chosen as the video.
    EXPECT_TRUE(SubtitleMerge::IsMediaEntry(QStringLiteral("/v/noextension")));
    EXPECT_TRUE(SubtitleMerge::IsMediaEntry(QStringLiteral("/v/CLIP.MKV")));
    EXPECT_FALSE(SubtitleMerge::IsMediaEntry(QStringLiteral("/v/a.srt")));
    EXPECT_FALSE(SubtitleMerge::HasMediaEntry({QStringLiteral("/v/a.srt"), QStringLiteral("/v/b.ass")}));
}

namespace {

// ffmpeg's description of an input, as it prints it.
QStringList describe(int n, const QString &path, const QString &audioLanguage = QStringLiteral("eng"),
                     const QString &size = QStringLiteral("160x120"))
{
    // Language and frame size are the two things a caller can vary, one meant to be ignored by the
    // comparison and the other meant to be noticed.
    const QString k = QString::number(n);
    // The two-argument arg() replaces both markers in one pass, so a percent sign in the path
    // cannot be taken for a marker.
    return {QStringLiteral("Input #%1, matroska,webm, from '%2':").arg(k, path),
            QStringLiteral("  Metadata:"),
            QStringLiteral("    ENCODER         : Lavf59.27.100"),
            QStringLiteral("  Duration: 00:00:01.02, start: 0.000000, bitrate: 261 kb/s"),
            QStringLiteral("  Stream #%1:0: Video: h264 (Constrained Baseline), yuv420p(progressive), %2 [SAR 1:1 DAR 4:3], 10 fps")
                .arg(k, size),
            QStringLiteral("    Metadata:"),
            QStringLiteral("      DURATION        : 00:00:01.023000000"),
            QStringLiteral("  Stream #%1:1(%2): Audio: aac (LC), 44100 Hz, mono, fltp").arg(k, audioLanguage)};
}

} // namespace

TEST(StreamFormatCheck, ReadsOneEntryPerInputWithItsStreamLines)
{
    JsonNode list = JsonNode::object();
    // The trailing error line belongs to a file that was not opened. It must add no entry, so the
    // count stays at 2.
    const QStringList lines = describe(0, QStringLiteral("/v/a.mkv")) + describe(1, QStringLiteral("/v/it's.mkv"))
                              + QStringList{QStringLiteral("/v/bad.mp4: Invalid data found when processing input")};
    EXPECT_EQ(StreamFormatCheck::ReadDescriptions(lines, list), 2);
    ASSERT_EQ(list.size(), 2);
    // The path contains a quote itself, so it must be read up to the closing quote of the line,
    // not up to the first one.
    EXPECT_EQ(list.nameAt(1), u"/v/it's.mkv");
    // Input number and language are removed from each line, leaving "#0 Video: ..." and "#1 Audio:
    // ...". Without that, two equal files would differ merely by being input 0 and input 1.
    EXPECT_EQ(list.at(0).toText(),
              u"{\"0\":\"#0 Video: h264 (Constrained Baseline), yuv420p(progressive), 160x120 [SAR 1:1 DAR 4:3], 10 fps\","
              u"\"1\":\"#1 Audio: aac (LC), 44100 Hz, mono, fltp\"}");
    // The reason is what follows the path and its colon on the error line.
    EXPECT_EQ(StreamFormatCheck::ReasonFor(lines, QStringLiteral("/v/bad.mp4")), u"Invalid data found when processing input");
}

TEST(StreamFormatCheck, ComparesNeighbours)
{
    // Each unequal pair of neighbours adds two. In the third case the middle file differs from
    // both sides, so two pairs give 4, although files 1 and 3 are equal. In the fourth only the
    // last pair differs, giving 2.
    const struct
    {
        QList<QStringList> inputs;
        int count;
    } cases[] = {
        {{describe(0, "/v/1.mkv")}, 0},
        {{describe(0, "/v/1.mkv"), describe(1, "/v/2.mkv", "chi")}, 0},  // the language is not compared
        {{describe(0, "/v/1.mkv"), describe(1, "/v/2.mkv", "eng", "320x240"), describe(2, "/v/3.mkv")}, 4},
        {{describe(0, "/v/1.mkv"), describe(1, "/v/2.mkv"), describe(2, "/v/3.mkv", "eng", "320x240")}, 2},
    };
    for (const auto &c : cases) {
        QStringList lines;
        for (const QStringList &in : c.inputs)
            lines += in;
        JsonNode list = JsonNode::object();
        StreamFormatCheck::ReadDescriptions(lines, list);
        // Starting at -1 makes a call that leaves the count unset fail, even in the cases that
        // expect 0.
        int count = -1;
        const JsonNode err = StreamFormatCheck::CompareNeighbours(list, count);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(err.size(), c.count);
    }
}

TEST(StreamFormatCheck, TextsOfTheResult)
{
    EXPECT_EQ(StreamFormatCheck::PassedText(1), u"共检查1个视频文件, 一切正常完全相同!");
    // The result is filled by hand, so the parts of the report are independent: errCount supplies
    // the 2 in the text, while the empty Err object is printed as {}.
    StreamFormatResult r;
    r.fileCount = 3;
    r.described = true;
    r.errCount = 2;
    r.record.set("Err", JsonNode::object());
    r.unreadable << UnreadableFile{QStringLiteral("/v/bad.mp4"), QStringLiteral("Invalid data found when processing input")};
    EXPECT_FALSE(r.passed());
    EXPECT_EQ(StreamFormatCheck::ReportText(r),
              u"共检查3个视频文件\r\n以下2文件存在异常: \r\n{}\r\n以下1个文件无法读取, 未参与比较: \r\n/v/bad.mp4  (Invalid data "
              u"found when processing input)");
}

TEST(JoinFormatCheck, ComparesWhatACopyCannotCarryThrough)
{
    // Commas inside parentheses do not split, so the pixel format with its colour details stays
    // one part. The bit rate, the frame rates and the (default) and (forced) marks are dropped.
    EXPECT_EQ(JoinFormatCheck::FormatParts(QStringLiteral(
                  "Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, progressive), 640x360 [SAR 1:1 DAR 16:9], "
                  "1739 kb/s, 29.97 fps, 29.97 tbr, 90k tbn (default) (forced)")),
              (QStringList{"Video: h264 (High) (avc1 / 0x31637661)", "yuv420p(tv, bt709, progressive)",
                           "640x360 [SAR 1:1 DAR 16:9]"}));
    // Builds an entry in the shape ReadDescriptions produces: keys "0", "1" and so on, with each
    // value starting "#n ".
    const auto entry = [](std::initializer_list<const char *> lines) {
        JsonNode e = JsonNode::object();
        int n = 0;
        for (const char *l : lines) {
            e.add(std::to_string(n), JsonNode(QStringLiteral("#%1 ").arg(n) + QString::fromUtf8(l)));
            ++n;
        }
        return e;
    };
    const JsonNode first = entry({"Video: h264 (High), yuv420p(progressive), 640x360 [SAR 1:1 DAR 16:9], 900 kb/s, 25 fps",
                                  "Audio: aac (LC), 44100 Hz, stereo, fltp, 128 kb/s (default)"});
    // Differs from the first clip in bit rate, frame rate and the default mark alone, so it must
    // not be reported.
    const JsonNode sameButRates = entry({"Video: h264 (High), yuv420p(progressive), 640x360 [SAR 1:1 DAR 16:9], 300 kb/s, 30 fps",
                                         "Audio: aac (LC), 44100 Hz, stereo, fltp, 96 kb/s"});
    const JsonNode smaller = entry({"Video: h264 (High), yuv420p(progressive), 320x240 [SAR 1:1 DAR 4:3], 300 kb/s, 25 fps",
                                    "Audio: aac (LC), 48000 Hz, stereo, fltp"});
    const JsonNode otherCodecMute = entry({"Video: hevc (Main), yuv420p(tv), 640x360 [SAR 1:1 DAR 16:9]"});
    const QStringList paths{"/v/a.mp4", "/v/b.mp4", "/v/c.mp4", "/v/d.mkv"};
    // Every file is compared with the first one, unlike CompareNeighbours, because the first sets
    // the format of the joined file.
    const QList<JoinMismatch> m = JoinFormatCheck::Compare(paths, {first, sameButRates, smaller, otherCodecMute});
    ASSERT_EQ(m.size(), 2);
    // Positions count from 1: the entry at index 2 is reported as file 3.
    EXPECT_EQ(m[0].position, 3);
    EXPECT_EQ(m[0].path, u"/v/c.mp4");
    // Only the parts that differ are quoted, each beside the first file's value; the equal codec
    // and pixel format are left out.
    EXPECT_EQ(m[0].differences,
              (QStringList{"#0 Video: 320x240 [SAR 1:1 DAR 4:3] (第1个文件: 640x360 [SAR 1:1 DAR 16:9])",
                           "#1 Audio: 48000 Hz (第1个文件: 44100 Hz)"}));
    // Codec and pixel format differ and are listed together, while the equal frame size is
    // omitted. The missing audio stream is reported with the first file's description, again
    // without its bit rate.
    EXPECT_EQ(m[1].differences,
              (QStringList{"#0 Video: hevc (Main), yuv420p(tv) (第1个文件: h264 (High), yuv420p(progressive))",
                           "#1 Audio: 此文件没有此流 (第1个文件: aac (LC), 44100 Hz, stereo, fltp)"}));
    // mid(0, 1) passes the first mismatch alone. The heading shows the first file by name, the
    // entry shows its full path.
    EXPECT_EQ(JoinFormatCheck::MismatchText(paths, m.mid(0, 1)),
              u"以下文件与第1个文件 (a.mp4) 的规格不同, 直接合并 (流复制) 会得到无法正常播放的文件:\r\n第3个文件: /v/c.mp4"
              u"\r\n    #0 Video: 320x240 [SAR 1:1 DAR 4:3] (第1个文件: 640x360 [SAR 1:1 DAR 16:9])"
              u"\r\n    #1 Audio: 48000 Hz (第1个文件: 44100 Hz)");
}

TEST(JoinReencode, BringsEveryClipToTheFirstClipsFormat)
{
    const auto probe = [](const char *text) { return JsonNode::fromJson(text); };
    const JsonNode first = probe(R"({"streams":[
        {"index":0,"codec_type":"video","codec_name":"h264","width":640,"height":360,"sample_aspect_ratio":"1:1",
         "avg_frame_rate":"25/1","pix_fmt":"yuv420p"},
        {"index":1,"codec_type":"audio","codec_name":"aac","sample_rate":"44100","channel_layout":"stereo","bit_rate":"128000"}]})");
    // Stream 0 is a cover, so the picture to use is stream 1. The clip has no sound and needs
    // silence as long as itself.
    const JsonNode coverAndMute = probe(R"({"streams":[
        {"index":0,"codec_type":"video","codec_name":"png","disposition":{"attached_pic":1}},
        {"index":1,"codec_type":"video","codec_name":"vp9","width":320,"height":240}]})");
    const JsonNode soundOnly = probe(R"({"streams":[{"index":0,"codec_type":"audio","codec_name":"mp3"}]})");
    // Probes and lengths are matched to the paths by position. The lengths matter for clips
    // lacking a picture or sound: 1.5 s of silence for the second, 3.25 s of black for the third.
    const JoinReencodePlan plan = JoinReencode::Plan({"/v/a.mp4", "/v/b.webm", "/v/c.mp3"}, {first, coverAndMute, soundOnly},
                                                     {2.0, 1.5, 3.25}, "matroska", "/v/_a.mkv");
    ASSERT_TRUE(plan.refusal.isEmpty()) << plan.refusal.toStdString();
    EXPECT_EQ(plan.target, u"视频 h264 640x360 25/1 fps, 音频 aac 44100 Hz stereo");
    EXPECT_EQ(plan.arguments.mid(0, 9), (QStringList{"-nostdin", "-y", "-hide_banner", "-i", "/v/a.mp4", "-i",
                                                     "/v/b.webm", "-i", "/v/c.mp3"}));
    const QStringList graph = plan.arguments.at(10).split(u';');
    // The picture is shrunk or enlarged to fit 640x360 without distortion, then centred on a
    // padded frame. setpts makes the clip start at 0.
    EXPECT_EQ(graph.at(0), u"[0:0]scale=640:360:force_original_aspect_ratio=decrease:force_divisible_by=2,"
                           u"pad=640:360:(ow-iw)/2:(oh-ih)/2,setsar=1/1,fps=25/1,format=yuv420p,setpts=PTS-STARTPTS[v0]");
    EXPECT_TRUE(graph.at(2).startsWith(u"[1:1]scale=640:360:"));  // the cover is not the clip's video
    EXPECT_EQ(graph.at(3), u"anullsrc=r=44100:cl=stereo,atrim=duration=1.500000[a1]");
    EXPECT_EQ(graph.at(4), u"color=c=black:s=640x360:r=25/1:d=3.250000,format=yuv420p,setsar=1/1[v2]");
    EXPECT_EQ(graph.at(5), u"[2:0]aresample=44100,aformat=sample_rates=44100:channel_layouts=stereo,asetpts=PTS-STARTPTS[a2]");
    // The concat filter reads its inputs clip by clip, video before audio, so the labels must come
    // in this order and every clip needs both. That is why black or silence is generated for what
    // a clip lacks.
    EXPECT_EQ(graph.at(6), u"[v0][a0][v1][a1][v2][a2]concat=n=3:v=1:a=1[v][a]");
    // Codecs, and the audio bit rate of 128000, follow the first clip, not the vp9 or mp3 of the
    // others.
    EXPECT_EQ(plan.arguments.mid(11),
              (QStringList{"-map", "[v]", "-c:0", "libx264", "-crf:0", "18", "-preset:0", "veryfast", "-map", "[a]", "-c:1",
                           "aac", "-b:1", "128000", "-f", "matroska", "/v/_a.mkv"}));

    // A clip without sound whose length is unknown cannot be given silence.
    EXPECT_FALSE(JoinReencode::Plan({"/v/a.mp4", "/v/b.webm"}, {first, coverAndMute}, {2.0, -1}, "mp4", "/v/_a.mp4")
                     .refusal.isEmpty());
    // The finished file is probed and measured against the plan, so a frame size other than the
    // planned 640x360 yields a message.
    EXPECT_EQ(JoinReencode::CheckOutput(probe(R"({"streams":[{"codec_type":"video","width":320,"height":240},
        {"codec_type":"audio"}]})"), plan),
              u"合并结果的画面大小为 320x240, 不是 640x360.");
}
