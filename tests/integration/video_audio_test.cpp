// The audio presets of the format list against the real ffmpeg: codec and rate of each
// output, a mono source made into webm, and failures that leave nothing behind.
#include "common/process/processrunner.h"
#include "support/testenv.h"
#include "video/audiopreset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Converts one-second test tones with AudioConversion and reads the results back with ffprobe,
// independently of what the conversion reports about itself. SetUp makes the sources for each test
// and skips it when a tool is not found, which this helper signals with an empty path. convert()
// then awaits one run into the output folder, and the tests compare names, stream data and what is
// left on disk.
QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QLatin1String(name));
}

// Puts the input arguments before the output path, as ffmpeg expects. Success takes both exit code
// 0 and a file that is not empty, so a broken source stops a test before any conversion is judged.
bool makeMedia(const QString &path, const QStringList &input)
{
    ProcessRunner runner;
    runner.Timeout = 60000;
    runner.ExecArgs(tool("ffmpeg"), QStringList{"-v", "error", "-y"} + input + QStringList{path});
    // Has to come before ExitCode is read below; the returned output is not needed.
    runner.ExecData();
    return runner.ExitCode == 0 && QFileInfo(path).size() > 0;
}

// "codec,rate,channels" of the first audio stream.
QString audioOf(const QString &path)
{
    ProcessRunner runner;
    runner.ExecArgs(tool("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                      "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", path});
    // With p=0 ffprobe leaves out the section name, so the result is bare text such as
    // "mp3,48000,2"; trimmed() takes off the line end.
    return runner.ExecData().trimmed();
}

class AudioPresetRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (tool("ffmpeg").isEmpty() || tool("ffprobe").isEmpty())
            GTEST_SKIP() << "ffmpeg not installed";
        dir = testenv::freshDir("audio");
        // Kept apart from the sources, so that an empty folder proves that a failed conversion
        // left nothing.
        out = testenv::freshDir("audio-out");
        stereo = dir + "/song.m4a";
        mono = dir + "/mono.m4a";
        // -ac sets the channel count of the source: 2 here and 1 for the mono file, which lets the
        // tests see whether a conversion keeps it.
        ASSERT_TRUE(makeMedia(stereo, {"-f", "lavfi", "-i", "sine=f=440:d=1", "-ac", "2", "-c:a", "aac"}));
        ASSERT_TRUE(makeMedia(mono, {"-f", "lavfi", "-i", "sine=f=440:d=1", "-ac", "1", "-c:a", "aac"}));
        conversion.ffmpeg = tool("ffmpeg");
        conversion.ffprobe = tool("ffprobe");
    }

    // One conversion into `out`, awaited; `output` receives the new file's path.
    bool convert(const QString &source, const AudioPreset &preset, QString *output)
    {
        // An empty optional means that the 60 s ran out, which is a test failure. A conversion
        // that ends unsuccessfully only makes this function return false, since some tests expect
        // just that.
        const std::optional<AudioConversion::Outcome> done =
            testenv::awaitTask(conversion.run(source, out, preset), 60000);
        EXPECT_TRUE(done.has_value()) << "the conversion did not end in time";
        *output = done ? done->output : QString();
        return done && done->ok;
    }

    QString dir, out, stereo, mono;
    AudioConversion conversion;
};

} // namespace

TEST_F(AudioPresetRun, EachPresetGivesItsCodecAndRate)
{
    struct Case
    {
        const char *preset;
        const char *expected;  // codec,rate,channels
    };
    // The tone is generated at ffmpeg's default of 44100 Hz, so each rate listed here, 48000 or
    // 192000, is the result of resampling by the preset.
    const Case cases[] = {
        {"xmp3", "mp3,48000,2"},       {"xwebm", "opus,48000,2"},   {"xxflac", "flac,48000,2"},
        {"xflac", "flac,192000,2"},    {"xxwav", "pcm_s32le,48000,2"}, {"xwav", "pcm_s32le,192000,2"},
        {"xxm4a", "alac,48000,2"},     {"xm4a", "alac,192000,2"},
    };
    for (const Case &c : cases) {
        const AudioPreset preset = *AudioPresetByName(c.preset);
        QString output;
        EXPECT_TRUE(convert(stereo, preset, &output)) << c.preset;
        // suffix() returns the part after the last dot, so the preset's extension is stored
        // without a dot.
        EXPECT_EQ(QFileInfo(output).suffix(), preset.extension);
        EXPECT_EQ(audioOf(output), c.expected) << c.preset;
    }
    EXPECT_TRUE(QFileInfo(stereo).isFile());  // the source stays
}

TEST_F(AudioPresetRun, MonoWebmAtTheOpusLimitAndRepeatsGetFreeNames)
{
    EXPECT_EQ(testenv::awaitTask(conversion.sourceChannels(mono)), 1);
    const AudioPreset webm = *AudioPresetByName("xwebm");
    QString first, second;
    ASSERT_TRUE(convert(mono, webm, &first));
    EXPECT_EQ(audioOf(first), "opus,48000,1");
    const qint64 firstSize = QFileInfo(first).size();
    ASSERT_TRUE(convert(mono, webm, &second));
    EXPECT_EQ(first, out + "/mono.webm");
    // The name from the first run is taken, so the second gets "-1" and does not overwrite it.
    EXPECT_EQ(second, out + "/mono-1.webm");
    EXPECT_EQ(QFileInfo(first).size(), firstSize);
}

TEST_F(AudioPresetRun, FailuresLeaveNoFileAndKeepTheUsersFiles)
{
    // A source without sound: ffmpeg fails, nothing is left.
    const QString silent = dir + "/picture.mp4";
    // Has a video stream only, so there is no sound to put into an mp3.
    ASSERT_TRUE(makeMedia(silent, {"-f", "lavfi", "-i", "testsrc2=s=64x64:d=1", "-c:v", "libx264"}));
    QString output;
    EXPECT_FALSE(convert(silent, *AudioPresetByName("xmp3"), &output));
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_TRUE(QDir(out).isEmpty());

    // An existing file of the user's with the output's name is never touched.
    QFile user(out + "/song.flac");
    ASSERT_TRUE(user.open(QIODevice::WriteOnly));
    user.write("mine");
    user.close();
    ASSERT_TRUE(convert(stereo, *AudioPresetByName("xxflac"), &output));
    // song.flac belongs to the user's file written above, so the result moves on to the next free
    // name.
    EXPECT_EQ(output, out + "/song-1.flac");
    ASSERT_TRUE(user.open(QIODevice::ReadOnly));
    EXPECT_EQ(user.readAll(), "mine");

    // A missing ffmpeg fails cleanly too.
    conversion.ffmpeg = dir + "/no-ffmpeg";
    EXPECT_FALSE(convert(stereo, *AudioPresetByName("xmp3"), &output));
    EXPECT_FALSE(QFileInfo::exists(output));
}
