#include "common/textdecode.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const QString kChinese = QString::fromUtf8("中文");

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsMalformed)
{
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

TEST(DecodeOutput, ChoosesTheEncoding)
{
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
        text += dec.finish();
        EXPECT_EQ(text, c.text) << c.what;
    }
}

TEST(OutputLineSplitter, SplitsOnEveryLineEndAndCarriesPartialLines)
{
    const struct {
        std::vector<QString> pushes;
        QStringList lines;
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
        EXPECT_TRUE(split.finish().isEmpty());
    }
}

} // namespace
