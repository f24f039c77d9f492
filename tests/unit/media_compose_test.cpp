/*
 * Turns a user's choices and ffprobe stream data into ffmpeg command lines and output paths, and
 * compares the results with exact expected text. The choices() helper fills a ConversionChoices,
 * ComposeConversionPlan resolves it into a plan, and ComposeFileCommand writes the line from that
 * plan. Both stages produce their own notices, so the tests check each list where it arises. The
 * line carries placeholders for source and output until ConversionArguments splits it and puts the
 * real paths in. Output naming is tested separately, on plain path lists with no disk access
 * needed.
 */
#include "media/compose/conversioncomposer.h"
#include "media/compose/outputnaming.h"

#include <gtest/gtest.h>

using namespace media;

namespace {

// VStreams from ffprobe-like stream objects, in the given order.
JsonNode streamsOf(const char *json)
{
    JsonNode list = JsonNode::fromJson(json);
    JsonNode out = JsonNode::object();
    // Each stream is keyed by its ffprobe index, not its place in the list, so a list may start at
    // 1, as the audio-only table entry does. Code that takes the key for a position would pick the
    // wrong stream there.
    for (int i = 0; i < list.size(); ++i)
        out.set(std::to_string(list.at(i).integer("index")), list.at(i));
    return out;
}

// Video 0, stereo audio 1 (default), subrip 2.
const char *kVideoAudioSub = R"([
  {"index":0,"codec_type":"video","codec_name":"h264","disposition":{"default":1,"forced":0,"attached_pic":0}},
  {"index":1,"codec_type":"audio","codec_name":"aac","channels":2,"disposition":{"default":1,"forced":0}},
  {"index":2,"codec_type":"subtitle","codec_name":"subrip","disposition":{"default":0,"forced":0}}])";

// Mimics a dialog in which every stream is ticked and each list starts with 首选, followed by one
// item per stream of that type. Fields not set here, such as crfSpin, keep their defaults, and
// tests change single fields on the returned value.
ConversionChoices choices(const char *json, const QString &templ, const QString &format)
{
    ConversionChoices c;
    c.streams = streamsOf(json);
    // One flag per stream, in the same order as streams; the two must stay equal in length.
    for (int i = 0; i < c.streams.size(); ++i)
        c.checked << true;
    c.videoItems = {QStringLiteral("首选")};
    c.audioItems = c.videoItems;
    c.subtitleItems = c.videoItems;
    for (int i = 0; i < c.streams.size(); ++i) {
        const JsonNode &s = c.streams.at(i);
        // An item reads like "#1 audio". The number is the ffprobe index, so it can differ from
        // the item's place in its list.
        const QString item = QStringLiteral("#%1 %2").arg(s.integer("index")).arg(s.text("codec_type"));
        if (s.text("codec_type") == u"video")
            c.videoItems << item;
        else if (s.text("codec_type") == u"audio")
            c.audioItems << item;
        else if (s.text("codec_type") == u"subtitle")
            c.subtitleItems << item;
    }
    // Entry 0 is 首选, so a size above 1 means a real stream exists and entry 1 is the first of
    // them. With no such stream the choice stays on 首选.
    c.videoIndex = c.videoItems.size() > 1 ? 1 : 0;
    c.audioIndex = c.audioItems.size() > 1 ? 1 : 0;
    c.subtitleIndex = 0;
    c.templateText = templ;
    c.formatText = format;
    // A fixed count keeps the expected "-threads 8" independent of the machine running the tests.
    c.coreCount = 8;
    return c;
}

QString lineOf(const ConversionChoices &c)
{
    return ComposeFileCommand(ComposeConversionPlan(c)).line;
}

} // namespace

TEST(ConversionComposer, WorkedExampleComesOutByteForByte)
{
    // Neither stream is marked default in the source, yet both come out as default+forced, because
    // the disposition follows the choice and not the source flag. The subtitle codec is written
    // even though there is no subtitle stream.
    ConversionChoices c = choices(R"([
      {"index":0,"codec_type":"video","codec_name":"h264","disposition":{"default":0}},
      {"index":1,"codec_type":"audio","codec_name":"aac","channels":2,"disposition":{"default":0}}])",
                                  QStringLiteral("X264_aac_srt"), QStringLiteral("mkv"));
    const ConversionPlan plan = ComposeConversionPlan(c);
    const FileCommand file = ComposeFileCommand(plan);
    // The whole line is compared, double spaces included, so even a change in spacing between
    // option groups fails here.
    EXPECT_EQ(file.line.toStdString(),
              "-y -hide_banner -threads 8 -i \"__SFILE__\"  -map 0:0? -map 0:1?  -c:v libx264 -preset veryfast "
              "-tune film -pix_fmt yuv420p -crf 23 -c:a aac -ac 2 -af aformat=s32:48000 -b:a 320k -c:s srt "
              "-map_chapters -1  -disposition:v:0 default+forced -disposition:a:0 default+forced  -f matroska "
              "\"__NFILE__\"");
    EXPECT_EQ(file.extension, u"mkv");
    EXPECT_EQ(plan.notices,
              (QStringList{QStringLiteral("策略选择: cbb_outext=X264_aac_srt, cbb_ext=mkv"),
                           QStringLiteral("编码路径: best_encoder=cpu, video_codec=libx264, audio_only=False"),
                           QStringLiteral("显卡加速: 当前命令未启用显式 -hwaccel 参数(可能为CPU编码/音频模式/拷贝模式).")}));
}

// One row of the table below: the choices to compose from, and pieces of text that tell whether
// the line came out right. Checking fragments keeps a row independent of options it is not about.
struct FragmentCase
{
    const char *name;
    const char *streams;
    const char16_t *templ;
    const char16_t *format;
    // The spin runs opposite to ffmpeg's scale: crf is 51 minus the spin, so 28 gives 23, 0 gives
    // 51 and 51 gives 0.
    int crfSpin;
    // This is a place in audioItems, not a stream number: 0 is 首选 and 2 is the second audio
    // stream.
    int audioIndex;        // -1: as chosen by default
    // Spaces at the ends of a fragment are deliberate: " -crf 51 " cannot match inside a longer
    // number or option.
    const char *present;   // fragment that must be in the line
    const char *absent;    // fragment that must not be (may be empty)
};

TEST(ConversionComposer, EdgeCaseFragments)
{
    const char *stereo = R"([{"index":0,"codec_type":"audio","codec_name":"aac","channels":2}])";
    const char *sixChannels = R"([{"index":0,"codec_type":"video"},{"index":1,"codec_type":"audio","channels":6}])";
    // The cover takes video place 0 and pushes the film to place 1, so options written per output
    // stream must count both.
    const char *coverFirst = R"([
      {"index":0,"codec_type":"video","codec_name":"png","disposition":{"attached_pic":1}},
      {"index":1,"codec_type":"video","codec_name":"h264","disposition":{"attached_pic":0}}])";
    // Three streams numbered from 1, with only the first marked default. Choosing the second must
    // clear the flag on a:0 and set it on a:1, while a:2 needs no option as it had no flag.
    const char *twoAudio = R"([
      {"index":1,"codec_type":"audio","channels":2,"disposition":{"default":1}},
      {"index":2,"codec_type":"audio","channels":2,"disposition":{"default":0}},
      {"index":3,"codec_type":"audio","channels":2,"disposition":{"default":0}}])";
    // Different channel counts cannot share one -ac, so the line needs -ac:a:0 2 and -ac:a:1 6.
    const char *mixedChannels = R"([
      {"index":0,"codec_type":"video"},
      {"index":1,"codec_type":"audio","channels":2},
      {"index":2,"codec_type":"audio","channels":6}])";
    // 首选 as template copies streams for mkv and mp4 but has to re-encode for audio formats such as
    // mp3. Subtitles become mov_text in mp4 whatever the template says. Rates are capped by
    // encoder: 192khz ends as 48000 for libopus and 96000 for aac, while flac keeps 192000; the
    // forbidden "192000" catches a rate that slips through. Six channels are reduced to 2 for webm
    // but kept for m4a and flac. An audio choice of 首选 asks for 6 channels even when the source is
    // stereo.
    const FragmentCase cases[] = {
        {"preferred format is mkv", kVideoAudioSub, u"首选", u"首选", 28, -1, " -f matroska \"", ""},
        {"preferred template copies", kVideoAudioSub, u"首选", u"mkv", 28, -1,
         " -c:v copy -c:a copy -c:s copy -map_chapters", ""},
        {"preferred template re-encodes for mp3", kVideoAudioSub, u"首选", u"mp3-48khz", 28, -1,
         " -vn -sn -dn -c:a libmp3lame -ar 48000 -ac 2 -b:a 320k \"", "copy"},
        {"ac3 has no channel option", stereo, u"X265_ac3_ssa", u"mkv", 28, -1,
         " -c:a ac3 -af aformat=s32:48000 -b:a 320k -c:s ssa", " -ac "},
        {"audio choice preferred gives 6", kVideoAudioSub, u"X264_aac_srt", u"mkv", 28, 0, " -c:a aac -ac 6 -af", ""},
        {"mp4 ssa becomes mov_text", kVideoAudioSub, u"X264_ac3_ssa", u"mp4", 28, -1,
         " -c:s mov_text -map_chapters -1 ", "-c:s ssa"},
        {"mp4 gets faststart", kVideoAudioSub, u"X264_ac3_ssa", u"mp4", 28, -1, " -f mp4 -movflags +faststart \"", ""},
        {"mp4 srt becomes mov_text", kVideoAudioSub, u"X264_aac_srt", u"mp4", 28, -1, " -c:s mov_text ", "-c:s srt"},
        {"mp4 copied text subtitles become mov_text", kVideoAudioSub, u"首选", u"mp4", 28, -1,
         " -c:v copy -c:a copy -c:s mov_text ", ""},
        {"cover then video", coverFirst, u"X264_aac_srt", u"mkv", 28, -1,
         " -disposition:v:0 attached_pic -disposition:v:1 default+forced ", ""},
        {"cover copied not re-encoded", coverFirst, u"X264_aac_srt", u"mkv", 28, -1, "-crf 23 -c:v:0 copy -c:a", ""},
        {"default unselected audio cleared", twoAudio, u"X264_aac_srt", u"mkv", 28, 2,
         " -disposition:a:0 0 -disposition:a:1 default+forced ", "disposition:a:2"},
        {"spin 0 gives crf 51", kVideoAudioSub, u"X264_aac_srt", u"mkv", 0, -1, " -crf 51 ", ""},
        {"spin 51 gives crf 0", kVideoAudioSub, u"X265_aac_srt", u"mkv", 51, -1,
         " -crf 0 -x265-params \"crf=0:aq-mode=3\"", ""},
        {"webm at 48000 stereo", sixChannels, u"X264_aac_srt", u"webm-192khz", 28, -1,
         " -c:a libopus -ar 48000 -ac 2 -b:a 192k \"", "192000"},
        {"m4a high rate at 96000", sixChannels, u"X264_aac_srt", u"m4a-192khz", 28, -1,
         " -c:a aac -profile:a aac_low -ar 96000 -ac 6 -b:a 256k \"", "192000"},
        {"flac high rate", sixChannels, u"首选", u"flac-192khz", 28, -1, " -c:a flac -ar 192000 -ac 6 \"", ""},
        {"mp3 maps only the chosen audio", twoAudio, u"首选", u"mp3-48khz", 28, 3,
         "\"  -map 0:3? -vn", "-map 0:1?"},
        {"differing channels per stream", mixedChannels, u"X264_aac_srt", u"mkv", 28, 1,
         " -c:a aac -ac:a:0 2 -ac:a:1 6 -af", " -ac 2 "},
        {"vcopy aac", kVideoAudioSub, u"Vcopy_aac_srt", u"mkv", 28, -1,
         " -c:v copy -c:a aac -ac 2 -af aformat=s32:48000 -b:a 320k -c:s srt ", ""},
        {"vp9", kVideoAudioSub, u"Vp9_aac_srt", u"mkv", 28, -1,
         " -c:v libvpx-vp9 -row-mt 1 -tile-columns 2 -frame-parallel 1 -deadline good -cpu-used 2 -pix_fmt yuv420p -crf 23 -b:v 0 -c:a", ""},
        {"av1", kVideoAudioSub, u"Av1_ac3_ssa", u"mkv", 28, -1,
         " -c:v libaom-av1 -cpu-used 4 -row-mt 1 -pix_fmt yuv420p -crf 23 -b:v 0 -c:a ac3", ""},
    };
    for (const FragmentCase &fc : cases) {
        // All rows share the same assertions, so the trace is what names the failing one.
        SCOPED_TRACE(fc.name);
        ConversionChoices c = choices(fc.streams, QString::fromUtf16(fc.templ), QString::fromUtf16(fc.format));
        c.crfSpin = fc.crfSpin;
        // Zero is a real choice, namely 首选, so the test must be for negative values and not for
        // zero.
        if (fc.audioIndex >= 0)
            c.audioIndex = fc.audioIndex;
        const QString line = lineOf(c);
        EXPECT_TRUE(line.contains(QString::fromUtf8(fc.present))) << line.toStdString();
        // QString::contains finds an empty string in every line, so a row that forbids nothing has
        // to skip this check.
        if (*fc.absent) {
            EXPECT_FALSE(line.contains(QString::fromUtf8(fc.absent))) << line.toStdString();
        }
    }
}

TEST(ConversionComposer, NoticesForFallbacksAndCompatibility)
{
    // 首选 is not a format word, so the plan settles on mkv and says so in its first notice.
    ConversionChoices c = choices(kVideoAudioSub, QStringLiteral("X264_ac3_ssa"), QStringLiteral("首选"));
    const ConversionPlan plan = ComposeConversionPlan(c);
    EXPECT_EQ(plan.notices.value(0), QStringLiteral("兜底提示: 输出格式 [首选] 未识别, 自动回退为 mkv."));
    EXPECT_EQ(plan.formatWord, u"mkv");

    // The subtitle change is reported by ComposeFileCommand, not by the plan. Comparing the full
    // list also shows that no other notice comes with it.
    c.formatText = QStringLiteral("mp4");
    const FileCommand mp4 = ComposeFileCommand(ComposeConversionPlan(c));
    EXPECT_EQ(mp4.notices, QStringList{QStringLiteral("兼容调整: mp4 不使用 ssa 字幕, 自动改为 mov_text.")});

    // An audio stream that claims 0 channels falls back to 2 with a notice.
    ConversionChoices zero = choices(R"([{"index":0,"codec_type":"audio","channels":0}])",
                                     QStringLiteral("X264_aac_srt"), QStringLiteral("mkv"));
    const ConversionPlan zp = ComposeConversionPlan(zero);
    // Passing 0 on would end up as "-ac 0", so the plan itself must already hold the replacement
    // value.
    EXPECT_EQ(zp.channels, 2);
    EXPECT_TRUE(zp.notices.contains(QStringLiteral("兜底提示: 声道数异常, 自动回退为 2 声道.")));
}

TEST(ConversionComposer, RatesTheEncodersCannotGiveAreSaid)
{
    // requestedRate keeps what the user asked for, even when the encoder's limit lowers the rate
    // written in the line. For webm-192khz the plan says 192000 while the notice announces 48000.
    // A later check of the output can then compare against the wish. Copied audio has no requested
    // rate, shown as 0.
    const struct { const char16_t *templ; const char16_t *format; int requested; const char *notice; } cases[] = {
        {u"首选", u"webm-192khz", 192000, "兼容调整: libopus 最高支持 48000 Hz, 192khz 改为 48000 Hz."},
        {u"首选", u"m4a-192khz", 192000, "兼容调整: aac 最高支持 96000 Hz, 192khz 改为 96000 Hz."},
        {u"首选", u"flac-192khz", 192000, ""},
        {u"首选", u"m4a-48khz", 48000, ""},
        {u"X264_aac_srt", u"mkv", 48000, ""},
        {u"首选", u"mkv", 0, ""},   // audio copied: no rate asked
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.format).toStdString());
        const ConversionPlan plan = ComposeConversionPlan(choices(kVideoAudioSub, QString::fromUtf16(c.templ),
                                                                  QString::fromUtf16(c.format)));
        EXPECT_EQ(plan.requestedRate, c.requested);
        // The filter is case-sensitive and keeps notices containing "Hz", so an unrelated remark,
        // such as one on subtitles, does not disturb the comparison.
        const QStringList notices = ComposeFileCommand(plan).notices.filter(QStringLiteral("Hz"));
        EXPECT_EQ(notices, *c.notice ? QStringList{QString::fromUtf8(c.notice)} : QStringList{});
    }
}

TEST(ConversionComposer, ArgumentsKeepEachPathWhole)
{
    ConversionChoices c = choices(kVideoAudioSub, QStringLiteral("X265_aac_srt"), QStringLiteral("mkv"));
    const QString line = lineOf(c);
    // The source holds quotes and a space, the output a space, something that looks like an
    // option, and the source placeholder itself. Pasting such paths into the line before splitting
    // it would break them apart.
    const QString source = QStringLiteral("/m/a \"b\".mkv");
    const QString output = QStringLiteral("/m/Qvideo/__SFILE__ -y x.mkv");
    const QStringList args = ConversionArguments(line, source, output);
    // A count of 2, or a changed last argument, would mean the __SFILE__ inside the output's name
    // had been replaced as well.
    EXPECT_EQ(args.count(source), 1);
    EXPECT_EQ(args.last(), output);
    EXPECT_EQ(args.at(args.indexOf(QStringLiteral("-i")) + 1), source);
    // The quotes around the x265 parameters only group them in the line and must be gone from the
    // argument.
    EXPECT_TRUE(args.contains(QStringLiteral("crf=23:aq-mode=3")));
    EXPECT_EQ(args.first(), u"-y");
}

TEST(OutputNaming, DistinctNamesAndNoSourceReplaced)
{
    // a.mkv and a.mp4 share a base name and would both become a.mkv, so the second gets " (2)".
    // Results keep the order of the sources, and the folder's trailing slash is not doubled.
    const QStringList sources = {QStringLiteral("/m/a.mkv"), QStringLiteral("/m/a.mp4"), QStringLiteral("/m/b.avi")};
    const auto batch = AssignOutputPaths(sources, QStringLiteral("/m/"), QStringLiteral("mkv"), false);
    ASSERT_EQ(batch.size(), 3);
    EXPECT_EQ(batch[0].output, u"/m/Qvideo/a.mkv");
    EXPECT_EQ(batch[1].output, u"/m/Qvideo/a (2).mkv");
    EXPECT_EQ(batch[2].output, u"/m/Qvideo/b.mkv");

    // Single mode writes "_" + base beside the source; a user's file there is kept.
    const auto single = AssignOutputPaths({QStringLiteral("/m/a.mkv")}, QStringLiteral("/m"), QStringLiteral("mp4"), true,
                                          [](const QString &p) { return p == u"/m/_a.mp4"; });
    // The callback reports /m/_a.mp4 as already there, so the name moves on to the next free
    // number instead of overwriting it.
    EXPECT_EQ(single.value(0).output, u"/m/_a (2).mp4");

    // An output that is a source of the run is refused.
    const auto clash = AssignOutputPaths({QStringLiteral("/m/a.mkv"), QStringLiteral("/m/_a.mkv")}, QStringLiteral("/m"),
                                         QStringLiteral("mkv"), true);
    // Here a.mkv would be written to _a.mkv, which is the second source. It gets an empty output
    // and a reason, so callers must look at the refusal before using the path. The other source is
    // still assigned.
    EXPECT_TRUE(clash.value(0).output.isEmpty());
    EXPECT_FALSE(clash.value(0).refusal.isEmpty());
    EXPECT_EQ(clash.value(1).output, u"/m/__a.mkv");
}
