/*
 * Runs real commands through the capture functions and checks the code, text and failure reason
 * they report. Shell commands go through one helper that fails the test on a timeout and then
 * hands back an empty result; direct program calls are awaited in the tests themselves.
 */
#include "common/process/capture.h"

#include "support/testenv.h"

#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

CaptureResult command(const QString &text, bool outlivesApp = false)
{
    const auto result = testenv::awaitTask(RunCmdCaptureAsync(text, outlivesApp), 15000);
    EXPECT_TRUE(result.has_value()) << text.toStdString();
    return result.value_or(CaptureResult{});
}

} // namespace

TEST(Capture, CommandOutputOrTheRunnersError)
{
    CaptureResult r = command("echo '  hello  '; pwd");
    EXPECT_EQ(r.code, 0u);
    // Leading blanks and the final line break are trimmed, and the inner line break comes back as
    // \r\n.
    EXPECT_EQ(r.text, "hello  \r\n" + QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));

    // A failing command reports the marker's code and its message instead of the output.
    r = command("echo partial; exit 3");
    EXPECT_EQ(r.code, 119u);
    EXPECT_FALSE(r.text.isEmpty());
    EXPECT_FALSE(r.text.contains("partial"));

    // A blank command starts nothing.
    EXPECT_EQ(command("  ").code, 1830u);
}

TEST(Capture, ACommandThatOutlivesTheProgramStillReportsItsEnd)
{
    const QString marker = testenv::root() + "/outlived";
    const CaptureResult r = command("sleep 0.2; touch '" + marker + "'; echo done", true);
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.text, "done");
    EXPECT_TRUE(QFile::exists(marker));
}

TEST(Capture, ExecGetsExactlyItsArguments)
{
    auto outcome = testenv::awaitTask(RunExecCaptureAsync("printf", {"%s|%s", "a b", "c"}), 15000);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->done());
    // The blank inside "a b" survives because no shell splits the arguments.
    EXPECT_EQ(outcome->output(), "a b|c");

    outcome = testenv::awaitTask(RunExecCaptureAsync("/no/such/program", {}), 15000);
    ASSERT_TRUE(outcome.has_value());
    // 2 is ENOENT, no such file.
    EXPECT_EQ(outcome->systemCode, 2u);
    EXPECT_TRUE(outcome->reason.endsWith("+"));
}
