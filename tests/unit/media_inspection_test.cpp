/*
 * Checks how media code turns ffprobe JSON and ffmpeg console lines into titles, stream lists,
 * progress text and a shell script, with literal input so that neither program has to run. The
 * inspection tests parse a probe text and compare the reordered streams, their check marks and the
 * duration. The log test keeps one ConversionLog across two chunks, so its later expectations
 * build on the lines and percentage left by the first. The script and failure tests compare plain
 * strings.
 */
#include "media/batchconversion.h"
#include "media/conversionlog.h"
#include "media/mediainspection.h"

#include <gtest/gtest.h>

using namespace media;

TEST(MediaInspection, StreamTitleOfTheAudioExample)
{
    const JsonNode s = JsonNode::fromJson(R"({"index":1,"codec_type":"audio","codec_name":"aac","profile":"LC",
        "sample_rate":"48000","channel_layout":"stereo","sample_fmt":"fltp",
        "disposition":{"default":1,"forced":0},"tags":{"language":"eng","title":"Main"}})");
    EXPECT_EQ(StreamTitle(s), u"#1 audio: eng.Main/aac (LC), 48000 Hz, stereo, fltp (default)");
    // This stream has no tags, so the language and title part is empty and two spaces follow the
    // colon. Both disposition flags are 1 and are joined with a slash, while the audio stream's
    // zero flag is left out.
    const JsonNode sub = JsonNode::fromJson(
        R"({"index":4,"codec_type":"subtitle","codec_name":"ass","codec_long_name":"ASS","disposition":{"default":1,"forced":1}})");
    EXPECT_EQ(StreamTitle(sub), u"#4 subtitle:  ass subtitle (default/forced)");
}

TEST(MediaInspection, OrderChecksAndDurationRules)
{
    // Audio listed before video; two audio streams, neither default; no format duration.
    const QString out = QStringLiteral(R"({"streams":[
        {"index":0,"codec_type":"audio","channels":2,"disposition":{"default":0}},
        {"index":1,"codec_type":"video","tags":{"DURATION":"01:02:03.000000000"},"disposition":{"default":0}},
        {"index":2,"codec_type":"audio","channels":2,"disposition":{"default":0}},
        {"index":3,"codec_type":"data"}],
        "format":{"format_name":"matroska,webm"}})");
    // The format has no duration, so the video's DURATION tag supplies it: 1 h 2 min 3 s is 3600 +
    // 120 + 3 = 3723. The 77 passed in stays unused here.
    const Inspection r = InspectProbeOutput(out, 77);
    ASSERT_TRUE(r.hasStreams);
    // The video moves to the front and the rest keep their order. Names hold the ffprobe index, so
    // position 0 is named "1"; position and index must not be mixed up.
    EXPECT_EQ(r.streams.nameAt(0), u"1");
    EXPECT_EQ(r.streams.nameAt(1), u"0");
    EXPECT_EQ(r.streams.nameAt(2), u"2");
    EXPECT_EQ(r.streams.nameAt(3), u"3");
    // Check marks go by the new positions, so the single true belongs to the video.
    EXPECT_EQ(r.checked, (QList<bool>{true, false, false, false}));
    EXPECT_EQ(r.durationSeconds, 3723);
    EXPECT_FALSE(r.streams.at(0).text("ShowTitle").isEmpty());

    // The marks at positions 0 and 1 pick streams 1 and 0. The audio filter then leaves stream 0,
    // shown by its name rather than its position.
    EXPECT_EQ(StreamChoiceItems(r.streams, {true, true, false, false}, QStringLiteral("audio")),
              (QStringList{QStringLiteral("首选"), QStringLiteral("#0 audio")}));
    EXPECT_EQ(StreamChoiceItems(r.streams, {true, false, false, false}, QStringLiteral("audio")),
              QStringList{QStringLiteral("首选")});

    // Text that does not parse yields no streams, and the duration falls back to the 77 passed in.
    const Inspection junk = InspectProbeOutput(QStringLiteral("not json"), 77);
    EXPECT_FALSE(junk.hasStreams);
    EXPECT_EQ(junk.durationSeconds, 77);
}

TEST(ConversionLog, ProgressBurstStaysOneLineRefreshedInPlace)
{
    ConversionLog log;
    int edits = 0;
    log.onEdit = [&](const LogEdit &) { ++edits; };
    log.insertTop(QStringLiteral("command"));
    const QString p1 = QStringLiteral("frame=   10 fps=0.0 q=28.0 size=       0kB time=00:00:00.50 bitrate=   0.0kbits/s speed=1x");
    const QString p2 = QStringLiteral("frame=   20 fps=0.0 q=28.0 size=       1kB time=00:00:01.00 bitrate=   1.0kbits/s speed=1x");
    double percent = 0;
    log.examineChunk({QStringLiteral("Input #0, lavfi"), p1, p2}, 2.0, percent);
    EXPECT_EQ(edits, 2);  // one insert, one chunk
    // The command, the input line and one progress line remain, because p2 took the place of p1.
    // It stands at 1.00 s of 2.0 s, hence 50%.
    ASSERT_EQ(log.lines().size(), 3);
    EXPECT_TRUE(log.top().startsWith(QStringLiteral("P=50.00% frame=   20"))) << log.top().toStdString();
    EXPECT_DOUBLE_EQ(percent, 50.0);

    // The next chunk refreshes the progress line in place; the closing statistics count
    // as a progress line of 99 hours.
    log.examineChunk({QStringLiteral("video:1kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 1%")},
                     2.0, percent);
    EXPECT_EQ(log.lines().size(), 3);
    EXPECT_TRUE(log.top().startsWith(QStringLiteral("P=100.00% b time=99:00:00.00"))) << log.top().toStdString();
    // 99 hours is far beyond the 2.0 s length, so the percentage is capped at 100.
    EXPECT_DOUBLE_EQ(percent, 100.0);

    // Sub-second clips still show a percentage.
    double p = 0;
    // 0.50 s of 0.8 s is 62.5%. With a length of 0 there is nothing to divide by, and the line
    // gets "- " in place of a percentage.
    EXPECT_TRUE(ProgressLineText(p1, 0.8, p).startsWith(QStringLiteral("P=62.50%")));
    EXPECT_EQ(ProgressLineText(p1, 0, p), u"- " + p1);
    EXPECT_DOUBLE_EQ(ElapsedSeconds(QStringLiteral("01:30:00.25")), 5400.25);
    EXPECT_EQ(ElapsedSeconds(QStringLiteral("N/A")), 0);
}

TEST(BatchConversion, ConsoleScriptQuotesEveryArgument)
{
    const QString script = BatchConversion::ConsoleScript(
        QStringLiteral("/usr/bin/ffmpeg"), {{QStringLiteral("-i"), QStringLiteral("/m/it's $(x).mkv")}},
        {QStringLiteral("第1个任务处理中: it's $(x).mkv")});
    const QStringList lines = script.split(u'\n');
    EXPECT_EQ(lines.value(0), u"#!/bin/sh");
    // A quote inside an argument closes the quoted string, adds an escaped quote and opens a new
    // one. The $(x) stays inside single quotes, where the shell does not expand it.
    EXPECT_TRUE(script.contains(QStringLiteral("'/usr/bin/ffmpeg' '-i' '/m/it'\\''s $(x).mkv'"))) << script.toStdString();
    EXPECT_TRUE(script.contains(QStringLiteral("echo '所有处理已经完成.'")));
    // The read makes the script wait for a line of input, so its output stays visible after the
    // last task.
    EXPECT_TRUE(script.contains(QStringLiteral("read -r _")));
}

TEST(BatchConversion, FailureLines)
{
    // The phrases are recognised inside a longer line too, such as after a "[concat @ 0x1]"
    // prefix, while an ordinary progress line does not match.
    EXPECT_TRUE(BatchConversion::IsFailureLine(QStringLiteral("Conversion failed!")));
    EXPECT_TRUE(BatchConversion::IsFailureLine(QStringLiteral("[concat @ 0x1] Impossible to open 'x'")));
    EXPECT_TRUE(BatchConversion::IsFailureLine(QStringLiteral("Error writing trailer of x: No space left on device")));
    EXPECT_FALSE(BatchConversion::IsFailureLine(QStringLiteral("frame=1 fps=0")));
}
