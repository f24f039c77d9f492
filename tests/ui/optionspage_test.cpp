// The tab "配置管理" in the window: the list filled when the tab shows, its colours, the
// menu entries (none on locked rows or while the service is down) and the double-click.
#include "common/util/appstate.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/options/optionlistmodel.h"
#include "shell/options/optionspage.h"
#include "shell/options/optionstab.h"
#include "ui_optionstab.h"

#include <QBrush>
#include <QItemSelectionModel>
#include <QTableView>

#include <gtest/gtest.h>

namespace {

// The page of a window that was made but not shown, with overrides and defaults and no
// service behind it: the list shows the overrides.
class OptionsPageView : public ::testing::Test
{
protected:
    // The options go in before the tab is told it is shown, because that call fills the list from
    // them. The body runs after all members are built, so page already exists by then.
    OptionsPageView()
    {
        SetAppClosing(false);
        // One data set covers three kinds of row: split differs from its default (8 against 5),
        // bt-tracker is empty on both sides, and listen-port ends up locked.
        rt.userOptions() = JsonNode::fromJson(R"({"split":"8","listen-port":"7000","bt-tracker":""})");
        rt.defaultOptions() = JsonNode::fromJson(R"({"split":"5","listen-port":"6881-6999","bt-tracker":""})");
        window.optionsTab()->shown();
    }

    QTableView *list() const { return window.optionsTab()->ui()->lv_conf; }
    OptionListModel *model() const { return window.optionsTab()->model(); }
    // The caption must match to the character. A locked row carries two leading spaces, so that
    // option is found as "  listen-port" and not as "listen-port".
    QModelIndex cell(const QString &caption, int column = 0) const
    {
        return model()->index(model()->rows().indexOf(caption), column);
    }
    QStringList entryNames(const QModelIndex &clicked) const
    {
        const JsonNode entries = page.menuEntries(clicked);
        QStringList names;
        for (int i = 0; i < entries.size(); ++i)
            names << entries.nameAt(i);
        return names;
    }
    // Replaces any earlier selection with the whole row. The menu test does this besides passing
    // the clicked index, so that selection and click name the same row.
    void select(const QModelIndex &index)
    {
        list()->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // The order of the members matters: scoped refers to prompts, and page to controller and rt,
    // so each is built after what it uses and destroyed before it.
    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    Runtime rt;
    MainWindow window;
    MainController controller{&window, rt, {"zorvik"}};
    OptionsPage page{controller, rt};
};

// A cell without a brush would come out black here, the colour of a default QBrush, so a missing
// colour has to be tested on the variant itself.
QColor foreground(const QModelIndex &index)
{
    return index.data(Qt::ForegroundRole).value<QBrush>().color();
}

} // namespace

TEST_F(OptionsPageView, ShowingTheTabFillsTheListInColour)
{
    QStringList captions;
    for (int r = 0; r < model()->rowCount(); ++r)
        captions << model()->index(r, 0).data().toString();
    // The overrides name listen-port before bt-tracker, yet it comes last, because locked rows
    // stand behind the separator. The four secure-RPC rows lead although no override names them.
    EXPECT_EQ(captions, QStringList({"*rpc-secure", "*rpc-vhost", "*rpc-certificate", "*rpc-private-key", "split",
                                     "bt-tracker", "   *以下配置禁修改* ", "  listen-port"}));
    EXPECT_EQ(cell("split", 1).data().toString(), "8");
    EXPECT_EQ(cell("split", 2).data().toString(), "5");
    EXPECT_EQ(foreground(cell("split", 1)), QColor(0xFF, 0, 0));
    EXPECT_EQ(foreground(cell("split", 2)), QColor(0xFF, 0, 0));
    EXPECT_EQ(foreground(cell("bt-tracker", 1)), QColor(0, 0, 0xFF));
    // Only the value cell of this row is blue; the default cell must supply no brush at all.
    EXPECT_FALSE(cell("bt-tracker", 2).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(foreground(cell("  listen-port", 1)), window.palette().color(QPalette::Disabled, QPalette::Text));
    EXPECT_TRUE(cell("  listen-port").data(OptionListModel::LockedRole).toBool());
    EXPECT_EQ(model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "配置值");
}

TEST_F(OptionsPageView, MenuEntriesFollowTheRowAndTheService)
{
    EXPECT_TRUE(entryNames(cell("split")).isEmpty());  // the service does not run

    // Setting the flag is enough for the menu; no process is started.
    rt.IsRunning = true;
    // An invalid index stands for a click beside the rows, which leaves only the entries that need
    // no row.
    EXPECT_EQ(entryNames({}), QStringList({"confAdd", "confjson", "confTrack"}));
    select(cell("split"));
    EXPECT_EQ(entryNames(cell("split")),
              QStringList({"confAdd", "confEdit", "confDel", "conflok", "confRf", "confjson", "confTrack"}));
    const JsonNode entries = page.menuEntries(cell("split"));
    // Matched by position in the menu: confAdd at 0 has image 11, confEdit at 1 has 7, and so on
    // to confTrack at 6 with 14.
    const int images[] = {11, 7, 1, 10, 8, 13, 14};
    for (int i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries.at(i).integer("ImageIndex"), images[i]) << i;
        EXPECT_TRUE(entries.at(i).find("Enabled")->toBool());
    }
    EXPECT_EQ(entries.at(1).text("Caption"), "编辑配置");

    // Locked rows and the separator: no menu.
    for (const QString caption : {"  listen-port", "   *以下配置禁修改* "}) {
        select(cell(caption));
        EXPECT_TRUE(entryNames(cell(caption)).isEmpty()) << caption.toStdString();
    }
}

TEST_F(OptionsPageView, DoubleClickEditsOnlyRowsThatAreNotLocked)
{
    page.editOptionAt(cell("  listen-port"));
    page.editOptionAt(cell("   *以下配置禁修改* "));
    EXPECT_TRUE(prompts.shown.isEmpty());

    // Emitting the view's own signal also covers its connection to the page. The click is on the
    // value column, and the dialog still names split.
    emit list()->doubleClicked(cell("split", 1));
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].caption, "编辑全局配置:split");
    EXPECT_TRUE(prompts.shown[0].extra.endsWith(R"({"Caption":"恢复默认","ModalResult":3})"));

    // A secure-RPC row takes its value at once; the list shows it.
    prompts.queueDialog(DialogOk, {"*rpc-vhost", "Host.Example.ORG"});
    page.editOptionAt(cell("*rpc-vhost"));
    // The host was typed in mixed case and is lower-cased on the way in, in the list as well as in
    // the setting.
    EXPECT_EQ(cell("*rpc-vhost", 1).data().toString(), "host.example.org");
    EXPECT_EQ(setting::RpcVirtualHost.value(), "host.example.org");
    // The setting lives outside the fixture, so it would carry over into later tests if it were
    // not cleared.
    setting::RpcVirtualHost.clear();
}

namespace {

// Keeps the texts of every dialog's labels.
class LabelRecorder : public ScriptedPrompts
{
public:
    // Notes the labels first, then leaves the answer to the scripted base, so queued results work
    // as usual.
    int runDialog(DialogForm &form) override
    {
        for (const DialogControl &c : form.controls)
            if (c.kind == DialogControl::Kind::Label)
                labels << c.text;
        return ScriptedPrompts::runDialog(form);
    }
    QStringList labels;
};

} // namespace

TEST_F(OptionsPageView, TheMaximumOfDownloadsSaysTheOptimisationMayExceedIt)
{
    LabelRecorder recorder;
    // Takes over from the fixture's prompts for this test only; it is declared after recorder and
    // so goes before it.
    ScopedPrompts use(recorder);
    rt.userOptions().set("max-concurrent-downloads", "3");
    page.RefreshConfList();
    const QString tip = cell("max-concurrent-downloads", 1).data(Qt::ToolTipRole).toString();
    // The tip is the value, an empty line and the note, while the cell itself still shows the bare
    // "3". The split row shows that other tips are the value alone.
    EXPECT_EQ(tip, QStringLiteral("3\n\n") + OptionListRows::MaxConcurrentNote);
    EXPECT_EQ(cell("max-concurrent-downloads", 1).data().toString(), "3");
    EXPECT_EQ(cell("split", 1).data(Qt::ToolTipRole).toString(), "8");

    // Where the maximum is typed, the dialog says it too.
    page.editOptionAt(cell("max-concurrent-downloads"));
    EXPECT_TRUE(recorder.labels.contains(OptionListRows::MaxConcurrentNote));

    // Turned off: the maximum holds, and the note goes.
    rt.userOptions().set("optimize-concurrent-downloads", "false");
    page.RefreshConfList();
    EXPECT_EQ(cell("max-concurrent-downloads", 1).data(Qt::ToolTipRole).toString(), "3");
    EXPECT_TRUE(cell("optimize-concurrent-downloads", 0)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .endsWith(OptionListRows::OptimizeConcurrentNote));
}
