// ProgramCall: program texts written by the Windows rules become argument lists; only
// "cmd" reaches the shell.
#include "common/process/programcall.h"

#include <gtest/gtest.h>

TEST(ProgramCall, CommandLinesBecomeArgumentLists)
{
    // By the Windows rules double quotes group words and \" is a literal quote, while single
    // quotes mean nothing, so '%s' keeps them. With an empty app the first word of params becomes
    // the program, and viaShell is true even where that is printf. After "/C" the rest stays one
    // argument: "echo hi" follows "-c" unsplit.
    struct Case {
        const char *app;
        const char *params;
        const char *program;
        QStringList args;
        bool viaShell;
    } cases[] = {
        {"/usr/bin/printf", R"("a b" c\"d)", "/usr/bin/printf", {"a b", "c\"d"}, false},
        {"\"/opt/my tools/run\"", "x", "/opt/my tools/run", {"x"}, false},
        {"", "printf '%s' x", "printf", {"'%s'", "x"}, true},
        {"", "", "", {}, true},
        {"cmd.exe", "/C echo hi", "/bin/sh", {"-c", "echo hi"}, true},
        {"", "cmd /c echo hi", "/bin/sh", {"-c", "echo hi"}, true},
        {"cmd", "/Q", "/bin/sh", {}, true},  // no /C: nothing to run
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.app) + " | " + c.params);
        const ProgramCall call = ProgramCall::fromCommandLine(QString::fromUtf8(c.app), QString::fromUtf8(c.params));
        EXPECT_EQ(call.program, QString::fromUtf8(c.program));
        EXPECT_EQ(call.args, c.args);
        EXPECT_EQ(call.viaShell, c.viaShell);
    }
}

TEST(ProgramCall, ShellCommandPrintsTheMarkerOnFailure)
{
    // The parentheses run the command as one group in a subshell, so what follows them reacts to
    // the result of the whole text, even one such as "a; b". The test looks at the text that is
    // built.
    const ProgramCall call = ProgramCall::shellCommand("false");
    EXPECT_EQ(call.program, "/bin/sh");
    ASSERT_EQ(call.args.size(), 2);
    EXPECT_EQ(call.args.at(0), "-c");
    EXPECT_TRUE(call.args.at(1).startsWith("(false)")) << call.args.at(1).toStdString();
    EXPECT_TRUE(call.args.at(1).endsWith(QLatin1String(ProgramCall::FailMarker)));
    EXPECT_TRUE(call.viaShell);
    EXPECT_TRUE(call.execLine.startsWith("/bin/sh -c ")) << call.execLine.toStdString();
}

TEST(ProgramCall, InterpretersAreNamedInTheirOrder)
{
    const auto found = ProgramCall::interpreters(QString());
    // The size is asserted first because the positions are read directly below. "cmd" stands for
    // the system's sh, in line with the "cmd" rows above that become /bin/sh.
    ASSERT_EQ(found.size(), 3);
    EXPECT_STREQ(found.at(0).first, "powershell");
    EXPECT_STREQ(found.at(1).first, "python");
    EXPECT_STREQ(found.at(2).first, "cmd");
    EXPECT_TRUE(found.at(2).second.endsWith("/sh")) << found.at(2).second.toStdString();
}
