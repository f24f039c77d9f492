#include "common/capture.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

TEST(Capture, CommandOutputOrTheRunnersError)
{
    QString text;
    EXPECT_EQ(RunCmdCapture("echo '  hello  '; pwd", text), 0u);
    EXPECT_EQ(text, "hello  \r\n" + QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));

    // A failing command reports the marker's code and its message instead of the output.
    EXPECT_EQ(RunCmdCapture("echo partial; exit 3", text), 119u);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.contains("partial"));
}

TEST(Capture, ExecKeepsTheRunRecord)
{
    JsonNode info;
    EXPECT_EQ(RunExecCapture("printf", "\"%s|%s\" \"a b\" c", info), 0u);
    EXPECT_EQ(info.text("OutStringS"), "a b|c");
    EXPECT_EQ(info.text("exectype"), "appexec");

    EXPECT_EQ(RunExecCapture("/no/such/program", "", info), 2u);
    EXPECT_TRUE(info.text("ErrMsg").endsWith("+"));
}
