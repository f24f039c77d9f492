// The option editor against the program's own aria2c service: changes read back from
// aria2 and kept as overrides, refused values, the override applied again by the next
// start, the add dialog, the live value and file, the tracker list from a loopback server.
#include "aria2/aria2client.h"
#include "aria2/aria2globaloptions.h"
#include "aria2/aria2service.h"
#include "aria2/servicecommandline.h"
#include "common/util/appstate.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "downloads/options/globaloptioneditor.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"

#include <QFile>
#include <QRegularExpression>

#include <atomic>

#include <gtest/gtest.h>

#include <optional>

using namespace aria2test;

namespace {

// The value of an editor task, serving the event loop until it is there.
const QString kOption = QStringLiteral("max-concurrent-downloads");

// A public tracker list of one line and `length` characters.
QByteArray trackerList(int length)
{
    // Whole entries are added until the length is reached, then cut to give exactly `length`
    // characters. For 150, four entries of 41 make 164, cut to 149 plus the closing "/". The slash
    // also keeps the list from ending in a comma.
    QByteArray list;
    for (int i = 0; list.size() < length; ++i)
        list += "udp://tracker" + QByteArray::number(i) + ".example.org:6969/announce,";
    list.truncate(length - 1);
    return list + "/";
}

// Gives each test its own Runtime, registered as the global instance, and scripted prompts in
// place of dialogs. A test calls start() first, then drives an editor and compares three places:
// the running aria2, the overrides in memory and the stored setting.
class OptionEditorLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetAppClosing(false);
        // Cleared before the Runtime is made, because a new Runtime takes its overrides from the
        // settings and would bring in those of an earlier test.
        for (const TextSetting &s : {setting::Aria2Options, setting::Aria2DefaultOptions, setting::TrackersUpdated})
            s.clear();
        // Points at a free local port, so that no test fetches a real list by accident; the
        // tracker test sets its own address.
        setting::TrackersUrl.set(QStringLiteral("http://127.0.0.1:%1/none.txt").arg(testenv::freePort()));
        rt = std::make_unique<Runtime>();
        Runtime::setInstance(rt.get());
        exe = rt->ExecExe();
    }

    // Finds the service by its executable rather than by a remembered pid, so it is ended also
    // when a test restarted it or failed halfway. The global pointer is cleared while rt still
    // exists.
    void TearDown() override
    {
        for (const qint64 pid : processesOf(exe))
            stopProcess(pid);
        Runtime::setInstance(nullptr);
    }

    // An error counts as false here. A failed ASSERT leaves only this helper, not the test that
    // called it.
    void start() { ASSERT_TRUE(Aria2Service(*rt).start().valueOr(false)); }

    // The option as aria2 reports it now.
    QString live(const QString &name)
    {
        // Asks aria2 itself through a new client, so the answer does not depend on what the editor
        // or the Runtime remembers. "(none)" tells a missing option from an empty one.
        Aria2Client z(*rt);
        z.getGlobalOption();
        EXPECT_TRUE(z.ExecList());
        const JsonNode *value = z.results().find(name.toStdString());
        return value ? value->toString() : QStringLiteral("(none)");
    }

    // The overrides as the setting keeps them.
    JsonNode storedOverrides()
    {
        // The setting holds an encoded text. An empty one means no overrides and gives an empty
        // object, which the tests can query like any other.
        JsonNode stored = JsonNode::object();
        const QString text = rt->Decode(setting::Aria2Options.value());
        if (!text.isEmpty()) {
            EXPECT_TRUE(stored.parse(text)) << text.toStdString();
        }
        return stored;
    }

    // Rebuilds the list on each call, so the row shows the present state and not that of an
    // earlier refresh. An unknown caption fails the test but returns an empty row instead of
    // indexing with -1.
    OptionListRow row(GlobalOptionEditor &editor, const QString &caption)
    {
        const OptionListRows rows = testenv::awaitValue(editor.RefreshConfList());
        const int i = rows.indexOf(caption);
        EXPECT_GE(i, 0) << caption.toStdString();
        return i >= 0 ? rows.at(i) : OptionListRow{};
    }

    // Declared before scoped, which refers to it: members are destroyed in reverse order, so the
    // prompts outlive their registration.
    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    std::unique_ptr<Runtime> rt;
    QString exe;
};

} // namespace

TEST_F(OptionEditorLive, AnEditIsReadBackAndKeptUntilItIsBackAtTheDefault)
{
    start();
    GlobalOptionEditor editor(*rt);
    OptionListRow r = row(editor, kOption);
    EXPECT_EQ(r.value, "30");
    EXPECT_EQ(r.hint, "30");  // the defaults the start kept
    EXPECT_EQ(r.valueColor, OptionColor::Blue);

    // The queued answer is the button followed by the two fields, name and value. The blanks
    // around 7 must be gone in the result and in all that is kept.
    prompts.queueDialog(DialogOk, {kOption, " 7 "});
    EXPECT_EQ(testenv::awaitValue(editor.EditGlobalOption(r)).value_or("?"), "7");
    // The value was still at its default when this dialog opened, so there was nothing to restore.
    EXPECT_FALSE(prompts.shown.last().extra.contains("恢复默认"));
    EXPECT_EQ(prompts.shown.last().text, "配置名:" + kOption);
    EXPECT_EQ(live(kOption), "7");
    EXPECT_EQ(rt->userOptions().text(kOption.toStdString()), "7");
    EXPECT_EQ(storedOverrides().text(kOption.toStdString()), "7");

    // Changed: red, near the top, and the dialog offers the way back.
    const OptionListRows rows = testenv::awaitValue(editor.RefreshConfList());
    EXPECT_EQ(rows.indexOf(kOption), 4);
    r = rows.at(4);
    EXPECT_EQ(r.value, "7");
    EXPECT_EQ(r.valueColor, OptionColor::Red);
    // 3 is the ModalResult of the restore button, as the button's JSON below shows. The edit then
    // returns the default, 30.
    prompts.queueDialog(3);
    EXPECT_EQ(testenv::awaitValue(editor.EditGlobalOption(r)).value_or("?"), "30");
    EXPECT_TRUE(prompts.shown.last().extra.endsWith(R"({"Caption":"恢复默认","ModalResult":3})"));
    EXPECT_EQ(live(kOption), "30");
    // Going back to the default removes the override instead of keeping one with the value 30.
    EXPECT_FALSE(rt->userOptions().contains(kOption.toStdString()));
    EXPECT_FALSE(storedOverrides().contains(kOption.toStdString()));

    r = row(editor, kOption);
    EXPECT_EQ(r.valueColor, OptionColor::Blue);
    // No answer is queued, so the dialog is cancelled, which gives nullopt and not an empty
    // string.
    EXPECT_EQ(testenv::awaitValue(editor.EditGlobalOption(r)), std::nullopt);  // cancelled
    EXPECT_FALSE(prompts.shown.last().extra.contains("恢复默认"));
    EXPECT_TRUE(prompts.texts("notice").isEmpty());
}

TEST_F(OptionEditorLive, RefusedValuesLeaveTheOverridesAsTheyWere)
{
    start();
    GlobalOptionEditor editor(*rt);
    const struct {
        const char *name;
        const char *value;
    } cases[] = {
        {"max-concurrent-downloads", "many"},  // aria2 refuses it
        {"no-such-option", "1"},              // aria2 does not know it
        {"log-level", "info"},                // fixed by the service's command line
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the prompt counts at zero for each case; otherwise the sizes and the index below
        // would include the earlier cases.
        prompts.clear();
        prompts.queueDialog(DialogOk, {c.name, c.value});
        // Only one answer is queued: OK brings the refusal notice, the dialog opens again, finds
        // no answer and counts as cancelled. That makes two dialogs with the notice between them,
        // at index 1.
        EXPECT_FALSE(testenv::awaitValue(editor.AddGlobalOption()));  // shown again, then cancelled
        EXPECT_EQ(prompts.texts("dialog").size(), 2);
        EXPECT_EQ(prompts.texts("notice"), QStringList{QString::fromUtf8(c.name) + "\r\n" + GlobalOptionEditor::RejectedText});
        EXPECT_EQ(prompts.shown[1].kind, 2);
        EXPECT_TRUE(rt->userOptions().isEmpty());
        // The setting must stay untouched: a stored empty object would also mean no overrides, but
        // would differ from "".
        EXPECT_EQ(setting::Aria2Options.value(), "");
    }
    EXPECT_EQ(live(kOption), "30");
    EXPECT_EQ(live("log-level"), "warn");
}

TEST_F(OptionEditorLive, ANameTypedInMixedCaseIsAppliedInLowerCase)
{
    start();
    GlobalOptionEditor editor(*rt);
    prompts.queueDialog(DialogOk, {"Max-Concurrent-Downloads", "12"});
    EXPECT_TRUE(testenv::awaitValue(editor.AddGlobalOption()));
    EXPECT_EQ(live(kOption), "12");
    // Comparing the whole text also shows that no second key in the typed spelling was kept.
    EXPECT_EQ(rt->userOptions().toText(), R"({"max-concurrent-downloads":"12"})");
    EXPECT_EQ(storedOverrides().toText(), R"({"max-concurrent-downloads":"12"})");
}

TEST_F(OptionEditorLive, TheNextStartAppliesTheOverrideAgain)
{
    start();
    // The temporary editor lives to the end of the full expression, so it is still there while the
    // task is awaited.
    ASSERT_TRUE(testenv::awaitValue(GlobalOptionEditor(*rt).ApplyGlobalOption(kOption, "9")));
    // The old aria2c has to end, or the value 9 read at the end could come from it and not from
    // the override being applied at a start.
    ASSERT_TRUE(Aria2Service(*rt).stop());

    // A new run of the program reads the overrides from the settings.
    Runtime::setInstance(nullptr);
    // The new Runtime is built before the assignment destroys the old one, so the global pointer
    // was cleared first and is set only afterwards.
    rt = std::make_unique<Runtime>();
    Runtime::setInstance(rt.get());
    EXPECT_EQ(rt->userOptions().text(kOption.toStdString()), "9");
    start();
    EXPECT_EQ(live(kOption), "9");
}

TEST_F(OptionEditorLive, TheOptimisationTurnedOffStaysOffAcrossRestarts)
{
    const QString optimize = QStringLiteral("optimize-concurrent-downloads");
    start();
    // The blanks on both sides make sure a whole argument is matched.
    EXPECT_TRUE(setting::ServiceCommandLine.value().contains(" --optimize-concurrent-downloads=true "));
    GlobalOptionEditor editor(*rt);
    OptionListRow r = row(editor, kOption);
    EXPECT_EQ(r.note, OptionListRows::MaxConcurrentNote);  // on: the maximum may be exceeded

    prompts.queueDialog(DialogOk, {optimize, "false"});
    EXPECT_EQ(testenv::awaitValue(editor.EditGlobalOption(row(editor, optimize))).value_or("?"), "false");
    EXPECT_EQ(live(optimize), "false");
    EXPECT_EQ(storedOverrides().text(optimize.toStdString()), "false");
    // The note depends on the live optimisation, so it goes away in the same run, without a
    // restart.
    EXPECT_TRUE(row(editor, kOption).note.isEmpty());
    ASSERT_TRUE(Aria2Service(*rt).stop());

    // The next run starts the service with it off, and still calls "true" its default.
    Runtime::setInstance(nullptr);
    rt = std::make_unique<Runtime>();
    Runtime::setInstance(rt.get());
    start();
    EXPECT_TRUE(setting::ServiceCommandLine.value().contains(" --optimize-concurrent-downloads=false "))
        << setting::ServiceCommandLine.value().toStdString();
    EXPECT_EQ(live(optimize), "false");
    GlobalOptionEditor again(*rt);
    r = row(again, optimize);
    EXPECT_EQ(r.value, "false");
    // The hint must not follow the command line: this start passed false, and taking that as the
    // default would hide the override and leave no way back.
    EXPECT_EQ(r.hint, "true");
    EXPECT_EQ(r.valueColor, OptionColor::Red);

    // Back to the default: on again, and no longer kept.
    ASSERT_EQ(testenv::awaitValue(again.RestoreDefault(r)).value_or("?"), "true");
    EXPECT_EQ(live(optimize), "true");
    EXPECT_FALSE(storedOverrides().contains(optimize.toStdString()));
    // With no override left, the optimisation counts as on.
    EXPECT_TRUE(Aria2GlobalOptions::OptimizeConcurrent(rt->userOptions()));
}

TEST_F(OptionEditorLive, TheIdentityDrawnAtEachStartIsAtItsDefaultAfterARestart)
{
    start();
    GlobalOptionEditor editor(*rt);
    QStringList first;
    // For these options the default is whatever the current start drew, so hint and value agree
    // although neither is known beforehand.
    for (const QString &name : ServiceCommandLine::DrawnAtEachStart()) {
        const OptionListRow r = row(editor, name);
        EXPECT_EQ(r.hint, r.value) << name.toStdString();
        first << r.value;
    }

    // Restarted within the same run of the program: a new identity, not the user's doing.
    ASSERT_TRUE(Aria2Service(*rt).stop());
    // The same Runtime is kept on purpose. Defaults left from the first start would now differ
    // from the live values and show these rows as changed by the user.
    start();
    QStringList second;
    for (const QString &name : ServiceCommandLine::DrawnAtEachStart()) {
        SCOPED_TRACE(name.toStdString());
        const OptionListRow r = row(editor, name);
        EXPECT_EQ(r.value, live(name));
        EXPECT_EQ(r.hint, r.value);
        EXPECT_NE(r.valueColor, OptionColor::Red);
        second << r.value;
    }
    // The lists are compared as a whole, so one newly drawn value is enough.
    EXPECT_NE(first, second);

    // Set back to this start's value, such an option holds no override.
    const QString name = ServiceCommandLine::DrawnAtEachStart().first();
    ASSERT_TRUE(testenv::awaitValue(editor.ApplyGlobalOption(name, "Zorvik-Test/1.0")));
    EXPECT_TRUE(rt->userOptions().contains(name.toStdString()));
    // second was filled in the order of DrawnAtEachStart(), so its first entry belongs to this
    // name. Applying a value equal to the default drops the override that the line before had
    // created.
    ASSERT_TRUE(testenv::awaitValue(editor.ApplyGlobalOption(name, second.first())));
    EXPECT_FALSE(rt->userOptions().contains(name.toStdString()));
}

TEST_F(OptionEditorLive, TheLiveValueAndTheLiveOptionsFile)
{
    start();
    GlobalOptionEditor editor(*rt);
    // Two trackers are needed to see the difference: the text for display puts each on its own
    // line, while the saved file keeps the comma.
    ASSERT_TRUE(testenv::awaitValue(editor.ApplyGlobalOption("bt-tracker", "udp://a.example:1/announce,udp://b.example:2/announce")));
    EXPECT_EQ(testenv::awaitValue(editor.LiveValueText("bt-tracker")),
              "当前RPC配置值：bt-tracker = udp://a.example:1/announce\r\nudp://b.example:2/announce");

    const Result<QString> saved = testenv::awaitValue(editor.SaveLiveConf());
    ASSERT_TRUE(saved.ok()) << saved.error().toStdString();
    EXPECT_EQ(saved.value(), rt->BaseDir + "/Conf.json");
    QFile file(saved.value());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file starts with a UTF-8 byte order mark and is indented by two blanks; loadFile below
    // has to accept that mark.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF{\n  \""));
    JsonNode conf;
    ASSERT_TRUE(conf.loadFile(saved.value()));
    EXPECT_EQ(conf.text(kOption.toStdString()), "30");
    EXPECT_EQ(conf.text("bt-tracker"), "udp://a.example:1/announce,udp://b.example:2/announce");
}

TEST_F(OptionEditorLive, TheTrackerListIsAppliedOrRefused)
{
    start();
    GlobalOptionEditor editor(*rt);
    // Both lists and serve are declared before the server, whose handler captures them by
    // reference, so they are destroyed after it.
    const QByteArray list = trackerList(1500);
    const QByteArray tooShort = trackerList(150);
    enum class Serve { List, TooShort, NotFound };
    // Atomic, as the test changes it while the server is up and the handler may read it from
    // another thread.
    std::atomic<Serve> serve{Serve::List};
    CannedHttpServer server([&](const QByteArray &, const QByteArray &) {
        switch (serve.load()) {
        case Serve::List:
            return httpResponse(200, list);
        case Serve::TooShort:
            return httpResponse(200, tooShort);
        case Serve::NotFound:
            break;
        }
        // The body would pass as a list, so only the status can cause the refusal.
        return httpResponse(404, list);  // a long body, but no list
    });
    ASSERT_NE(server.port(), 0);
    const QString url = QStringLiteral("http://127.0.0.1:%1/best_aria2.txt").arg(server.port());
    setting::TrackersUrl.set(url);

    ASSERT_TRUE(testenv::awaitValue(editor.UpdateTrackers()));
    // The number in the notice is the length of the list in characters, not the count of trackers.
    EXPECT_EQ(prompts.texts("notice"), QStringList{"更新Trackerslist完成！更新: 1500"});
    EXPECT_EQ(prompts.shown.last().kind, 0);
    EXPECT_EQ(live("bt-tracker"), QString::fromLatin1(list));
    EXPECT_EQ(rt->userOptions().text("bt-tracker"), QString::fromLatin1(list));
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d{2}-\\d{2}$").match(setting::TrackersUpdated.value()).hasMatch())
        << setting::TrackersUpdated.value().toStdString();
    EXPECT_FALSE(QFile::exists(rt->TrackersPath));

    // Too short to be a list, or an error page: refused, and the address is offered on
    // the clipboard.
    for (const Serve failing : {Serve::TooShort, Serve::NotFound}) {
        SCOPED_TRACE(int(failing));
        prompts.clear();
        // Set before the update is requested, so the next answer is already the failing one.
        serve = failing;
        EXPECT_FALSE(testenv::awaitValue(editor.UpdateTrackers()));
        EXPECT_EQ(prompts.texts("notice"), QStringList{"无法读取更新Trackerslist！网址:" + url});
        EXPECT_EQ(prompts.clipboard, url);
        // A failed update replaces the date of the last success with this word, while aria2 keeps
        // the list applied before.
        EXPECT_EQ(setting::TrackersUpdated.value(), "update");
        EXPECT_EQ(live("bt-tracker"), QString::fromLatin1(list));
        EXPECT_FALSE(QFile::exists(rt->TrackersPath));
    }
}
