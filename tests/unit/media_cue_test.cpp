// Cue sheets: reading by the first word of each line, times, names of the pieces, text decoding.
#include "media/cuesheet.h"

#include <gtest/gtest.h>

using namespace media;

namespace {

// The folder is fixed and the lambda answers whether the audio file exists, so no test depends on
// the disk. Splitting at the line feed leaves any carriage return at the end of its line.
CueSheet parse(const QString &text, bool audioThere = true)
{
    return ParseCueSheet(text.split(u'\n'), QStringLiteral("/music/album"),
                         [audioThere](const QString &) { return audioThere; });
}

// Each track carries a trap: the first has "Track" inside its title and a slash in its performer,
// the second lacks a performer and has an INDEX 00 before its start, and the third is written in
// lower case and begins on a fraction of a second.
const QString kAlbum = QStringLiteral(
    "REM GENRE Soundtrack\n"
    "PERFORMER \"Album Artist\"\n"
    "TITLE \"The Soundtrack Collection\"\n"
    "FILE \"album.flac\" WAVE\n"
    "  TRACK 01 AUDIO\n"
    "    TITLE \"Main Track Soundtrack\"\n"
    "    PERFORMER \"First/Singer\"\n"
    "    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n"
    "    TITLE \"A/B: C?\"\n"
    "    INDEX 00 04:08:00\n"
    "    INDEX 01 04:10:00\n"
    "  track 03 audio\n"
    "    title \"Performer's <Song>\"\n"
    "    performer \"Third\"\n"
    "    index 01 08:00:37\n");

} // namespace

TEST(CueTime, SecondsOfMinutesSecondsFrames)
{
    // The last part counts frames, 75 to a second: 03:25:40 is 3 * 60 + 25 = 205 seconds plus
    // 40/75. Minutes may pass 59, a part that is no number counts as 0, missing frames are
    // allowed, but a lone "5" gives 0.
    const struct { const char *text; double seconds; } cases[] = {
        {"03:25:40", 205 + 40.0 / 75}, {"00:00:00", 0}, {"1:2", 62}, {"x:10:00", 10}, {"5", 0}, {"70:00:74", 4200 + 74.0 / 75},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(CueTimeSeconds(QString::fromLatin1(c.text)), c.seconds) << c.text;
}

TEST(CueText, CleanedForFileNames)
{
    // Slashes of both kinds become commas so the words stay apart; quotes, colons, question marks,
    // angle brackets, asterisks and tabs are dropped, and outer spaces are trimmed.
    const struct { const char *in; const char *out; } cases[] = {
        {"A/B: C?", "A,B C"}, {"\"Quoted\" 'x'", "Quoted x"}, {" a\\b<c>*d ", "a,bcd"}, {"tab\there", "tabhere"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CleanCueText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(CueSheetParse, TracksByFirstWordOnly)
{
    const CueSheet s = parse(kAlbum);
    EXPECT_TRUE(s.refusal.isEmpty()) << s.refusal.toStdString();
    ASSERT_EQ(s.tracks.size(), 3);  // "Soundtrack" in titles and REM starts no track
    EXPECT_EQ(s.audioPath, QStringLiteral("/music/album/album.flac"));
    EXPECT_EQ(s.tracks[0].title, QStringLiteral("Main Track Soundtrack"));
    EXPECT_EQ(s.tracks[0].performer, QStringLiteral("First,Singer"));
    EXPECT_EQ(s.tracks[1].title, QStringLiteral("A,B C"));
    EXPECT_EQ(s.tracks[1].performer, QStringLiteral("First,Singer"));  // inherited from the track before
    EXPECT_EQ(s.tracks[1].index, QStringLiteral("04:10:00"));           // INDEX 00 is not the start
    EXPECT_EQ(s.tracks[2].title, QStringLiteral("Performers Song"));
    EXPECT_EQ(s.tracks[2].performer, QStringLiteral("Third"));
    EXPECT_EQ(s.tracks[0].nextIndex, QStringLiteral("04:10:00"));
    // Three tracks need only two cuts, since the first starts at 0. The others start at 4 * 60 +
    // 10 = 250 and at 8 * 60 + 37/75 seconds.
    EXPECT_EQ(s.cutPoints(), (QList<double>{250, 480 + 37.0 / 75}));
    // The same cuts as comma-separated text: whole seconds carry no fraction, and 37/75 is written
    // to twelve decimals.
    EXPECT_EQ(s.segmentTimes(), QStringLiteral("250,480.493333333333"));
    EXPECT_FALSE(s.startsWithPregap());

    const JsonNode table = s.trackTable();
    EXPECT_EQ(table.size(), 3);
    // Paths are row and field, with rows counted from 0, so "1/index" is the start of track 02 and
    // "0/index2" the start of the track after the first.
    EXPECT_EQ(table.text("1/index"), QStringLiteral("04:10:00"));
    EXPECT_EQ(table.text("0/index2"), QStringLiteral("04:10:00"));
    EXPECT_TRUE(table.path("2/FExist")->toBool());
}

TEST(CueSheetParse, AlbumPerformerWhenTracksNameNone)
{
    // The sheet has no indentation and no quotes, so reading cannot rely on either. Band is used
    // only because no track names a performer; in kAlbum the track before takes precedence over
    // the album.
    const CueSheet s = parse(QStringLiteral("PERFORMER Band\nFILE a.wav WAVE\nTRACK 01 AUDIO\nTITLE One\nINDEX 01 00:00:00\n"
                                            "TRACK 02 AUDIO\nTITLE Two\nINDEX 01 01:00:00\n"));
    ASSERT_EQ(s.tracks.size(), 2);
    EXPECT_EQ(s.tracks[1].performer, QStringLiteral("Band"));
    EXPECT_EQ(s.audioPath, QStringLiteral("/music/album/a.wav"));  // unquoted FILE name
}

TEST(CueSheetParse, Refusals)
{
    // In order: a second FILE line, a track without INDEX 01, and a second track that starts at 4
    // seconds, before the first one at 5. The last two messages must name the track at fault.
    const struct { const char *text; const char *contains; } cases[] = {
        {"FILE \"a.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE \"b.flac\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         "2个音频文件"},
        {"FILE \"a.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nTITLE x\n", "第2轨没有"},
        {"FILE \"a.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:05:00\nTRACK 02 AUDIO\nINDEX 01 00:04:00\n", "第2轨"},
    };
    for (const auto &c : cases) {
        const CueSheet s = parse(QString::fromUtf8(c.text));
        EXPECT_TRUE(s.refusal.contains(QString::fromUtf8(c.contains))) << s.refusal.toStdString();
    }
}

TEST(CueSheetParse, PregapBeforeFirstTrack)
{
    const CueSheet s = parse(QStringLiteral("FILE \"a.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n"
                                            "TRACK 02 AUDIO\nINDEX 01 00:05:00\n"));
    EXPECT_TRUE(s.startsWithPregap());
    // The first track starts at 2 seconds, so its start becomes a cut too. The audio then falls
    // into three pieces for two tracks, and startsWithPregap tells that the first piece is not a
    // track.
    EXPECT_EQ(s.cutPoints(), (QList<double>{2, 5}));
}

TEST(CueSheetParse, MissingAudioIsReported)
{
    // Missing audio does not stop the reading: the tracks are still there, and each repeats the
    // finding in fileExists.
    const CueSheet s = parse(kAlbum, false);
    EXPECT_FALSE(s.audioExists);
    EXPECT_FALSE(s.tracks[0].fileExists);
}

TEST(CueDecode, ByteOrderMarkUtf8ElseGbk)
{
    const QString chinese = QStringLiteral("TITLE \"中文测试\"");
    // These bytes are not valid UTF-8, which is what lets the decoder move on to GBK.
    const QByteArray gbk("TITLE \"\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4\"");
    EXPECT_EQ(DecodeCueText(gbk), chinese);
    EXPECT_EQ(DecodeCueText(chinese.toUtf8()), chinese);
    // Equality with the plain text also proves that the mark itself is removed; left in, it would
    // stick to the first word of the sheet.
    EXPECT_EQ(DecodeCueText(QByteArray(QByteArray("\xEF\xBB\xBF") + chinese.toUtf8())), chinese);
    // Little-endian UTF-16, built by hand after its mark: the low byte goes first, so U+4E2D is
    // stored as 2D 4E.
    QByteArray utf16("\xFF\xFE");
    for (const QChar c : chinese) {
        utf16.append(char(c.unicode() & 0xFF));
        utf16.append(char(c.unicode() >> 8));
    }
    EXPECT_EQ(DecodeCueText(utf16), chinese);
}

TEST(CueDecode, LegacyCyrillicSheetKeepsItsNames)
{
    // "Кино" reads as two rare Chinese characters in GBK without an error; "Группа крови"
    // leaves GBK with an undecodable byte.
    const QByteArray cp1251("PERFORMER \"\xCA\xE8\xED\xEE\"\r\nFILE \"album.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n"
                            "    TITLE \"\xC3\xF0\xF3\xEF\xEF\xE0 \xEA\xF0\xEE\xE2\xE8\"\r\n    INDEX 01 00:00:00\r\n");
    const QString text = DecodeCueText(cp1251);
    EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));
    // Parsing the decoded text shows that the names survive the whole way, with the carriage
    // returns of this sheet kept out of them.
    const CueSheet s = parse(text);
    ASSERT_EQ(s.tracks.size(), 1);
    EXPECT_EQ(s.tracks[0].title, QStringLiteral("Группа крови"));
    EXPECT_EQ(s.tracks[0].performer, QStringLiteral("Кино"));
}

TEST(CueNames, NumberedTitlePerformer)
{
    // The number passed in counts from 0 and is written one higher with at least two digits: 0
    // gives 01, 11 gives 12 and 99 gives 100.
    EXPECT_EQ(TrackFileName(0, QStringLiteral("Intro"), QStringLiteral("Band"), QStringLiteral(".flac")),
              QStringLiteral("01 Intro-Band.flac"));
    // The leading number is what keeps two tracks with the same title and performer from writing
    // to one file.
    EXPECT_NE(TrackFileName(1, QStringLiteral("Same"), QStringLiteral("B"), QStringLiteral(".mp3")),
              TrackFileName(2, QStringLiteral("Same"), QStringLiteral("B"), QStringLiteral(".mp3")));
    // Without a performer the hyphen goes as well.
    EXPECT_EQ(TrackFileName(11, QStringLiteral("Solo"), QString(), QStringLiteral(".wav")), QStringLiteral("12 Solo.wav"));
    EXPECT_EQ(TrackFileName(99, QStringLiteral("x"), QStringLiteral("y"), QStringLiteral(".ape")), QStringLiteral("100 x-y.ape"));

    // The limit is in bytes, not characters: 120 of these take 3 bytes each in UTF-8, 360 in all,
    // over the 255 that common file systems allow. The cut has to fall in the middle, leaving
    // number and extension whole.
    const QString longName = TrackFileName(0, QString(120, QChar(0x4E2D)), QStringLiteral("歌手"), QStringLiteral(".flac"));
    EXPECT_LE(longName.toUtf8().size(), 255);
    EXPECT_TRUE(longName.startsWith(QStringLiteral("01 ")));
    EXPECT_TRUE(longName.endsWith(QStringLiteral(".flac")));
}
