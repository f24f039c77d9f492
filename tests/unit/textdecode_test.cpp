/*
 * Checks how raw bytes from programs and text files become text and lines. IsValidUtf8 and
 * DecodeOutput judge a complete buffer, while OutputDecoder must reach the same text when the
 * bytes arrive in pieces. OutputLineSplitter then cuts decoded text into lines, and DecodeTextFile
 * also reports which encoding it chose and whether the reading is clean. OutputDecoder and
 * OutputLineSplitter carry state from call to call, so each row uses a new object and calls
 * finish() after the last piece.
 */
#include "common/util/decodedtext.h"
#include "common/util/textdecode.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The same two characters appear below as E4 B8 AD E6 96 87 in UTF-8, D6 D0 CE C4 in GBK and 2D 4E
// 87 65 in UTF-16LE.
const QString kChinese = QString::fromUtf8("中文");

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsMalformed)
{
    // The rows sit on both sides of each limit. E0 A0 80 is the lowest three-byte form, and E0 9F
    // BF must fail because it spells U+07FF, which already fits in DF BF. In the same way F0 needs
    // at least 90 next and F4 at most 8F. Lengths are tested too: a sequence cut by the end is
    // invalid, not merely unfinished.
    const struct { QByteArray bytes; bool valid; const char *what; } cases[] = {
        {"", true, "empty"},
        {"plain ascii", true, "ascii"},
        {"\xE4\xB8\xAD\xE6\x96\x87", true, "two CJK characters"},
        {"\xC2\x80", true, "lowest two-byte"},
        {"\xDF\xBF", true, "highest two-byte"},
        {"\xE0\xA0\x80", true, "lowest three-byte"},
        {"\xF0\x90\x80\x80", true, "lowest four-byte"},
        {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
        {"\xC0\x80", false, "C0 lead (overlong)"},
        {"\xC1\xBF", false, "C1 lead (overlong)"},
        {"\xE0\x80\x80", false, "E0 overlong"},
        {"\xE0\x9F\xBF", false, "E0 overlong, top"},
        {"\xF0\x80\x80\x80", false, "F0 overlong"},
        {"\xF0\x8F\xBF\xBF", false, "F0 overlong, top"},
        {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
        {"\xF5\x80\x80\x80", false, "F5 lead"},
        {"\xFF", false, "FF byte"},
        {"\x80", false, "stray continuation"},
        {"\xE4\xB8", false, "three-byte cut by the end"},
        {"\xC2", false, "two-byte cut by the end"},
        {"\xF0\x90\x80", false, "four-byte cut by the end"},
        {"a\xE4" "A\xAD", false, "missing continuation"},
        {"\xD6\xD0\xCE\xC4", false, "GBK bytes"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.what;
}

// A byte-order mark decides first and is left out of the text, then come valid UTF-8 and finally
// GBK. D6 D0 cannot be UTF-8, as D0 does not continue the character that D6 opens, so those bytes
// are read as GBK.
TEST(DecodeOutput, ChoosesTheEncoding)
{
    // The UTF-16LE row gives its length, 8, because a QByteArray made from a plain C string would
    // end at the first zero byte, here the last byte of the line feed.
    const struct { QByteArray bytes; QString text; const char *what; } cases[] = {
        {"", "", "empty"},
        {"hello\r\n", "hello\r\n", "ascii"},
        {"\xE4\xB8\xAD\xE6\x96\x87", kChinese, "UTF-8 without mark"},
        {"\xEF\xBB\xBF\xE4\xB8\xAD\xE6\x96\x87", kChinese, "UTF-8 with mark"},
        {QByteArray("\xFF\xFE\x2D\x4E\x87\x65\x0A\x00", 8), kChinese + u'\n', "UTF-16LE with mark"},
        {QByteArray("\xFE\xFF\x4E\x2D\x65\x87", 6), kChinese, "UTF-16BE with mark"},
        {"\xD6\xD0\xCE\xC4", kChinese, "GBK"},
        {"ok \xD6\xD0\xCE\xC4 ok", "ok " + kChinese + " ok", "GBK mixed with ASCII"},
        {"\xD6", QString(QChar::ReplacementCharacter), "GBK pair cut by the end"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DecodeOutput(c.bytes), c.text) << c.what;
}

TEST(OutputDecoder, JoinsWhatReadBoundariesCut)
{
    // One read may not be enough to choose the encoding: the D6 in "x\xD6" could open a UTF-8
    // character until D0 follows. Literals such as "\xAD" "b" are split because b is a hex digit
    // and would otherwise join the escape.
    const struct { std::vector<QByteArray> reads; QString text; const char *what; } cases[] = {
        {{"a\xE4", "\xB8\xAD" "b"}, "a\xE4\xB8\xAD" "b", "UTF-8 character cut"},
        {{"\xE4", "\xB8", "\xAD"}, "\xE4\xB8\xAD", "UTF-8 character in three reads"},
        {{"x\xD6", "\xD0\xCE\xC4"}, "x" + kChinese, "GBK pair cut"},
        {{"\xEF", "\xBB\xBF\xE4\xB8\xAD"}, "\xE4\xB8\xAD", "UTF-8 mark cut"},
        {{QByteArray("\xFF\xFE\x2D", 3), QByteArray("\x4E\x87\x65", 3)}, kChinese,
         "UTF-16LE unit cut; the mark holds for later reads"},
        {{QByteArray("\xFF\xFE", 2), QByteArray("a\0b\0", 4)}, "ab", "UTF-16LE mark alone"},
        {{"ab\xC2"}, "ab" + QString(QChar::ReplacementCharacter), "cut at the end of the stream"},
    };
    for (const auto &c : cases) {
        OutputDecoder dec;
        QString text;
        for (const QByteArray &r : c.reads)
            text += dec.decode(r);
        // The stream is over, so bytes still waiting for the rest of a character must come out
        // now: the lone C2 after "ab" ends as one replacement character.
        text += dec.finish();
        EXPECT_EQ(text, c.text) << c.what;
    }
}

TEST(OutputLineSplitter, SplitsOnEveryLineEndAndCarriesPartialLines)
{
    // CR, LF and CRLF each end one line, even when CRLF is cut between two pushes: "a\r" then
    // "\nb\n" gives a and b with no empty line between. After "a\r" a push of "\r\n" does add an
    // empty line, since the second CR ends a line of its own.
    const struct {
        std::vector<QString> pushes;
        QStringList lines;
        // What finish() returns: the text after the last line end, or an empty list when there is
        // none.
        QStringList rest;
    } cases[] = {
        {{"a\nb\n"}, {"a", "b"}, {}},
        {{"a\r\nb"}, {"a"}, {"b"}},
        {{"50%\r60%\r100%\n"}, {"50%", "60%", "100%"}, {}},
        {{"hel", "lo\nwor", "ld"}, {"hello"}, {"world"}},
        {{"a\r", "\nb\n"}, {"a", "b"}, {}},
        {{"a\n\nb\n"}, {"a", "", "b"}, {}},
        {{"\r\n"}, {""}, {}},
        {{"a\r", "\r\n"}, {"a", ""}, {}},
        {{"", "x"}, {}, {"x"}},
    };
    for (const auto &c : cases) {
        OutputLineSplitter split;
        QStringList lines;
        for (const QString &p : c.pushes)
            lines += split.push(p);
        EXPECT_EQ(lines, c.lines) << c.pushes.front().toStdString();
        EXPECT_EQ(split.finish(), c.rest) << c.pushes.front().toStdString();
        // The first finish() hands over the partial line, so a second call must not return it
        // again.
        EXPECT_TRUE(split.finish().isEmpty());
    }
}

// Text files without a byte-order mark: GBK first, then the other legacy page whose
// reading is clean; never U+FFFD unless no page reads the bytes.
TEST(DecodeTextFile, ReadsTheLegacyPageThatFits)
{
    // Decoding without an error does not make GBK right: the Cyrillic row CA E8 ED EE also reads
    // as rare Chinese, yet CP1251 is expected. The row of rare characters guards the other side
    // and must stay GBK. In the last row no page fits 81 before a blank, so GBK is reported with a
    // replacement character and clean is false.
    const struct { QByteArray bytes; const char *text; const char *encoding; bool clean; const char *what; } cases[] = {
        {"TITLE \"\xE4\xB8\xAD\xE6\x96\x87\"", "TITLE \"中文\"", "UTF-8", true, "UTF-8"},
        {"PERFORMER \"\xB8\xE8\xCA\xD6\"\r\nTITLE \"\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4\"\r\n",
         "PERFORMER \"歌手\"\r\nTITLE \"中文测试\"\r\n", "GBK", true, "GBK Chinese"},
        {"TITLE \"\xF7\xE8\xF7\xEB\xC0\xD6\xB6\xD3\xB5\xC4\xD6\xD0\xCE\xC4\xB8\xE8\xC7\xFA\xD7\xA8\xBC\xAD\xB2\xE2\xCA\xD4\"",
         "TITLE \"麒麟乐队的中文歌曲专辑测试\"", "GBK", true, "GBK with rare characters"},
        {"TITLE \"\xC3\xF0\xF3\xEF\xEF\xE0 \xEA\xF0\xEE\xE2\xE8\"\r\n", "TITLE \"Группа крови\"\r\n", "CP1251", true,
         "cp1251 that GBK cannot read"},
        {"PERFORMER \"\xCA\xE8\xED\xEE\"\r\nTITLE \"\xCB\xC5\xD2\xCE \xCC\xFB\"\r\n", "PERFORMER \"Кино\"\r\nTITLE \"ЛЕТО Мы\"\r\n",
         "CP1251", true, "cp1251 that GBK reads as rare Chinese without an error"},
        {"PERFORMER \"\xCE\xEA\xE5\xE0\xED \xC5\xEB\xFC\xE7\xE8\"\r\nTITLE \"\xCA\xE8\xBF\xE2\"",
         "PERFORMER \"Океан Ельзи\"\r\nTITLE \"Київ\"", "CP1251", true, "Ukrainian"},
        {"TITLE \"\xCF\xE5\xF1\xED\xFF\"\r\n\x1A", "TITLE \"Песня\"\r\n\x1A", "CP1251", true, "DOS end-of-file mark"},
        {"TITLE \"Caf\xE9 No\xEBl\"\r\nPERFORMER \"M\xFCller\"", "TITLE \"Café Noël\"\r\nPERFORMER \"Müller\"", "CP1252", true,
         "cp1252"},
        {"TITLE \"Voyage \xE0 Paris\"", "TITLE \"Voyage à Paris\"", "CP1252", true, "one accented letter"},
        {"TITLE \"\x93\x8C\x8B\x9E\x82\xCC\x96\xE9\"\r\nPERFORMER \"\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\"",
         "TITLE \"東京の夜\"\r\nPERFORMER \"こんにちは\"", "Shift-JIS", true, "Shift-JIS"},
        {"TITLE \"\x81 x\"", "TITLE \"\xEF\xBF\xBD x\"", "GBK", false, "no page reads it"},
    };
    for (const auto &c : cases) {
        const DecodedText d = DecodeTextFile(c.bytes);
        EXPECT_EQ(d.text, QString::fromUtf8(c.text)) << c.what;
        EXPECT_EQ(d.encoding, QLatin1String(c.encoding)) << c.what;
        EXPECT_EQ(d.clean, c.clean) << c.what;
        // Ties the flag to the text in every row: clean has to mean exactly that no replacement
        // character is present.
        EXPECT_EQ(d.clean, !d.text.contains(QChar::ReplacementCharacter)) << c.what;
    }
}

} // namespace
