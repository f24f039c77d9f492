/*
 * Checks how command-line text is quoted, split and rebuilt for different shells, by comparing
 * exact output with tables of expected strings. QuoteArg handles one token by the rules of a kind,
 * and QuoteArgs splits a text and quotes each token. NormalizeShellCall applies such quoting only
 * to the argument part of a shell call it recognises and leaves other calls as they are. The last
 * test joins both directions: tokens quoted for ps must come back unchanged from SplitCommandLine.
 * The tests share no state, so rows can be added in any order.
 */
#include "common/process/shellquote.h"

#include <gtest/gtest.h>

namespace {

struct QuoteCase
{
    const char16_t *input;
    const char16_t *kind;
    const char16_t *expected;
};

// An empty token becomes a pair of quotes for cmd, ps and sh, since the argument would otherwise
// vanish from the command line. A kind without rules of its own, such as "other", still gets
// double quotes.
TEST(QuoteArg, QuotesOneTokenPerKind)
{
    const QuoteCase cases[] = {
        // cmd: caret escapes, %% and doubled quotes, in double quotes
        {u"x&y", u"cmd", u"\"x^&y\""},
        {u"^&|<>()%\"", u"cmd", u"\"^^^&^|^<^>^(^)%%\"\"\""},
        {u"100%", u"cmd", u"\"100%%\""},
        {u"", u"cmd", u"\"\""},
        {u"plain", u"other", u"\"plain\""},
        // ps: Windows argv rules
        {u"dir\\", u"ps", u"\"dir\\\\\""},
        {u"a\\\"b", u"ps", u"\"a\\\\\\\"b\""},
        {u"a\\b", u"ps", u"\"a\\b\""},
        {u"say \"hi\"", u"ps", u"\"say \\\"hi\\\"\""},
        {u"", u"ps", u"\"\""},
        // py: doubled quotes
        {u"say \"hi\"", u"py", u"\"say \"\"hi\"\"\""},
        {u"a\\", u"py", u"\"a\\\""},
        // sh: POSIX single quotes
        {u"it's", u"sh", u"'it'\\''s'"},
        {u"$HOME `x` \"y\"", u"sh", u"'$HOME `x` \"y\"'"},
        {u"", u"sh", u"''"},
    };
    for (const auto &c : cases) {
        const QString in = QString::fromUtf16(c.input);
        const QString kind = QString::fromUtf16(c.kind);
        EXPECT_EQ(QuoteArg(in, kind), QString::fromUtf16(c.expected))
            << "input: " << in.toStdString() << " kind: " << kind.toStdString();
    }
}

TEST(QuoteArgs, SplitsAndQuotesEveryToken)
{
    // Quotes are removed in splitting and put back in the style of the kind. The unclosed one in
    // d"e simply goes, giving "de", and a doubled quote inside quotes counts as one literal quote.
    // A pair of quotes alone is an empty token and stays, whereas empty or blank text has no
    // tokens and gives an empty result.
    const QuoteCase cases[] = {
        {u"a \"b c\" d\"e", u"cmd", u"\"a\" \"b c\" \"de\""},
        {u"x&y", u"cmd", u"\"x^&y\""},
        {u"a \"\" b", u"cmd", u"\"a\" \"\" \"b\""},
        {u"a\tb\nc\r\nd", u"cmd", u"\"a\" \"b\" \"c\" \"d\""},
        {u"  spaced   out  ", u"cmd", u"\"spaced\" \"out\""},
        {u"\"say \"\"hi\"\"\"", u"py", u"\"say \"\"hi\"\"\""},
        {u"C:\\dir\\ b", u"ps", u"\"C:\\dir\\\\\" \"b\""},
        {u"it's \"a b\"", u"sh", u"'it'\\''s' 'a b'"},
        {u"", u"cmd", u""},
        {u"   ", u"sh", u""},
    };
    for (const auto &c : cases) {
        const QString in = QString::fromUtf16(c.input);
        const QString kind = QString::fromUtf16(c.kind);
        EXPECT_EQ(QuoteArgs(in, kind), QString::fromUtf16(c.expected))
            << "input: " << in.toStdString() << " kind: " << kind.toStdString();
    }
}

TEST(IsShellProgram, RecognisesShellFileNames)
{
    // The whole last part of the path has to match, in any letter case and after either slash. So
    // CMD.EXE in a Windows folder counts, but mycmd.exe and cmd without its ending do not.
    const struct { const char16_t *program; bool shell; } cases[] = {
        {u"cmd.exe", true},
        {u"C:\\Windows\\System32\\CMD.EXE", true},
        {u"powershell.exe", true},
        {u"/opt/bin/pwsh.exe", true},
        {u"cmd", false},
        {u"mycmd.exe", false},
        {u"/bin/bash", false},
        {u"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsShellProgram(QString::fromUtf16(c.program)), c.shell)
            << QString::fromUtf16(c.program).toStdString();
}

// In the /S /C form only the arguments between the program and the || tail are requoted: a&b
// becomes "a^&b", while the quoted program, the echo tail and the outer quotes stay as they were.
TEST(NormalizeShellCall, RequotesShellArguments)
{
    // With an empty app the program is the first token of parem. It moves to app only if it is a
    // shell: "ffmpeg -i a&b" stays whole, while "  pwsh.exe -file s.ps1 x" is split into pwsh.exe
    // and the rest.
    const struct {
        const char16_t *app, *parem, *kind;
        const char16_t *wantApp, *wantParem;
    } cases[] = {
        // not a shell: unchanged
        {u"", u"ffmpeg -i a&b", u"cmd", u"", u"ffmpeg -i a&b"},
        {u"/usr/bin/ffmpeg", u"-i a&b", u"cmd", u"/usr/bin/ffmpeg", u"-i a&b"},
        // shell as first token: split off
        {u"", u"cmd.exe /C (dir) || echo **#11021#**", u"cmd",
         u"cmd.exe", u"/C (dir) || echo **#11021#**"},
        {u"", u"  pwsh.exe -file s.ps1 x", u"cmd", u"pwsh.exe", u"-file s.ps1 \"x\""},
        // the Dos form stays (any letter case)
        {u"cmd.exe", u"/c (echo a&b) || echo **#11021#**", u"cmd",
         u"cmd.exe", u"/c (echo a&b) || echo **#11021#**"},
        // the /S /C form: arguments quoted for cmd
        {u"", u"\"C:\\Windows\\System32\\cmd.exe\" /S /C \"\"C:\\x\\prog.exe\" a&b \"c d\" || echo **#11021#**\"",
         u"cmd", u"C:\\Windows\\System32\\cmd.exe",
         u"/S /C \"\"C:\\x\\prog.exe\" \"a^&b\" \"c d\" || echo **#11021#**\""},
        // ... or for sh where the form ends in a POSIX shell
        {u"cmd.exe", u"/S /C \"\"/bin/prog\" it's || echo **#11021#**\"", u"sh",
         u"cmd.exe", u"/S /C \"\"/bin/prog\" 'it'\\''s' || echo **#11021#**\""},
        // other cmd forms stay
        {u"cmd.exe", u"/K dir", u"cmd", u"cmd.exe", u"/K dir"},
        // PowerShell -File: arguments after the script quoted for ps
        {u"powershell.exe", u"-NoProfile -File \"C:\\s.ps1\" a b\\", u"cmd",
         u"powershell.exe", u"-NoProfile -File \"C:\\s.ps1\" \"a\" \"b\\\\\""},
        {u"pwsh.exe", u"-File script.ps1", u"cmd", u"pwsh.exe", u"-File script.ps1"},
        {u"pwsh.exe", u"-File \"unclosed a b", u"cmd", u"pwsh.exe", u"-File \"unclosed a b"},
        {u"pwsh.exe", u"-Command Get-Date", u"cmd", u"pwsh.exe", u"-Command Get-Date"},
    };
    for (const auto &c : cases) {
        const ShellCall got = NormalizeShellCall(QString::fromUtf16(c.app),
                                                 QString::fromUtf16(c.parem),
                                                 QString::fromUtf16(c.kind));
        EXPECT_EQ(got.app, QString::fromUtf16(c.wantApp)) << QString::fromUtf16(c.parem).toStdString();
        EXPECT_EQ(got.parem, QString::fromUtf16(c.wantParem)) << QString::fromUtf16(c.parem).toStdString();
    }
}

TEST(SplitCommandLine, FollowsWindowsArgumentRules)
{
    // Blank text gives no tokens but a pair of quotes gives one empty token, so a token's length
    // cannot tell whether one has begun. An unterminated quote runs to the end of the text.
    const struct { const char16_t *text; QStringList expected; } cases[] = {
        {u"a b  c", {"a", "b", "c"}},
        {u"\"a b\" c", {"a b", "c"}},
        {u"a\\\\\"b c\"", {"a\\b c"}},       // 2 backslashes + quote: one backslash, quote toggles
        {u"a\\\\\\\"b", {"a\\\"b"}},          // 3 backslashes + quote: one backslash, literal quote
        {u"a\\b c\\\\", {"a\\b", "c\\\\"}},    // backslashes not before a quote are literal
        {u"\"\"", {""}},
        {u"a \"\" b", {"a", "", "b"}},
        {u"\"a\"\"b\"", {"a\"b"}},
        {u"\"x\"y z", {"xy", "z"}},
        {u"\"unterminated x", {"unterminated x"}},
        {u"tab\tsep\nline", {"tab", "sep", "line"}},
        {u"", {}},
        {u"   ", {}},
        {u"中文 \"路 径\"", {QString::fromUtf8("中文"), QString::fromUtf8("路 径")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SplitCommandLine(QString::fromUtf16(c.text)), c.expected)
            << QString::fromUtf16(c.text).toStdString();
}

TEST(SplitCommandLine, ReadsTheProgramNameWithoutEscapes)
{
    const struct { const char16_t *text; QStringList expected; } cases[] = {
        {u"\"C:\\Program Files\\x.exe\" -a \"b c\"", {"C:\\Program Files\\x.exe", "-a", "b c"}},
        {u"\"C:\\a\\\" b", {"C:\\a\\", "b"}},
        {u"  prog", {"prog"}},
        {u"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SplitCommandLine(QString::fromUtf16(c.text), true), c.expected)
            << QString::fromUtf16(c.text).toStdString();
}

// Quoting with "ps" and splitting are inverses: what QuoteArg makes, the
// runtime's rules read back unchanged.
TEST(SplitCommandLine, ReadsBackWhatQuoteArgWrote)
{
    // The tokens cover the places where quoting and splitting could disagree: backslashes at the
    // end or before a quote, a lone quote, an empty token and blanks.
    const QStringList tokens = {"plain", "two words", "trail\\", "in\\\"side", "", "\"",
                                "\\\\server\\share\\", QString::fromUtf8("中文 名")};
    QStringList quoted;
    for (const QString &t : tokens)
        quoted.append(QuoteArg(t, u"ps"));
    // Each token carries its own quotes, so the joining spaces are the only ones outside quotes
    // and the list splits at exactly those places.
    EXPECT_EQ(SplitCommandLine(quoted.join(u' ')), tokens);
}

} // namespace
