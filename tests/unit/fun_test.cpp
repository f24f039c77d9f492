// Common routines: text, numbers, time, digests, files, tools, desktop integration and
// the single-instance lock.
#include "common/util/fun.h"
#include "common/settings/settingkeys.h"

#include "support/testenv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <cstdlib>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The tables below keep their text as char16_t literals, and this turns one into a QString where
// it is compared. It reads up to the terminating zero, so a sample cannot hold a zero character.
QString q(const char16_t *s)
{
    return QString::fromUtf16(s);
}

QString writeExecutable(const QString &relativePath, const QByteArray &script)
{
    const QString path = testenv::writeFile(relativePath, script);
    // The execute bits are added to the permissions the file already has, so it stays readable,
    // which the shell needs in order to run it.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return path;
}

// Restores PATH when the test ends.
class PathGuard
{
public:
    // The member is initialised before the body runs, so the old value is saved before PATH is
    // overwritten. The new value replaces PATH instead of extending it, so tests whose scripts or
    // helpers need system programs append /usr/bin:/bin themselves.
    explicit PathGuard(const QString &path) : m_old(qgetenv("PATH")) { qputenv("PATH", path.toUtf8()); }
    // Runs also when a failed ASSERT leaves the test early, so the changed PATH does not leak into
    // the next test.
    ~PathGuard() { qputenv("PATH", m_old); }

private:
    QByteArray m_old;
};

// Lines a fake opener wrote to its log, once `count` are there (20 s at most).
QList<QByteArray> waitForLines(const QString &log, qsizetype count)
{
    // The opener runs as a process of its own, so its log is polled. On a timeout the lines seen
    // so far are returned, and callers must check the number and content themselves.
    QElapsedTimer t;
    t.start();
    QByteArray seen;
    while (t.elapsed() < 20000) {
        QFile f(log);
        // Until the opener has run there is no log file. The open then fails and `seen` stays
        // empty.
        if (f.open(QIODevice::ReadOnly))
            seen = f.readAll();
        // Line ends are counted, not pieces, so a last line that is only half written does not end
        // the wait.
        if (seen.count('\n') >= count)
            break;
        // This sleeps without serving the event loop. Anything that needs events in order to start
        // the opener has to be pumped before this function is called.
        QThread::msleep(50);
    }
    // Trimming drops the final line end, which would otherwise add an empty piece. An empty log
    // still gives a list with one empty entry, so a caller waiting for one line must compare its
    // text as well as the size.
    return seen.trimmed().split('\n');
}

// Stands in for the desktop's file manager on the test's session bus.
class FakeFileManager : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return {}; }
    // Qt calls this for messages sent to the registered path. Only the member name is compared,
    // and returning false leaves other calls for Qt to answer.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() != u"ShowItems")
            return false;
        // Recorded before the reply and in both modes, so a test can see that the request arrived
        // even when it is refused. Without arguments value(0) is an invalid variant, which gives
        // an empty list.
        shown = message.arguments().value(0).toStringList();
        connection.send(refuse ? message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Spawn.ChildExited"),
                                                          QStringLiteral("the file manager did not start"))
                               : message.createReply());
        return true;
    }

    // Holds the URIs of the latest ShowItems call. It is empty until one arrives, so the tests
    // also use it as the sign of arrival.
    QStringList shown;
    // Picks the error reply in place of the normal one, and has to be set before the call comes
    // in.
    bool refuse = false;
};

// A bus name has one owner at a time, so registering it fails while a real file manager holds it.
// The tests then skip instead of talking to that program.
const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");

} // namespace

// --- text and numbers ----------------------------------------------------------------

TEST(FormatSize, Units)
{
    // Units step by 1024: 1536 / 1024 gives 1.5 KB. Below 1024 the number of decimals is ignored,
    // so 512 stays "512 Byt". TB is the last unit, so the largest 64-bit value becomes 2^64 / 2^40
    // = 16777216 TB after rounding.
    const struct
    {
        quint64 bytes;
        int decimals;
        const char16_t *text;
    } cases[] = {
        {0, 2, u"0 Byt"},
        {512, 2, u"512 Byt"},
        {1023, 2, u"1023 Byt"},
        {1024, 2, u"1.00 KB"},
        {1536, 1, u"1.5 KB"},
        {1048576, 2, u"1.00 MB"},
        {1073741824, 1, u"1.0 GB"},
        {1610612736, 2, u"1.50 GB"},
        {1099511627776ULL, 2, u"1.00 TB"},
        {1099511627776ULL * 3 / 2, 3, u"1.500 TB"},
        {18446744073709551615ULL, 0, u"16777216 TB"},
        {1048576, 0, u"1 MB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatSize(c.bytes, c.decimals), q(c.text)) << c.bytes;
}

// Empty pieces are dropped except at the very end: "a,,b," gives a, b and an empty text, while
// ",a" gives just a. The result thus has at least one piece, even for empty input or for ",,". An
// empty separator does not split.
TEST(SplitText, DropsEmptyPiecesButKeepsTheLast)
{
    const struct
    {
        const char16_t *text;
        const char16_t *separator;
        QStringList pieces;
    } cases[] = {
        {u"a,,b,", u",", {"a", "b", ""}},
        {u"a,b", u",", {"a", "b"}},
        {u",a", u",", {"a"}},
        {u"", u",", {""}},
        {u",,", u",", {""}},
        {u"abc", u",", {"abc"}},
        {u"a--b----c", u"--", {"a", "b", "c"}},
        {u"x\"y\"", u"\"", {"x", "y", ""}},
        {u"abc", u"", {"abc"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SplitText(q(c.text), q(c.separator)), c.pieces) << q(c.text).toStdString();
}

// Widths count UTF-16 units. In "abcd  efgh" with width 5 the first piece is "abcd " with its
// blank, and the second blank is trimmed from the start of the next piece. With "aaa", an emoji
// and width 4 the cut would fall inside the pair, so it moves back to 3. With width 1 it cannot
// move back, so the pair stays whole and exceeds the width. Width 0 leaves the text unbroken.
TEST(BreakLines, CutsTrimsAndKeepsSurrogatePairs)
{
    const QString hundred(100, u'x');
    const QString emoji = QString::fromUtf16(u"\U0001F600");  // one pair
    const struct
    {
        QString text;
        int width;
        QString expected;
    } cases[] = {
        {hundred, 40, QString(40, u'x') + u'\r' + QString(40, u'x') + u'\r' + QString(20, u'x')},
        {QStringLiteral("short"), 40, QStringLiteral("short")},
        {QStringLiteral("exact"), 5, QStringLiteral("exact")},
        {QStringLiteral("abcd  efgh"), 5, QStringLiteral("abcd \refgh")},
        {QStringLiteral("aaa") + emoji + u'b', 4, QStringLiteral("aaa\r") + emoji + u'b'},
        {emoji + emoji, 1, emoji + u'\r' + emoji},
        {QStringLiteral("abc"), 0, QStringLiteral("abc")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BreakLines(c.text, c.width), c.expected) << c.text.toStdString() << " / " << c.width;

    const QStringList pieces = BreakLines(hundred, 40).split(u'\r');
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_EQ(pieces[0].size(), 40);
    EXPECT_EQ(pieces[1].size(), 40);
    EXPECT_EQ(pieces[2].size(), 20);
}

TEST(TextHelpers, IntBoolAndUniqueId)
{
    EXPECT_EQ(IntText(-42), QStringLiteral("-42"));
    // This is 2^53 + 1, which a double cannot hold, so a conversion through floating point would
    // show as a different last digit.
    EXPECT_EQ(IntText(9007199254740993LL), QStringLiteral("9007199254740993"));
    EXPECT_EQ(BoolText(true), QStringLiteral("True"));
    EXPECT_EQ(BoolText(false), QStringLiteral("False"));

    // Two calls in direct succession have to differ, so a bare clock reading of coarse resolution
    // would not do.
    const QString a = NewUniqueId(), b = NewUniqueId();
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.contains(u'.'));
    // The pattern has no end anchor: it requires at least six leading digits and leaves the rest
    // open.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{6,}")).match(a).hasMatch()) << a.toStdString();
}

TEST(AddMenuSpec, AddsEntryObject)
{
    JsonNode list = JsonNode::object();
    EXPECT_TRUE(AddMenuSpec(list, QStringLiteral("itemOpen"), QStringLiteral("打开"), 3, true));
    EXPECT_TRUE(AddMenuSpec(list, QStringLiteral("itemDele"), QStringLiteral("删除"), -1, false));
    // The whole text is compared, so the order of the fields, the order of the entries and the
    // lack of blanks are all part of the expectation. The name appears twice, as the key and as a
    // field, and an image index of -1 is written out unchanged.
    EXPECT_EQ(list.toText(),
              QStringLiteral(R"({"itemOpen":{"Caption":"打开","ImageIndex":3,"Enabled":true,"Name":"itemOpen"},)"
                             R"("itemDele":{"Caption":"删除","ImageIndex":-1,"Enabled":false,"Name":"itemDele"}})"));
}

// --- time ----------------------------------------------------------------------------

TEST(SecondsToHms, Table)
{
    // Hours do not wrap at 24 and may take more than two digits: 360000 / 3600 = 100. A negative
    // duration shows as zero.
    const struct
    {
        qint64 seconds;
        const char16_t *text;
    } cases[] = {
        {0, u"00:00:00"}, {59, u"00:00:59"}, {3661, u"01:01:01"}, {86399, u"23:59:59"},
        {360000, u"100:00:00"}, {-5, u"00:00:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SecondsToHms(c.seconds), q(c.text)) << c.seconds;
}

// Fractions are cut off, not rounded, and one-digit fields are accepted: 1:2:3 is 3600 + 120 + 3 =
// 3723. Hours have no upper limit of 24 or 99, but minutes and seconds must stay below 60.
// Malformed or overflowing text gives 0, so a caller cannot tell it from a real zero time.
TEST(TimeToSeconds, Table)
{
    const struct
    {
        const char16_t *text;
        qint64 seconds;
    } cases[] = {
        {u"00:01:23.450000000", 83},
        {u"00:01:20.000000000", 80},
        {u"00:01:20", 80},
        {u"99:00:00.00", 356400},
        {u"00:24:00.123000000", 1440},
        {u"01:30:00", 5400},
        {u"1000:00:00", 3600000},
        {u"1:2:3", 3723},
        {u"  00:01:20  ", 80},
        {u"N/A", 0},
        {u"", 0},
        {u"-01:00:00", 0},
        {u"00:60:00", 0},
        {u"00:00:60", 0},
        {u"00:01", 0},
        {u"00:01:20.", 0},
        {u"00:01:20.5x", 0},
        {u"99999999999999999999:00:00", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TimeToSeconds(q(c.text)), c.seconds) << q(c.text).toStdString();
}

TEST(FfmpegProgressLine, PercentAndText)
{
    // Starts at a value that is no valid percentage, so the check below proves that the function
    // wrote to it.
    double percent = -1;
    const QString line = QStringLiteral("  frame=  50 fps=0.0 q=-1.0 size=  256kB time=00:00:50.00 bitrate=  49.4kbits/s speed=1.11x  ");
    // 50 of 100 seconds gives 50%. Blanks are trimmed at both ends of the line but kept inside it.
    EXPECT_EQ(FfmpegProgressLine(line, 100, percent), u"P=50.00% " + line.trimmed());
    EXPECT_DOUBLE_EQ(percent, 50.0);

    // An unknown duration of 0 leaves nothing to divide by. The line gets the "- " prefix and the
    // percentage is reset, so the value from the previous call does not linger.
    EXPECT_EQ(FfmpegProgressLine(line, 0, percent), u"- " + line.trimmed());
    EXPECT_EQ(percent, 0);
    EXPECT_EQ(FfmpegProgressLine(QStringLiteral("time=N/A bitrate=N/A"), 100, percent),
              QStringLiteral("- time=N/A bitrate=N/A"));
    EXPECT_EQ(FfmpegProgressLine(QStringLiteral("no time here"), 100, percent), QStringLiteral("- no time here"));
    // The closing statistics count as 99 hours, shown as the end of the file.
    EXPECT_EQ(FfmpegProgressLine(QStringLiteral("b time=99:00:00.00 bitrate=  49.4kbits/s speed=1.11x"), 3600, percent),
              QStringLiteral("P=100.00% b time=99:00:00.00 bitrate=  49.4kbits/s speed=1.11x"));
    // 99 hours are 356400 seconds, which against 3600 would be 9900%, so the result is capped.
    EXPECT_DOUBLE_EQ(percent, 100.0);
}

// The letters differ from Qt's own patterns: mm is the month here and nn the minutes. Quoted text
// is copied as it is, so 'mm' mm gives "mm 03", and an empty pattern means full date and time.
TEST(DateTimeText, PatternLetters)
{
    // The fields have different values, so swapped ones show. They are also small enough to need
    // zero padding, such as 45 ms as "045".
    const QDateTime t(QDate(2024, 3, 5), QTime(7, 8, 9, 45));
    const struct
    {
        const char16_t *format;
        const char16_t *text;
    } cases[] = {
        {u"", u"2024-03-05 07:08:09"},
        {u"yyyy-mm-dd", u"2024-03-05"},
        {u"hh:nn:ss", u"07:08:09"},
        {u"nn:ss", u"08:09"},
        {u"yyyymmddhhnnss", u"20240305070809"},
        {u"yyyy年mm月dd日", u"2024年03月05日"},
        {u"'mm' mm", u"mm 03"},
        {u"hh:nn:ss.zzz", u"07:08:09.045"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DateTimeText(t, q(c.format)), q(c.text)) << q(c.format).toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)")).match(NowText()).hasMatch());
}

TEST(UnixTime, LocalClockRules)
{
    // The clock fields are taken as they stand, without a zone offset. Midnight on the second day
    // is 86400 whatever the local zone, and the UTC sample below follows the same rule.
    EXPECT_EQ(ToUnixTime(QDateTime(QDate(1970, 1, 2), QTime(0, 0))), 86400);
    EXPECT_EQ(ToUnixTime(QDateTime(QDate(2023, 12, 7), QTime(10, 28, 33), Qt::UTC)), 1701944913);
    const QDateTime now = QDateTime::currentDateTime();
    // UnixNow takes the local wall clock and subtracts a fixed eight hours. At UTC+8 the two
    // cancel out and the true epoch time results. On a machine set to UTC the value is 28800
    // lower.
    const qint64 expected = now.toSecsSinceEpoch() + now.offsetFromUtc() - 8 * 3600;
    // The clock is read twice, so a small gap between the two readings is allowed for.
    EXPECT_LE(std::abs(UnixNow() - expected), 2);
}

// --- digests -------------------------------------------------------------------------

TEST(Digests, KnownAnswers)
{
    // Empty text has a digest of its own. This sets it apart from the empty string that the file
    // variants below return when they cannot read.
    EXPECT_EQ(Md5Hex(QString()), QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
    EXPECT_EQ(Md5Hex(QStringLiteral("abc")), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    EXPECT_EQ(Md5Hex(QStringLiteral("中文")), QStringLiteral("A7BAC2239FCDCB3A067903D8077C4A07"));
    // Takes the finished hex text, not the source text, and keeps the middle 16 digits by dropping
    // 8 at each end.
    EXPECT_EQ(Md5Short(QStringLiteral("900150983CD24FB0D6963F7D28E17F72")), QStringLiteral("3CD24FB0D6963F7D"));

    const QString abc = testenv::writeFile(QStringLiteral("digest/abc.bin"), "abc");
    EXPECT_EQ(Md5File(abc), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    EXPECT_EQ(FileSha1Hex(abc), QStringLiteral("A9993E364706816ABA3E25717850C26C9CD0D89D"));
    const QString missing = testenv::root() + u"/digest/missing.bin";
    EXPECT_EQ(Md5File(missing), QString());
    EXPECT_EQ(FileSha1Hex(missing), QString());
    EXPECT_EQ(FileSha1Hex(testenv::root() + u"/digest"), QString());  // a folder
}

// A full line of 76 characters carries 57 bytes. The 100 bytes make one such line and a rest of 43
// bytes, which needs 60 characters including "==". CR LF stands between the lines but not after
// the last one.
TEST(FileBase64, SeventySixCharacterLines)
{
    QByteArray bytes;
    for (int i = 0; i < 100; ++i)
        bytes.append(static_cast<char>(i));
    const QString path = testenv::writeFile(QStringLiteral("b64/hundred.bin"), bytes);
    const QString expected = QStringLiteral(
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\r\n"
        "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiYw==");
    EXPECT_EQ(FileBase64(path), expected);
    // An empty file and a missing one give the same empty result, so the caller cannot tell them
    // apart by it.
    EXPECT_EQ(FileBase64(testenv::writeFile(QStringLiteral("b64/empty.bin"), QByteArray())), QString());
    EXPECT_EQ(FileBase64(testenv::root() + u"/b64/missing.bin"), QString());
}

// --- files ---------------------------------------------------------------------------

TEST(TextFiles, ReadAndWrite)
{
    const QString dir = testenv::freshDir(QStringLiteral("text"));
    const QString path = dir + u"/中文.txt";
    const QString text = QStringLiteral("第一行\r\nline 2");
    EXPECT_TRUE(WriteTextFile(path, text, true));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Comparing raw bytes also shows that the CR LF is written unchanged.
    EXPECT_EQ(f.readAll(), text.toUtf8());  // no byte-order mark
    f.close();
    EXPECT_EQ(ReadTextFile(path, true), text);
    // Without the UTF-8 flag, text that is UTF-8 still reads correctly. The GBK sample below is
    // not valid UTF-8 and has to be decoded the other way.
    EXPECT_EQ(ReadTextFile(path, false), text);
    // The new text is shorter than the old, so a write that did not truncate would leave a tail
    // behind.
    EXPECT_TRUE(WriteTextFile(path, QStringLiteral("ansi"), false));
    EXPECT_EQ(ReadTextFile(path), QStringLiteral("ansi"));

    const QString gbk = testenv::writeFile(QStringLiteral("text/gbk.txt"), QByteArray("\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4"));
    EXPECT_EQ(ReadTextFile(gbk, false), QStringLiteral("中文测试"));
    // The literal is split because a, b and c are hex digits and would be read as part of the \xBF
    // escape.
    const QString bom = testenv::writeFile(QStringLiteral("text/bom.txt"), QByteArray("\xEF\xBB\xBF") + "abc");
    EXPECT_EQ(ReadTextFile(bom, true), QStringLiteral("abc"));
    EXPECT_EQ(ReadTextFile(bom, false), QStringLiteral("abc"));

    EXPECT_EQ(ReadTextFile(dir + u"/missing.txt"), QString());
    // Missing parent folders are not created. The write reports failure instead.
    EXPECT_FALSE(WriteTextFile(dir + u"/no/such/folder/x.txt", text));
}

TEST(DeletePath, FilesFoldersAndMissing)
{
    const QString dir = testenv::freshDir(QStringLiteral("del"));
    testenv::writeFile(QDir(testenv::root()).relativeFilePath(dir + u"/tree/a/b.txt"), "b");
    const QString file = testenv::writeFile(QDir(testenv::root()).relativeFilePath(dir + u"/single.txt"), "s");
    EXPECT_TRUE(DeletePath(file));
    EXPECT_FALSE(QFileInfo::exists(file));
    // A folder goes together with its content, here a nested folder and a file.
    EXPECT_TRUE(DeletePath(dir + u"/tree"));
    EXPECT_FALSE(QFileInfo::exists(dir + u"/tree"));
    // A path that is already gone counts as failure, not as done.
    EXPECT_FALSE(DeletePath(dir + u"/tree"));
    // An empty path must not be taken for the current folder.
    EXPECT_FALSE(DeletePath(QString()));
}

TEST(HideFile, ListsTheNameOnce)
{
    const QString dir = testenv::freshDir(QStringLiteral("hide"));
    const QString rel = QDir(testenv::root()).relativeFilePath(dir);
    const QString file = testenv::writeFile(rel + u"/movie.mkv.aria2", "x");
    testenv::writeFile(rel + u"/.hidden", "other");  // no line end at the end
    // The name goes into the .hidden list beside the file, which file managers read, and the file
    // keeps its own name.
    EXPECT_TRUE(HideFile(file));
    EXPECT_TRUE(HideFile(file));
    // A missing file reports success but adds no line, as the list below shows.
    EXPECT_TRUE(HideFile(dir + u"/missing.aria2"));
    QFile list(dir + u"/.hidden");
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    // The old last line had no line end, so one is added before the new name; otherwise the two
    // would merge into "othermovie.mkv.aria2". The second call found the name and added nothing.
    EXPECT_EQ(list.readAll(), QByteArray("other\nmovie.mkv.aria2\n"));
}

TEST(FileFacts, SizeAndTime)
{
    const QString dir = testenv::freshDir(QStringLiteral("facts"));
    const QString rel = QDir(testenv::root()).relativeFilePath(dir);
    const QString file = testenv::writeFile(rel + u"/session.txt", QByteArray(1234, 'x'));
    EXPECT_EQ(FileSizeOf(file), 1234);
    // A wildcard in the file name is resolved against the folder.
    EXPECT_EQ(FileSizeOf(dir + u"/sess*.txt"), 1234);
    // -1 stands for no such file, for a folder and for an empty path, which leaves 0 free for an
    // empty file.
    EXPECT_EQ(FileSizeOf(dir + u"/missing.txt"), -1);
    EXPECT_EQ(FileSizeOf(dir), -1);
    EXPECT_EQ(FileSizeOf(QString()), -1);
    const QDateTime t = FileTimeOf(file);
    ASSERT_TRUE(t.isValid());
    EXPECT_LE(std::abs(t.secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_FALSE(FileTimeOf(dir + u"/missing.txt").isValid());
}

TEST(ListMediaFiles, ExtensionRule)
{
    const QString dir = testenv::freshDir(QStringLiteral("media"));
    const QString rel = QDir(testenv::root()).relativeFilePath(dir);
    // The last extension decides and case does not matter, so CLIP.MP4 is listed and g.mp4.part is
    // not. Names without an extension or with nothing after the dot are left out.
    for (const char *name : {"readme", "CLIP.MP4", "a.mkv", "b.Flac", "c.txt", "d.dvr-ms", "e.", "f.m", "g.mp4.part"})
        testenv::writeFile(rel + u'/' + QString::fromLatin1(name), "x");
    // A folder with a media extension must not be listed as a file.
    QDir(dir).mkdir(QStringLiteral("folder.mp4"));

    QStringList found;
    EXPECT_TRUE(ListMediaFiles(dir, found));
    // Sorted so that the check does not depend on the order the folder is read in. Capitals sort
    // before small letters.
    found.sort();
    EXPECT_EQ(found, (QStringList{dir + u"/CLIP.MP4", dir + u"/a.mkv", dir + u"/b.Flac", dir + u"/d.dvr-ms"}));

    // Results are appended: the one entry already there plus four files makes five. The closing
    // slash must not turn into a double one in the paths.
    QStringList withSlash{QStringLiteral("kept")};
    ListMediaFiles(dir + u'/', withSlash);
    EXPECT_EQ(withSlash.size(), 5);
    EXPECT_EQ(withSlash.first(), QStringLiteral("kept"));
    EXPECT_TRUE(withSlash.contains(dir + u"/CLIP.MP4"));

    QStringList none;
    // A missing folder counts as having no files, not as an error.
    EXPECT_TRUE(ListMediaFiles(dir + u"/missing", none));
    EXPECT_TRUE(none.isEmpty());
}

TEST(ListFilesRecursive, DescendsButNotThroughLinks)
{
    const QString dir = testenv::freshDir(QStringLiteral("tree"));
    const QString rel = QDir(testenv::root()).relativeFilePath(dir);
    testenv::writeFile(rel + u"/top.txt", "1");
    testenv::writeFile(rel + u"/a/mid.txt", "2");
    testenv::writeFile(rel + u"/a/b/deep.txt", "3");
    // Only files are reported, so this folder must leave no trace in the result.
    QDir(dir).mkdir(QStringLiteral("empty"));
    ASSERT_TRUE(QFile::link(dir, dir + u"/a/loop"));  // would recurse forever if followed

    QStringList found;
    EXPECT_TRUE(ListFilesRecursive(dir, found));
    found.sort();
    // Neither the link a/loop nor a path through it appears.
    EXPECT_EQ(found, (QStringList{dir + u"/a/b/deep.txt", dir + u"/a/mid.txt", dir + u"/top.txt"}));
}

TEST(DiskFreeGb, NearestExistingFolder)
{
    const double root = DiskFreeGb(testenv::root());
    EXPECT_GT(root, 0.0);
    const double missing = DiskFreeGb(testenv::root() + u"/no/such/folder");
    // A folder that does not exist yet is measured on the nearest parent that does. The tolerance
    // is there because other processes can change the free space between the two calls.
    EXPECT_NEAR(missing, root, 0.5);
    EXPECT_GT(DiskFreeGb(QString()), 0.0);
}

// --- tools ---------------------------------------------------------------------------

// FileVersionTextAsync, served from this thread's event loop; "(no answer)" when it never completes.
static QString versionOf(const QString &path)
{
    // The marker differs from the empty text that stands for "no version found", so a timeout
    // cannot pass for that answer.
    return testenv::awaitTask(FileVersionTextAsync(path), 30000).value_or(QStringLiteral("(no answer)"));
}

TEST(ExtractToolIfMissing, CopiesFromPath)
{
    const QString bin = testenv::freshDir(QStringLiteral("bin"));
    const QByteArray script = "#!/bin/sh\necho 'ffprobe version 9.8.7'\n";
    writeExecutable(QDir(testenv::root()).relativeFilePath(bin + u"/ffprobe"), script);
    // PATH holds nothing but the scratch folder, so an ffprobe installed on the machine cannot be
    // picked up.
    PathGuard path(bin);

    const QString target = testenv::freshDir(QStringLiteral("base")) + u"/ffprobe";
    EXPECT_TRUE(ExtractToolIfMissing(QStringLiteral("ffprobe"), target));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), script);
    EXPECT_TRUE(QFileInfo(target).isExecutable());
    // Running the copy proves that it works as a program, not just that its bytes match.
    EXPECT_EQ(versionOf(target), QStringLiteral("9.8.7"));

    // An existing file is left alone.
    writeExecutable(QDir(testenv::root()).relativeFilePath(bin + u"/ffprobe"), "#!/bin/sh\necho changed\n");
    EXPECT_TRUE(ExtractToolIfMissing(QStringLiteral("ffprobe"), target));
    EXPECT_EQ(ReadTextFile(target).toUtf8(), script);

    // The stream comes from the tool on PATH and not from the extracted copy, so it shows the
    // changed script.
    auto stream = OpenResource(QStringLiteral("ffprobe"));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->readAll(), QByteArray("#!/bin/sh\necho changed\n"));
}

TEST(ExtractToolIfMissing, NamesMapToTools)
{
    const struct
    {
        const char16_t *resource;
        const char16_t *file;
    } cases[] = {
        {u"aria2c64", u"aria2c"}, {u"ytdlp", u"yt-dlp"}, {u"ffmpeg", u"ffmpeg"},
        {u"ffprobe", u"ffprobe"}, {u"7zexe", u"7z"},     {u"skins", u""},
    };
    // An empty file name means that no tool belongs to the resource, as with skins.
    for (const auto &c : cases)
        EXPECT_EQ(ResourceFileName(q(c.resource)), q(c.file));
}

TEST(ExtractToolIfMissing, MissingToolRaises)
{
    PathGuard path(testenv::freshDir(QStringLiteral("emptybin")));
    const QString base = testenv::freshDir(QStringLiteral("base"));
    // The first name is known but its program is absent, and the second name is unknown. Both have
    // to fail in the same way.
    const QString cases[] = {QStringLiteral("7zexe"), QStringLiteral("nosuchres")};
    for (const QString &name : cases) {
        // Caught by hand because the message is checked too, while EXPECT_THROW looks at the type
        // alone.
        try {
            ExtractToolIfMissing(name, base + u"/tool");
            ADD_FAILURE() << "no error for " << name.toStdString();
        } catch (const std::runtime_error &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(u"res:")) << e.what();
        }
        EXPECT_THROW(OpenResource(name), std::runtime_error);
    }
    // A failed extraction must not leave a file, since the next call would take it for the
    // finished tool.
    EXPECT_FALSE(QFileInfo::exists(base + u"/tool"));
    // Nothing to write when the file is there already.
    const QString existing = testenv::writeFile(QStringLiteral("base-existing/7z"), "x");
    // PATH is still empty here, so this succeeds only if the target is checked before the tool is
    // searched for.
    EXPECT_TRUE(ExtractToolIfMissing(QStringLiteral("7zexe"), existing));
    // 7z needs no separate library here.
    EXPECT_TRUE(ExtractToolIfMissing(QStringLiteral("7zdll"), base + u"/7z.dll"));
    // A true result therefore does not prove that the target exists.
    EXPECT_FALSE(QFileInfo::exists(base + u"/7z.dll"));
}

// The rows fit a search for the digits 5045000064 in the file's hex text, at any place but the
// very start. Hence atstart.bin fails while one extra byte in front makes second.bin match.
// Matches need not begin on a byte: odd.bin reads 00050450000640, where the digits start at index
// 3. In oddshort.bin the final 4 is missing.
TEST(IsPe64File, HexTextSearch)
{
    const struct
    {
        const char *name;
        // Samples with zero bytes inside are built with an explicit length, as a plain literal
        // would end at the first zero.
        QByteArray bytes;
        bool expected;
    } cases[] = {
        {"pe64.exe", QByteArray("MZ") + QByteArray(62, '\0') + QByteArray("PE\0\0\x64\x86", 6) + QByteArray(10, '\0'), true},
        {"pe32.exe", QByteArray("MZ") + QByteArray(62, '\0') + QByteArray("PE\0\0\x4c\x01", 6), false},
        {"atstart.bin", QByteArray("PE\0\0\x64\x86", 6), false},
        {"second.bin", QByteArray("\x01PE\0\0\x64", 6), true},
        {"odd.bin", QByteArray("\x00\x05\x04\x50\x00\x06\x40", 7), true},
        {"oddshort.bin", QByteArray("\x05\x04\x50\x00\x06", 5), false},
        {"tiny.bin", QByteArray("PE"), false},
        {"empty.bin", QByteArray(), false},
    };
    for (const auto &c : cases) {
        const QString path = testenv::writeFile(u"pe/" + QString::fromLatin1(c.name), c.bytes);
        EXPECT_EQ(IsPe64File(path), c.expected) << c.name;
    }
    EXPECT_FALSE(IsPe64File(testenv::root() + u"/pe/missing.exe"));
}

TEST(IsElf64File, RunningArchitecture)
{
    // The link leads to the running test program, which is certain to match the architecture.
    EXPECT_TRUE(IsElf64File(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))));
    // The literal is split because E is a hex digit and would extend the \x7F escape. The fifth
    // byte is the ELF class, and 1 marks a 32-bit file.
    QByteArray elf32("\x7F" "ELF\x01\x01\x01", 7);
    // Pads the header to 20 bytes, which is where the machine field of an ELF header ends. The
    // file is thus not turned down merely for being too short.
    elf32.append(QByteArray(13, '\0'));
    EXPECT_FALSE(IsElf64File(testenv::writeFile(QStringLiteral("elf/elf32"), elf32)));
    EXPECT_FALSE(IsElf64File(testenv::writeFile(QStringLiteral("elf/script"), "#!/bin/sh\n")));
    EXPECT_FALSE(IsElf64File(testenv::root() + u"/elf/missing"));
}

TEST(FileVersionText, ParsesAndCaches)
{
    const QString dir = testenv::freshDir(QStringLiteral("ver"));
    const QString rel = QDir(testenv::root()).relativeFilePath(dir);
    const struct
    {
        const char *name;
        const char *script;
        // The first version number wins and is cut after three parts, so "5.1.9-0+deb12u1" gives
        // 5.1.9. A missing third part becomes 1, as in 1.2 to 1.2.1, and leading zeros go, as in
        // 2023.03.04 to 2023.3.4. The script "single" answers only to -version with one dash, so
        // that form has to be tried as well.
        const char16_t *version;
    } cases[] = {
        {"aria", "#!/bin/sh\necho 'aria2 version 1.36.0'\necho 'Copyright 2006'\n", u"1.36.0"},
        {"two", "#!/bin/sh\necho 'tool version 1.2'\n", u"1.2.1"},
        {"dated", "#!/bin/sh\necho '2023.03.04'\n", u"2023.3.4"},
        {"single", "#!/bin/sh\nif [ \"$1\" = -version ]; then echo 'ffmpeg version 5.1.9-0+deb12u1'; "
                   "else echo 'Unrecognized option' >&2; exit 1; fi\n", u"5.1.9"},
        {"silent", "#!/bin/sh\nexit 0\n", u""},
    };
    for (const auto &c : cases) {
        const QString path = writeExecutable(rel + u'/' + QString::fromLatin1(c.name), c.script);
        EXPECT_EQ(versionOf(path), q(c.version)) << c.name;
    }
    EXPECT_EQ(versionOf(dir + u"/missing"), QString());
    // This file has no execute bit and is no program, so the answer is empty rather than an error.
    EXPECT_EQ(versionOf(testenv::writeFile(rel + u"/data.bin", "not a program")), QString());

    // A new build of the same file is asked again.
    const QString path = dir + u"/aria";
    // Lets the clock move on, so the rewritten file gets a later time than the one already asked
    // about.
    QThread::msleep(20);
    writeExecutable(rel + u"/aria", "#!/bin/sh\necho 'aria2 version 1.37.0'\n");
    EXPECT_EQ(versionOf(path), QStringLiteral("1.37.0"));
}

// --- desktop integration -------------------------------------------------------------

TEST(ShellOpen, RunsOpenerWithOneArgument)
{
    const QString bin = testenv::freshDir(QStringLiteral("openbin"));
    const QString log = bin + u"/args.log";
    // The fake logs the number of arguments and the first one. A target split at its blanks would
    // show up as "2|" or more.
    writeExecutable(QDir(testenv::root()).relativeFilePath(bin + u"/xdg-open"),
                    "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + QFile::encodeName(log) + "'\n");
    PathGuard path(bin + u":/usr/bin:/bin");

    const QString dir = testenv::freshDir(QStringLiteral("open"));
    const QString file = testenv::writeFile(QDir(testenv::root()).relativeFilePath(dir + u"/-dash file.txt"), "x");
    const QString oldCwd = QDir::currentPath();
    // The file is opened by its bare name, which begins with a dash and would look like an option
    // to the opener. The log must show the absolute path instead.
    QDir::setCurrent(dir);
    EXPECT_TRUE(ShellOpen(QStringLiteral("-dash file.txt")));
    // Restored right after the call, so the name has to be resolved while ShellOpen runs. EXPECT
    // does not leave the test, so this line is reached even after a failure.
    QDir::setCurrent(oldCwd);
    // The blank, & and $(id) must arrive unchanged, which holds only if no shell interprets the
    // address.
    EXPECT_TRUE(ShellOpen(QStringLiteral("https://example.invalid/a b?x=1&y=$(id)")));
    EXPECT_FALSE(ShellOpen(QString()));

    const QList<QByteArray> lines = waitForLines(log, 2);
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').constData();
    // The two openers run side by side, so their lines may come in either order.
    EXPECT_TRUE(lines.contains("1|" + QFile::encodeName(file)));
    EXPECT_TRUE(lines.contains("1|https://example.invalid/a b?x=1&y=$(id)"));
}

TEST(ShellOpen, AnOpenerThatCannotOpenIsReportedNamingTheTarget)
{
    // Declared before the scope object that refers to it, so it is destroyed after it.
    ScriptedPrompts prompts;
    ScopedPrompts scoped(prompts);
    const QString dir = testenv::freshDir(QStringLiteral("no-file-manager"));
    const QString file = testenv::writeFile(QStringLiteral("no-file-manager/film.xyz"), "x");

    // xdg-open without a program for the folder: it exits 3, a while after it started.
    const QString bin = testenv::freshDir(QStringLiteral("failingopener"));
    writeExecutable(QDir(testenv::root()).relativeFilePath(bin + u"/xdg-open"), "#!/bin/sh\nsleep 0.2\nexit 3\n");
    {
        // The system folders follow the fake so that its script finds sleep, while the fake
        // xdg-open is still found first.
        PathGuard path(bin + u":/usr/bin:/bin");
        // True means that the opener was started. Its failure arrives later, through the event
        // loop.
        EXPECT_TRUE(ShellOpen(dir));
        EXPECT_TRUE(prompts.texts("notice").isEmpty());  // not waited for
        ASSERT_TRUE(testenv::pumpUntil([&] { return !prompts.texts("notice").isEmpty(); }, 20000));
        EXPECT_EQ(prompts.texts("notice"), QStringList{"无法打开文件夹: " + dir + "\r\n没有安装文件管理器."});
        EXPECT_EQ(prompts.shown.last().kind, 2);
    }

    // No opener at all.
    prompts.clear();
    {
        PathGuard path(testenv::freshDir(QStringLiteral("emptybin")));
        // With nothing to start, the failure is known at once: the call returns false and the
        // notice is there without pumping events.
        EXPECT_FALSE(ShellOpen(dir));
        EXPECT_EQ(prompts.texts("notice"), QStringList{"无法打开文件夹: " + dir + "\r\n没有找到打开程序 xdg-open."});
    }

    // The wording depends on whether the target is a file, a link or a folder. Exit code 3 reads
    // as no suitable program, other codes are quoted, and -2 stands for an opener that ended
    // abnormally.
    const struct
    {
        QString target;
        int exit;
        QString text;
    } cases[] = {
        {file, 3, "无法打开文件: " + file + "\r\n没有可以打开此类文件的程序."},
        {QStringLiteral("https://example.invalid/"), 3,
         QStringLiteral("无法打开: https://example.invalid/\r\n没有可以打开此链接的程序 (浏览器).")},
        {dir, 4, "无法打开文件夹: " + dir + "\r\n打开程序 xdg-open 出错, 退出码 4."},
        {dir, -2, "无法打开文件夹: " + dir + "\r\n打开程序 xdg-open 异常结束."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OpenFailedText(c.target, c.exit), c.text);
}

TEST(RevealInFileManager, AsksTheFileManagerToSelectTheItem)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus";
    FakeFileManager manager;
    // The object is registered before the name, so a caller that sees the name also finds the
    // object.
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
    if (!bus.registerService(kFileManagerService)) {
        // The fake lives on the stack, so its registration is undone before the test returns.
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        GTEST_SKIP() << "a file manager already runs on this bus";
    }
    // The blank and the # test the URI encoding. An unescaped # would start a fragment and cut the
    // name short.
    const QString file = testenv::writeFile(QStringLiteral("reveal/a b#1.txt"), "x");

    EXPECT_TRUE(RevealInFileManager(file));
    QElapsedTimer t;
    t.start();
    // The fake is served by this thread's event loop, so a plain sleep would keep the request from
    // reaching it.
    while (manager.shown.isEmpty() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Released before the ASSERT below, which could otherwise leave the test with the stack object
    // still on the bus.
    bus.unregisterService(kFileManagerService);
    bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));

    ASSERT_EQ(manager.shown.size(), 1);
    EXPECT_EQ(QUrl(manager.shown.first()).toLocalFile(), file);
    EXPECT_FALSE(RevealInFileManager(testenv::root() + u"/reveal/missing.txt"));
}

TEST(RevealInFileManager, AFileManagerThatFailsGivesWayToTheFolder)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus";
    FakeFileManager manager;
    manager.refuse = true;
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
    if (!bus.registerService(kFileManagerService)) {
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        GTEST_SKIP() << "a file manager already runs on this bus";
    }
    const QString bin = testenv::freshDir(QStringLiteral("refusedbin"));
    const QString log = bin + u"/args.log";
    writeExecutable(QDir(testenv::root()).relativeFilePath(bin + u"/xdg-open"),
                    "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + QFile::encodeName(log) + "'\n");
    PathGuard path(bin + u":/usr/bin:/bin");
    const QString file = testenv::writeFile(QStringLiteral("refused/item.txt"), "x");

    // True although the fake refuses: the error reply is handled only once events run.
    EXPECT_TRUE(RevealInFileManager(file));
    // The folder is opened in response to the error reply, so events must be served until the log
    // appears. waitForLines alone would not do that.
    testenv::pumpUntil([&] { return QFile::exists(log); }, 10000);
    bus.unregisterService(kFileManagerService);
    bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));

    EXPECT_EQ(manager.shown.size(), 1);
    const QList<QByteArray> lines = waitForLines(log, 1);
    ASSERT_EQ(lines.size(), 1);
    // The containing folder is opened, not the file itself.
    EXPECT_EQ(lines.first(), "1|" + QFile::encodeName(QFileInfo(file).absolutePath()));
}

TEST(RevealInFileManager, WithoutFileManagerOpensTheFolder)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // An activatable service counts too, because the bus would start a real file manager on the
    // first call.
    if (bus.isConnected() && bus.interface()
        && (bus.interface()->isServiceRegistered(kFileManagerService).value()
            || bus.interface()->activatableServiceNames().value().contains(kFileManagerService)))
        GTEST_SKIP() << "a file manager answers on this bus";
    const QString bin = testenv::freshDir(QStringLiteral("revealbin"));
    const QString log = bin + u"/args.log";
    writeExecutable(QDir(testenv::root()).relativeFilePath(bin + u"/xdg-open"),
                    "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + QFile::encodeName(log) + "'\n");
    PathGuard path(bin + u":/usr/bin:/bin");
    const QString file = testenv::writeFile(QStringLiteral("revealed/-item.txt"), "x");

    EXPECT_TRUE(RevealInFileManager(file));
    // No events are served here, so the opener has to be started within the call itself.
    const QList<QByteArray> lines = waitForLines(log, 1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first(), "1|" + QFile::encodeName(QFileInfo(file).absolutePath()));
}

// Two layers of escaping apply. Inside the double quotes a backslash goes before ", $, ` and \,
// and the desktop file's string rules then double each of those backslashes. So a"b becomes a\"b
// and then a\\"b, and a single backslash ends up as four. A percent sign is doubled because it
// introduces field codes such as %F.
TEST(DesktopExecArgument, QuotingTable)
{
    const struct
    {
        const char16_t *arg;
        const char16_t *value;
    } cases[] = {
        {u"/opt/zorvik/zorvik", u"\"/opt/zorvik/zorvik\""},
        {u"/home/a b/程序", u"\"/home/a b/程序\""},
        {u"a\"b", u"\"a\\\\\"b\""},
        {u"a$b`c", u"\"a\\\\$b\\\\`c\""},
        {u"a\\b", u"\"a\\\\\\\\b\""},
        {u"100%", u"\"100%%\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DesktopExecArgument(q(c.arg)), q(c.value)) << q(c.arg).toStdString();
}

TEST(SetSendToShortcut, EnableAndDisable)
{
    const QString entry = SendToEntryPath();
    // Makes sure that the test writes below its own root and not into the user's real application
    // menu.
    EXPECT_TRUE(entry.startsWith(testenv::root()));
    EXPECT_FALSE(SetSendToShortcut(false));  // nothing to remove

    setting::SendToShortcutInfo.set(QStringLiteral("stale"));
    EXPECT_TRUE(SetSendToShortcut(true));
    // Creating the entry clears the stored text. The later call relies on this, since it has to
    // find the value empty in order to leave an edited entry alone.
    EXPECT_EQ(setting::SendToShortcutInfo.value(), QString());
    const QString text = ReadTextFile(entry);
    EXPECT_TRUE(text.contains(QStringLiteral("\nName=右键发送到Zorvik\n")));
    // The quote before AddItem closes the program path, and %F is replaced by the list of chosen
    // files.
    EXPECT_TRUE(text.contains(QStringLiteral("\" AddItem %F\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("MimeType=")));
    // Reading the entry through a parser undoes the file-level escaping before the program path is
    // looked for.
    QSettings parsed(entry, QSettings::IniFormat);
    const QString exec = parsed.value(QStringLiteral("Desktop Entry/Exec")).toString();
    const QString program = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).canonicalFilePath();
    EXPECT_TRUE(exec.contains(program)) << exec.toStdString();
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // The validator is optional, so machines without it pass over this part.
    if (!validator.isEmpty()) {
        QProcess v;
        // Both channels are merged and must stay empty, which also catches warnings that leave the
        // exit code at 0.
        v.setProcessChannelMode(QProcess::MergedChannels);
        v.start(validator, {entry});
        ASSERT_TRUE(v.waitForFinished(30000));
        EXPECT_EQ(v.exitCode(), 0);
        EXPECT_EQ(v.readAll(), QByteArray());
    }

    // Present and ShellLinkInfo empty: left as it is.
    WriteTextFile(entry, QStringLiteral("[Desktop Entry]\nName=edited\n"));
    EXPECT_TRUE(SetSendToShortcut(true));
    EXPECT_EQ(ReadTextFile(entry), QStringLiteral("[Desktop Entry]\nName=edited\n"));

    EXPECT_TRUE(SetSendToShortcut(false));
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(SetSendToShortcut(false));
}

TEST(IsFirstInstance, HeldForTheProcess)
{
    EXPECT_TRUE(IsFirstInstance(QStringLiteral("ZorvikTestIndex")));
    // The lock belongs to the first call, so a second call with the same name fails even within
    // the same process.
    EXPECT_FALSE(IsFirstInstance(QStringLiteral("ZorvikTestIndex")));
    const QString lockPath = InstanceLockPath(QStringLiteral("ZorvikTestIndex"));
    EXPECT_TRUE(lockPath.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    QLockFile other(lockPath);
    // A separate lock object confirms that the lock is really held on disk. The zero timeout makes
    // it give up at once.
    EXPECT_FALSE(other.tryLock(0));
    // Each name has a lock of its own.
    EXPECT_TRUE(IsFirstInstance(QStringLiteral("ZorvikOtherName")));
}

TEST(IsFirstInstance, TakesOverLockOfDeadProcess)
{
    const pid_t child = fork();
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // program.
    if (child == 0)
        _exit(0);
    // After a failed fork the value would be -1, which waitpid takes to mean any child.
    ASSERT_GT(child, 0);
    // Until it is reaped, the ended child keeps its process id and would still look alive to an
    // existence check.
    waitpid(child, nullptr, 0);

    // A lock file as a crashed instance leaves it: its owner no longer runs.
    const QString path = InstanceLockPath(QStringLiteral("ZorvikStale"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // These are the lines QLockFile writes: process id, application name and host name. The host
    // must be this machine, because a process id can be checked only where it was issued.
    f.write(QByteArray::number(child) + '\n' + QCoreApplication::applicationName().toUtf8() + '\n'
            + QSysInfo::machineHostName().toUtf8() + '\n');
    // Closing flushes the text, so the lock code reads a complete file.
    f.close();
    EXPECT_TRUE(IsFirstInstance(QStringLiteral("ZorvikStale")));
}
