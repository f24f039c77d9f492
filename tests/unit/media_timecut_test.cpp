// The time cut's plan and its check of the piece, from ffprobe descriptions written here,
// and the encoder each codec is made again with.
#include "common/json/jsontree.h"
#include "media/samecodecencoder.h"
#include "media/timecut.h"

#include <gtest/gtest.h>

using namespace media;

namespace {

// EXPECT does not stop the test, so bad text still returns a node; the failure message shows the
// text that did not parse.
JsonNode json(const char *text)
{
    JsonNode n;
    EXPECT_TRUE(n.parse(std::string_view(text))) << text;
    return n;
}

// A film: H.264 at 25 fps, AAC at 128 kb/s, a subrip and a bitmap subtitle, a cover,
// a data stream; 30 s long.
const char *kFilm = R"({"streams":[
  {"index":0,"codec_type":"video","codec_name":"h264","avg_frame_rate":"25/1"},
  {"index":1,"codec_type":"audio","codec_name":"aac","bit_rate":"128000"},
  {"index":2,"codec_type":"subtitle","codec_name":"subrip"},
  {"index":3,"codec_type":"subtitle","codec_name":"hdmv_pgs_subtitle"},
  {"index":4,"codec_type":"video","codec_name":"png","disposition":{"attached_pic":1}},
  {"index":5,"codec_type":"data","codec_name":"bin_data"}],
  "format":{"duration":"30.000000","format_name":"matroska,webm"}})";

} // namespace

TEST(SameCodecEncoder, KeepsTheFamilyAndItsQuality)
{
    // A bit rate is passed on when the probe gives one, as for mp3, and left out when it does not,
    // as for opus. PCM ignores it, since its rate follows from the format. The bitmap subtitle and
    // the data stream have no arguments.
    const struct { const char *stream; QStringList arguments; } cases[] = {
        {R"({"codec_type":"video","codec_name":"h264"})", {"-c:0", "libx264", "-crf:0", "18", "-preset:0", "veryfast"}},
        {R"({"codec_type":"audio","codec_name":"mp3","bit_rate":"192000"})", {"-c:0", "libmp3lame", "-b:0", "192000"}},
        {R"({"codec_type":"audio","codec_name":"opus"})", {"-c:0", "libopus"}},
        {R"({"codec_type":"audio","codec_name":"pcm_s24le","bit_rate":"2116800"})", {"-c:0", "pcm_s24le"}},
        {R"({"codec_type":"audio","codec_name":"flac"})", {"-c:0", "flac"}},
        {R"({"codec_type":"subtitle","codec_name":"subrip"})", {"-c:0", "srt"}},
        {R"({"codec_type":"subtitle","codec_name":"hdmv_pgs_subtitle"})", {}},
        {R"({"codec_type":"data","codec_name":"bin_data"})", {}},
    };
    for (const auto &c : cases) {
        // The second argument is the output stream number that goes into every option, as "-c:0"
        // here and "-c:3" in the last check.
        const StreamEncoding e = SameCodecEncoder::For(json(c.stream), 0);
        EXPECT_EQ(e.arguments, c.arguments) << c.stream;
        // The possible flag must agree with the arguments, because callers may look at either.
        EXPECT_EQ(e.possible, !c.arguments.isEmpty()) << c.stream;
    }
    EXPECT_EQ(SameCodecEncoder::For(json(R"({"codec_type":"video","codec_name":"mpeg4"})"), 3).arguments,
              (QStringList{"-c:3", "mpeg4", "-q:3", "2"}));
}

TEST(TimeCutPlan, SeeksAccuratelyAndCutsSubtitlesOnTheirOwn)
{
    // The span runs from 3 s to 7 s, so both commands cut 4 s. The subtitle command has to run
    // first, as its output is the second input of the main one.
    const TimeCutPlan plan = TimeCut::Plan(json(kFilm), "/v/film.mkv", "00:00:03", "00:00:07", "/w/_1.mkv", "/w/_s.mkv");
    ASSERT_TRUE(plan.refusal.isEmpty()) << plan.refusal.toStdString();
    // The source from just before 3 s; the cut subtitles; the source from 0 for the cover.
    EXPECT_EQ(plan.arguments.mid(0, 11),
              (QStringList{"-nostdin", "-y", "-hide_banner", "-ss", "3.000000", "-i", "/v/film.mkv", "-i", "/w/_s.mkv",
                           "-i", "/v/film.mkv"}));
    // Output numbers run on without gaps although the source indexes do not: the subtitle becomes
    // 2 and the cover 3. The subtitle is already encoded in its own file and is copied. The cover
    // comes from input 2, which is not seeked.
    EXPECT_EQ(plan.arguments.mid(11),
              (QStringList{"-t", "4.000000", "-map", "0:0", "-c:0", "libx264", "-crf:0", "18", "-preset:0", "veryfast",
                           "-map", "0:1", "-c:1", "aac", "-b:1", "128000", "-map", "1:0", "-c:2", "copy", "-map", "2:4",
                           "-c:3", "copy", "/w/_1.mkv"}));
    // Here -ss follows -i, so it applies to the output and the source is read from its start.
    EXPECT_EQ(plan.subtitleArguments,
              (QStringList{"-nostdin", "-y", "-hide_banner", "-i", "/v/film.mkv", "-ss", "3.000000", "-t", "4.000000",
                           "-map", "0:2", "-c:0", "srt", "/w/_s.mkv"}));
    // Streams that cannot be encoded again are listed by source index and do not refuse the cut.
    EXPECT_EQ(plan.leftOut, (QStringList{"#3 subtitle hdmv_pgs_subtitle", "#5 data bin_data"}));
    // The cover is a video stream in the probe but is not counted, which CheckPiece relies on.
    EXPECT_EQ(plan.videoStreams, 1);
    EXPECT_EQ(plan.audioStreams, 1);
    EXPECT_DOUBLE_EQ(plan.length, 4.0);
    EXPECT_NEAR(plan.tolerance, 0.14, 1e-9);

    // Without subtitles there is no second command. The output name has no extension for ffmpeg to
    // go by, so the format is given with -f. Times without leading zeros are accepted.
    const TimeCutPlan bare = TimeCut::Plan(json(R"({"streams":[{"index":0,"codec_type":"audio","codec_name":"flac"}],
        "format":{"duration":"9","format_name":"flac"}})"), "/a/x", "0:0:1", "0:0:2", "/w/_1", "/w/_s");
    EXPECT_TRUE(bare.subtitleArguments.isEmpty());
    EXPECT_EQ(bare.arguments.mid(bare.arguments.size() - 3), (QStringList{"-f", "flac", "/w/_1"}));
}

TEST(TimeCutPlan, Refusals)
{
    // The end of 30.5 s lies past the film's 30.00 s. The last two probes give no duration and
    // still reach their stream checks, so an unknown length is no refusal in itself. An empty
    // codec name leaves two spaces in the message.
    const struct { const char *probe; const char *end; const char *refusal; } cases[] = {
        {kFilm, "00:00:30.5", "结束时间 00:00:30.5 超出了文件的长度 (30.00 秒), 请重新输入."},
        {R"({"format":{}})", "00:00:05", "无法读取文件的音视频流, 不能切割: /v/f"},
        {R"({"streams":[{"index":0,"codec_type":"subtitle","codec_name":"subrip"}]})", "00:00:05",
         "文件中没有可切割的音视频流: /v/f"},
        {R"({"streams":[{"index":0,"codec_type":"video","codec_name":""}]})", "00:00:05",
         "无法重新编码 #0 video  流, 不能精确切割: /v/f"},
    };
    for (const auto &c : cases) {
        const TimeCutPlan plan = TimeCut::Plan(json(c.probe), "/v/f", "00:00:01", c.end, "/w/o", "/w/s");
        EXPECT_EQ(plan.refusal, QString::fromUtf8(c.refusal));
        // A refused plan carries no command that could be run by mistake.
        EXPECT_TRUE(plan.arguments.isEmpty());
    }
}

TEST(TimeCutCheck, ThePieceMustStartAtZeroAndLastTheSpan)
{
    TimeCutPlan plan;
    plan.videoStreams = 1;
    plan.audioStreams = 1;
    plan.length = 4.0;
    plan.tolerance = 0.14;
    // The container's duration is set to 99 s in every piece; the accepted case shows that the
    // length comes from the streams.
    const auto piece = [](const char *video, const char *audio) {
        return json((QStringLiteral(R"({"streams":[%1,%2],"format":{"duration":"99"}})")
                         .arg(QString::fromLatin1(video), QString::fromLatin1(audio)))
                        .toUtf8()
                        .constData());
    };
    // 4.02 s is within 0.14 s of the planned 4.0 s, so the audio passes and the video decides each
    // result.
    const char *audio4 = R"({"codec_type":"audio","start_time":"0.000","duration":"4.02"})";
    // A copied cut on a 10 s GOP: 10 s long.
    EXPECT_EQ(TimeCut::CheckPiece(piece(R"({"codec_type":"video","start_time":"0","duration":"10.0"})", audio4), plan),
              QStringLiteral("切割结果时长 10.00 秒, 与所选时段的 4.00 秒不符."));
    // Matroska keeps the length in a tag; a subtitle reaching past the end does not count.
    EXPECT_EQ(TimeCut::CheckPiece(
                  piece(R"({"codec_type":"video","start_time":"0.023","tags":{"DURATION":"00:00:04.023000000"}})", audio4),
                  plan),
              QString());
    // Every stream must start at the span's start.
    EXPECT_EQ(TimeCut::CheckPiece(piece(R"({"codec_type":"video","start_time":"0.5","duration":"4"})", audio4), plan),
              QStringLiteral("切割结果从 0.50 秒开始, 而不是从所选时段的开头开始."));
    // A cover does not stand in for the missing picture, so the count is 0 of 1.
    EXPECT_EQ(TimeCut::CheckPiece(piece(R"({"codec_type":"video","disposition":{"attached_pic":1}})", audio4), plan),
              QStringLiteral("切割结果缺少音视频流 (视频流 0/1, 音频流 1/1)."));
    // An object without streams is valid JSON, but is reported as a piece that could not be read.
    EXPECT_EQ(TimeCut::CheckPiece(json("{}"), plan), QStringLiteral("FFprobe 无法读取切割结果."));
}
