// Prompts: exact captions and titles, queued answers, the remembered picker folder,
// the headless default.
#include "common/util/appstate.h"
#include "common/settings/settingkeys.h"
#include "common/util/prompts.h"
#include "common/settings/settings.h"

#include "support/testenv.h"

#include <QDir>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

TEST(Prompts, NoticeCaptions)
{
    // A kind outside 1 to 3 gives an empty caption, but the notice is still shown and still
    // reports true.
    const struct
    {
        int kind;
        const char16_t *caption;
    } cases[] = {
        {1, u"Zorvik提示信息"}, {2, u"Zorvik错误信息"}, {3, u"Zorvik警告信息"}, {0, u""}, {4, u""}, {-1, u""},
    };
    // ScriptedPrompts answers from its queues and records each call in "shown"; ScopedPrompts
    // makes it the current instance. The order of these two lines matters: locals are destroyed in
    // reverse, so the scope ends while the scripted object still exists.
    ScriptedPrompts scripted;
    ScopedPrompts scope(scripted);
    for (const auto &c : cases) {
        EXPECT_EQ(NoticeCaption(c.kind), QString::fromUtf16(c.caption));
        EXPECT_TRUE(ShowNotice(QStringLiteral("text %1").arg(c.kind), c.kind));
        ASSERT_FALSE(scripted.shown.isEmpty());
        EXPECT_EQ(scripted.shown.last().call, QStringLiteral("notice"));
        EXPECT_EQ(scripted.shown.last().caption, QString::fromUtf16(c.caption));
        EXPECT_EQ(scripted.shown.last().kind, c.kind);
        EXPECT_EQ(scripted.shown.last().text, QStringLiteral("text %1").arg(c.kind));
    }
}

TEST(Prompts, AskYesNoCaptionAndAnswers)
{
    ScriptedPrompts scripted;
    ScopedPrompts scope(scripted);
    // Answers are taken in the order they were queued. The third question finds the queue empty
    // and counts as a no.
    scripted.queueYesNo(true);
    scripted.queueYesNo(false);
    EXPECT_TRUE(AskYesNo(QStringLiteral("继续吗?")));
    EXPECT_FALSE(AskYesNo(QStringLiteral("真的?"), QStringLiteral("确认")));
    EXPECT_FALSE(AskYesNo(QStringLiteral("no answer left"), QStringLiteral("0")));
    ASSERT_EQ(scripted.shown.size(), 3);
    EXPECT_EQ(scripted.shown[0].caption, QStringLiteral("温馨提示"));
    EXPECT_EQ(scripted.shown[1].caption, QStringLiteral("确认"));
    // The title "0" is treated like no title at all, so the standard caption is used.
    EXPECT_EQ(scripted.shown[2].caption, QStringLiteral("温馨提示"));
    EXPECT_EQ(scripted.texts(QStringLiteral("ask")),
              (QStringList{QStringLiteral("继续吗?"), QStringLiteral("真的?"), QStringLiteral("no answer left")}));
}

TEST(Prompts, PickFileRemembersFolder)
{
    ScriptedPrompts scripted;
    ScopedPrompts scope(scripted);
    const QString start = testenv::freshDir("start-here");
    const QString media = testenv::freshDir("media");
    // Sets a known starting point, since the picker takes its first folder from this stored
    // setting.
    setting::LastPickedFolder.set(start);
    scripted.queueFile(media + "/clip.torrent");
    EXPECT_EQ(PickFile(QStringLiteral("torrent"), QStringLiteral("种子文件|*.torrent")), media + "/clip.torrent");
    ASSERT_EQ(scripted.shown.size(), 1);
    EXPECT_EQ(scripted.shown[0].caption, QStringLiteral("请选择(指定)一个(torrent)文件"));
    EXPECT_EQ(scripted.shown[0].text, QStringLiteral("种子文件|*.torrent"));
    // For file pickers "extra" holds the folder the dialog opens in. It is still the old one here;
    // the folder of the chosen file is stored once the answer is in.
    EXPECT_EQ(scripted.shown[0].extra, start);
    EXPECT_EQ(setting::LastPickedFolder.value(), media);

    // Cancel: empty result, folder kept.
    EXPECT_EQ(PickFile(QStringLiteral(".*"), QStringLiteral("所有文件|*.*")), QString());
    // The second picker opens in the folder stored by the first, which shows that the setting is
    // read again on each call.
    EXPECT_EQ(scripted.shown[1].extra, media);
    EXPECT_EQ(setting::LastPickedFolder.value(), media);

    // A remembered folder that is gone: the picker opens in the home folder.
    setting::LastPickedFolder.set(QStringLiteral("/no/such/folder"));
    PickFile(QStringLiteral(".*"), QStringLiteral("所有文件|*.*"));
    EXPECT_EQ(scripted.shown[2].extra, QDir::homePath());
}

TEST(Prompts, PickFilesGivesPathObject)
{
    ScriptedPrompts scripted;
    ScopedPrompts scope(scripted);
    scripted.queueFiles({QStringLiteral("/a/1.mp4"), QStringLiteral("/b/二.mkv")});
    // Each chosen path appears twice, as the member's name and as its value, in the order of
    // selection.
    const JsonNode picked = PickFiles(QStringLiteral("mp4"), QStringLiteral("视频|*.mp4"));
    ASSERT_TRUE(picked.isObject());
    ASSERT_EQ(picked.size(), 2);
    EXPECT_EQ(picked.nameAt(0), QStringLiteral("/a/1.mp4"));
    EXPECT_EQ(picked.at(0).toString(), QStringLiteral("/a/1.mp4"));
    EXPECT_EQ(picked.nameAt(1), QStringLiteral("/b/二.mkv"));
    EXPECT_EQ(picked.at(1).toString(), QStringLiteral("/b/二.mkv"));
    EXPECT_EQ(scripted.shown[0].caption, QStringLiteral("请选择一个或者多个(mp4)文件"));

    // Cancelling gives an empty object and not a null node, so a caller can go through the result
    // without a special case.
    const JsonNode cancelled = PickFiles(QStringLiteral("mp4"), QString());
    EXPECT_TRUE(cancelled.isObject());
    EXPECT_EQ(cancelled.size(), 0);
}

TEST(Prompts, PickFolderTexts)
{
    ScriptedPrompts scripted;
    ScopedPrompts scope(scripted);
    const QString given = testenv::freshDir("default");
    scripted.queueFolder(QStringLiteral("/chosen"));
    // The record differs from that of the file pickers: here "text" holds the folder passed in,
    // and "extra" the label of the button.
    EXPECT_EQ(PickFolder(given), QStringLiteral("/chosen"));
    EXPECT_EQ(PickFolder(given), QString());
    ASSERT_EQ(scripted.shown.size(), 2);
    EXPECT_EQ(scripted.shown[0].caption, QStringLiteral("请选择一个目标文件夹"));
    EXPECT_EQ(scripted.shown[0].extra, QStringLiteral("选择此目录"));
    EXPECT_EQ(scripted.shown[0].text, given);
}

TEST(Prompts, ToastAndClipboard)
{
    ScriptedPrompts scripted;
    ScopedPrompts scope(scripted);
    EXPECT_TRUE(ShowToast(QStringLiteral("下载完成"), QStringLiteral("file.iso")));
    EXPECT_TRUE(CopyToClipboard(QStringLiteral("magnet:?xt=urn:btih:abc")));
    EXPECT_EQ(scripted.clipboard, QStringLiteral("magnet:?xt=urn:btih:abc"));
    EXPECT_EQ(scripted.shown[0].call, QStringLiteral("toast"));
    EXPECT_EQ(scripted.shown[0].caption, QStringLiteral("下载完成"));
    EXPECT_EQ(scripted.shown[0].text, QStringLiteral("file.iso"));
}

TEST(Prompts, RunDialogResultsAndEdits)
{
    ScriptedPrompts scripted;
    ScopedPrompts scope(scripted);
    // Each button is a JSON text whose ModalResult is the number RunDialog returns when it is
    // pressed; the queued 3 stands for the first button. The record keeps the buttons joined by
    // line breaks.
    const QStringList buttons{QStringLiteral(R"({"Caption":"DataJson","ModalResult":3})"),
                              QStringLiteral(R"({"Caption":"确认","ModalResult":1})")};
    scripted.queueDialog(3);
    EXPECT_EQ(RunDialog(QStringLiteral("提示"), QStringLiteral("body text"), buttons), 3);
    EXPECT_EQ(scripted.shown[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(scripted.shown[0].text, QStringLiteral("body text"));
    EXPECT_EQ(scripted.shown[0].extra, buttons.join(u'\n'));

    DialogForm form;
    form.caption = QStringLiteral(" 切割音视频: x");
    // The second value of a control is its text: the first edit starts empty, the other with
    // "keep".
    form.controls = {{DialogControl::Kind::Label, QStringLiteral("起始时间: 00:00:00.56")},
                     {DialogControl::Kind::Edit, QString(), QStringLiteral("00:00:00.56"), 220},
                     {DialogControl::Kind::Edit, QStringLiteral("keep"), QStringLiteral("00:22:00.56"), 220}};
    // One text is queued for two edits. It goes to the first edit, skipping the label before it,
    // and the second keeps what it had. RunDialog writes into the form it was given, so the caller
    // reads the input from there.
    scripted.queueDialog(1, {QStringLiteral("00:00:01")});
    EXPECT_EQ(RunDialog(form), 1);
    EXPECT_EQ(form.controls[1].text, QStringLiteral("00:00:01"));
    EXPECT_EQ(form.controls[2].text, QStringLiteral("keep"));

    // No answer queued: the dialog counts as cancelled.
    EXPECT_EQ(RunDialog(form), DialogCancel);
}

TEST(Prompts, HeadlessDefaultAnswersNo)
{
    // A null instance selects the built-in default, which shows nothing and waits for nobody.
    // Notices, toasts and the clipboard report success, questions answer no, pickers come back
    // empty and dialogs count as cancelled.
    Prompts::setInstance(nullptr);
    EXPECT_TRUE(ShowNotice(QStringLiteral("headless"), 2));
    EXPECT_FALSE(AskYesNo(QStringLiteral("headless?")));
    EXPECT_EQ(PickFile(QStringLiteral("x"), QString()), QString());
    EXPECT_EQ(PickFiles(QStringLiteral("x"), QString()).size(), 0);
    EXPECT_EQ(PickFolder(QString()), QString());
    EXPECT_EQ(RunDialog(QStringLiteral("c"), QStringLiteral("b"), {}), DialogCancel);
    EXPECT_TRUE(ShowToast(QStringLiteral("t"), QStringLiteral("b")));
    EXPECT_TRUE(CopyToClipboard(QStringLiteral("t")));
}

TEST(Prompts, ScopedPromptsRestoresPrevious)
{
    ScriptedPrompts outer, inner;
    ScopedPrompts a(outer);
    {
        // The inner scope replaces the outer one until the closing brace, where its destructor
        // puts the outer one back. The addresses are compared, so it has to be the very same
        // object.
        ScopedPrompts b(inner);
        EXPECT_EQ(&Prompts::instance(), &inner);
    }
    EXPECT_EQ(&Prompts::instance(), &outer);
}

TEST(Prompts, FileDialogFilterFromPickerFilter)
{
    // The picker filter alternates label and pattern, separated by "|"; Qt wants "label
    // (patterns)" joined by ";;", with spaces between patterns. "*.mp4;*.mkv" thus becomes "(*.mp4
    // *.mkv)". A label without a pattern is dropped, which leaves "no pattern" with an empty
    // result.
    const struct { const char *picker; const char *dialog; } cases[] = {
        {"torrent File|*.torrent|All|*.*", "torrent File (*.torrent);;All (*.*)"},
        {"Video|*.mp4;*.mkv", "Video (*.mp4 *.mkv)"},
        {"", ""},
        {"no pattern", ""},
        {"Subtitles|*.srt|dangling", "Subtitles (*.srt)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FileDialogFilter(QString::fromUtf8(c.picker)), QString::fromUtf8(c.dialog)) << c.picker;
}

