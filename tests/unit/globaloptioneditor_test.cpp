// The option editor where it needs no aria2: the secure-RPC settings, which are only
// stored, and every change refused while the service does not run.
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "downloads/options/globaloptioneditor.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The value of an editor task, serving the event loop until it is there.
class OptionEditorOffline : public ::testing::Test
{
protected:
    OptionEditorOffline()
    {
        for (const TextSetting &s : {setting::Aria2Options, setting::Aria2DefaultOptions, setting::RpcCertificate,
                                     setting::RpcPrivateKey, setting::RpcVirtualHost})
            s.clear();
        setting::RpcSecure.set(false);
        rt = std::make_unique<Runtime>();
        rt->IsRunning = false;
    }

    // The row of that caption as the list shows it now.
    OptionListRow row(const QString &caption)
    {
        const OptionListRows rows = testenv::awaitValue(GlobalOptionEditor(*rt).RefreshConfList());
        const int i = rows.indexOf(caption);
        return i >= 0 ? rows.at(i) : OptionListRow{};
    }

    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    std::unique_ptr<Runtime> rt;
};

} // namespace

TEST_F(OptionEditorOffline, SecureRpcRowsAreStoredWithoutAria2)
{
    const struct {
        const char *caption;
        const char *typed;
        const char *shown;  // the row's new value, as the setting holds it
    } cases[] = {
        {"*rpc-secure", " TRUE ", "true"},
        {"*rpc-vhost", "Aria2.Example.COM", "aria2.example.com"},
        {"*rpc-certificate", "/Home/Me/Keys/Cert.PEM", "/Home/Me/Keys/Cert.PEM"},  // paths keep their case
        {"*rpc-private-key", "/Home/Me/Keys/Private.Key", "/Home/Me/Keys/Private.Key"},
    };
    GlobalOptionEditor editor(*rt);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.caption);
        const OptionListRow r = row(c.caption);
        ASSERT_EQ(r.caption, c.caption);
        prompts.queueDialog(DialogOk, {c.caption, c.typed});
        const std::optional<QString> value = testenv::awaitValue(editor.EditGlobalOption(r));
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, QString::fromUtf8(c.shown));
        EXPECT_EQ(row(c.caption).value, QString::fromUtf8(c.shown));
        EXPECT_EQ(prompts.shown.last().caption, QStringLiteral("编辑全局配置:") + c.caption);
    }
    EXPECT_TRUE(setting::RpcSecure.value());
    EXPECT_EQ(setting::RpcCertificate.value(), "/Home/Me/Keys/Cert.PEM");
    // aria2 was never asked: it would have answered that the service does not run.
    EXPECT_TRUE(prompts.texts("notice").isEmpty());
    EXPECT_TRUE(rt->userOptions().isEmpty());

    // Back to the default: off, and no path.
    EXPECT_EQ(testenv::awaitValue(editor.RestoreDefault(row("*rpc-secure"))).value_or("?"), "false");
    EXPECT_EQ(testenv::awaitValue(editor.RestoreDefault(row("*rpc-certificate"))).value_or("?"), "");
    EXPECT_FALSE(setting::RpcSecure.value());
    EXPECT_EQ(setting::RpcCertificate.value(), "");
    EXPECT_EQ(prompts.texts("notice"), QStringList({"配置恢复默认成功!", "配置恢复默认成功!"}));
}

TEST_F(OptionEditorOffline, WithoutTheServiceNothingIsChanged)
{
    rt->userOptions().set("split", "8");
    GlobalOptionEditor editor(*rt);
    EXPECT_FALSE(testenv::awaitValue(editor.ApplyGlobalOption(" Split ", "4")));
    EXPECT_FALSE(testenv::awaitValue(editor.ApplyGlobalOption("  ", "4")));  // no name: nothing to say
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].text, "Split\r\n服务未启动,无法全局修改");
    EXPECT_EQ(prompts.shown[0].kind, 2);
    EXPECT_EQ(rt->userOptions().text("split"), "8");

    // The add dialog stays until it is cancelled.
    prompts.clear();
    prompts.queueDialog(DialogOk, {"split", "4"});
    EXPECT_FALSE(testenv::awaitValue(editor.AddGlobalOption()));
    EXPECT_EQ(prompts.texts("dialog").size(), 2);
    EXPECT_EQ(prompts.shown.first().caption, "增加全局配置");
    EXPECT_EQ(prompts.shown.first().extra, R"({"Caption":"提交","ModalResult":1})"
                                           "\n"
                                           R"({"Caption":"取消","ModalResult":2})");

    // The list shows the overrides alone, without defaults.
    const OptionListRows rows = testenv::awaitValue(editor.RefreshConfList());
    EXPECT_EQ(rows.size(), 6);
    EXPECT_EQ(rows.at(4).caption, "split");
    EXPECT_EQ(setting::Aria2DefaultOptions.value(), "");
}
