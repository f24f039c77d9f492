// Judging a conversion's output against its source from ffprobe's descriptions.
#include "media/conversioncheck.h"

#include <gtest/gtest.h>

using namespace media;

namespace {

// The index given here is the ffprobe stream number, which the expected messages of AudioChanges
// print after 音频#. The length stays unset, since those comparisons look at channels and sample
// rate alone.
ProbedStream audio(int index, int channels, int rate)
{
    ProbedStream s;
    s.index = index;
    s.type = QStringLiteral("audio");
    s.channels = channels;
    s.sampleRate = rate;
    return s;
}

} // namespace

TEST(ConversionCheck, ReadsLengthsFromDurationsAndTags)
{
    // mkv streams carry their length as a DURATION tag; a cover picture does not count.
    const JsonNode probe = JsonNode::fromJson(R"({"streams":[
      {"index":0,"codec_type":"video","disposition":{"attached_pic":0},"tags":{"DURATION":"00:00:04.000000000"}},
      {"index":1,"codec_type":"audio","channels":2,"sample_rate":"44100","tags":{"DURATION":"00:00:04.023000000"}},
      {"index":2,"codec_type":"video","disposition":{"attached_pic":1},"duration":"90.000000"},
      {"index":3,"codec_type":"subtitle","duration":"60.000000"}],
      "format":{"duration":"60.000000"}})");
    const ProbedMedia m = ReadProbedMedia(probe);
    ASSERT_TRUE(m.read);
    ASSERT_EQ(m.streams.size(), 4);
    EXPECT_EQ(m.streams[1].sampleRate, 44100);
    // The longest audio or video stream wins: 4.023 from the audio beats 4.0 from the video. The
    // 90-second cover and the 60-second subtitle would both be longer, so counting either one
    // would show here.
    EXPECT_DOUBLE_EQ(m.playedSeconds(m.streams), 4.023);
    EXPECT_DOUBLE_EQ(m.playedSeconds(m.mapped({0}, QStringLiteral("video"))), 4.0);
    // Stream 3 is a subtitle and 7 does not exist, so only stream 1 is left. Unknown numbers are
    // skipped rather than treated as an error.
    EXPECT_EQ(m.mapped({3, 1, 7}, QStringLiteral("audio")).size(), 1);
    EXPECT_DOUBLE_EQ(m.playedSeconds({}), 60.0);  // nothing known: the container's length
    EXPECT_FALSE(ReadProbedMedia(JsonNode::fromJson("{}")).read);
}

TEST(ConversionCheck, IncompleteOutputsAndTheirReasons)
{
    const char *premature = "[matroska,webm @ 0x55] File ended prematurely";
    // A length of -1 means unknown: without an output length the result is refused, without a
    // source length there is nothing to compare and it passes. The allowed shortfall grows with
    // the source. At 4.02 seconds a gap of 0.42 passes and 1.95 fails; at 7200 seconds half a
    // percent is 36, so 30 missing passes and 200 fails. A premature-end line from ffmpeg makes
    // the output incomplete even when the lengths agree.
    const struct { double source; double output; const char *line; const char *reason; } cases[] = {
        {4.02, 4.02, "", ""},
        {4.02, 3.60, "", ""},                                  // within half a second
        {4.02, 2.07, "", "转换不完整: 输出时长 2.07 秒, 源文件时长 4.02 秒"},
        {4.02, 2.07, premature, "转换不完整: 输出时长 2.07 秒, 源文件时长 4.02 秒 (ffmpeg: [matroska,webm @ 0x55] File ended prematurely)"},
        {4.02, 4.00, premature, "转换不完整: 源文件提前结束 (ffmpeg: [matroska,webm @ 0x55] File ended prematurely)"},
        {7200, 7170, "", ""},                                  // half a percent of two hours
        {7200, 7000, "", "转换不完整: 输出时长 7000.00 秒, 源文件时长 7200.00 秒"},
        {4.02, -1, "", "转换结果无法核对: 读不出输出文件的时长"},
        {-1, 2.0, "", ""},                                     // unknown source length
    };
    for (const auto &c : cases)
        EXPECT_EQ(IncompleteReason(c.source, c.output, QString::fromUtf8(c.line)), QString::fromUtf8(c.reason))
            << c.source << ' ' << c.output;
    // The mov demuxer words a cut-off file differently from matroska, so both phrasings have to be
    // recognised, while ordinary encoder statistics must not be.
    EXPECT_TRUE(IsPrematureEndLine(QStringLiteral("[mov,mp4 @ 0x1] stream 1, offset 0x30: partial file")));
    EXPECT_FALSE(IsPrematureEndLine(QStringLiteral("[aac @ 0x1] Qavg: 330.251")));
}

TEST(ConversionCheck, AudioChangesPerStream)
{
    // Streams are paired by position, because output numbering restarts: source 1 and 2 meet
    // output 0 and 1 in the last row. The message names the source's number. A requested rate of 0
    // means none was asked for, and the remark about the encoder appears only when the output
    // misses the requested rate.
    const struct { QList<ProbedStream> source; QList<ProbedStream> output; int requested; QStringList said; } cases[] = {
        {{audio(1, 2, 48000)}, {audio(1, 2, 48000)}, 48000, {}},
        {{audio(1, 2, 44100)}, {audio(1, 1, 48000)}, 48000, {QStringLiteral("音频#1: 声道 2→1, 采样率 44100→48000 Hz")}},
        {{audio(1, 6, 48000)}, {audio(0, 2, 48000)}, 0, {QStringLiteral("音频#1: 声道 6→2")}},
        {{audio(2, 2, 48000)}, {audio(0, 2, 48000)}, 192000, {QStringLiteral("音频#2: 采样率 48000 Hz (要求 192000 Hz, 编码器不支持)")}},
        {{audio(1, 2, 44100)}, {audio(0, 2, 96000)}, 192000,
         {QStringLiteral("音频#1: 采样率 44100→96000 Hz (要求 192000 Hz, 编码器不支持)")}},
        {{audio(1, 1, 44100), audio(2, 2, 44100)}, {audio(0, 1, 44100), audio(1, 1, 44100)}, 0,
         {QStringLiteral("音频#2: 声道 2→1")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AudioChanges(c.source, c.output, c.requested), c.said) << c.said.join(u'|').toStdString();
}
