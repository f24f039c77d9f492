// "更新FFMPEG" on the batch page: the button is live, tells the user when no builds server
// or no key of the builds is set up or the server gives no latest-build text, and gives the
// page back its controls.
#include "common/util/appstate.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/media/mediatoolspage.h"
#include "shell/media/mediatoolstab.h"
#include "support/testenv.h"
#include "ui_mediatoolstab.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

class FfmpegUpdateButton : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetAppClosing(false);
        runtime = std::make_unique<Runtime>();
        window = std::make_unique<MainWindow>();
        controller = std::make_unique<MainController>(window.get(), *runtime, QStringList{"zorvik"});
        page = std::make_unique<MediaToolsPage>(*controller, *runtime);
    }
    void TearDown() override
    {
        page.reset();
        controller.reset();
        window.reset();
        runtime.reset();
        setting::FfmpegBuildsHost.clear();
        setting::FfmpegUpdateKey.clear();
    }
    Ui::MediaToolsTab *ui() const { return window->mediaToolsTab()->ui(); }

    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainController> controller;
    std::unique_ptr<MediaToolsPage> page;
};

} // namespace

TEST_F(FfmpegUpdateButton, ExplainsWhatIsMissingAndGivesTheControlsBack)
{
    ASSERT_TRUE(ui()->btnfpupdate->isEnabled());
    const QString server = QStringLiteral("https://127.0.0.1:%1").arg(testenv::freePort());
    const QString key = QStringLiteral("-----BEGIN PUBLIC KEY-----\n"
                                       "MCowBQYDK2VwAyEA0kiZhkMg/aZAhMmBN08YFqBhSqSe5g2/bI2sovcqglk=\n"
                                       "-----END PUBLIC KEY-----\n");
    struct Case
    {
        QString host;
        QString key;
        QString noticeStart;
    };
    const Case cases[] = {
        {QString(), key, QStringLiteral("未设置 ffmpeg 更新服务器 (设置项 ffmpegupdatehost)")},
        // Refused before the server is asked anything.
        {server, QString(), QStringLiteral("未设置 ffmpeg 更新公钥 (设置项 ffmpegupdatekey)")},
        {server, QStringLiteral("not a key"), QStringLiteral("ffmpeg 更新公钥无效")},
        // Nothing listens there: a reason the user can read, then libcurl's own text.
        {server, key, QStringLiteral("版本信息数据异常:/ 请稍后重试!\r\n无法连接服务器: ") + server},
    };
    for (const Case &c : cases) {
        prompts.clear();
        setting::FfmpegBuildsHost.set(c.host);
        setting::FfmpegUpdateKey.set(c.key);
        ui()->btnfpupdate->click();
        ASSERT_TRUE(testenv::pumpUntil([&] { return !prompts.texts("notice").isEmpty(); }, 60000));
        ASSERT_EQ(prompts.texts("notice").size(), 1) << c.host.toStdString();
        if (c.key.isEmpty() || c.host.isEmpty()) {  // says where to set it up
            EXPECT_TRUE(prompts.texts("notice").front().endsWith(QStringLiteral("请在本页的 \"配置\" 中填写 ffmpeg 更新设置.")));
        }
        EXPECT_TRUE(prompts.texts("notice").front().startsWith(c.noticeStart))
            << prompts.texts("notice").front().toStdString();
        EXPECT_TRUE(prompts.texts("ask").isEmpty());
        for (QWidget *w : std::initializer_list<QWidget *>{ui()->btnfpupdate, ui()->btn_Vstart, ui()->btnseldir,
                                                           ui()->cbb_Files, ui()->chklststrelist, ui()->pnlvcof})
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    }
}
