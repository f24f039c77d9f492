// The main window's view: every control of the form by name, kind and text, the tabs,
// the list columns, the menus, the run-time dialogs, and Chinese text that renders.

#include "common/json/jsontree.h"
#include "shell/dialogs/dialogbuilder.h"
#include "shell/widgets/imagelists.h"
#include "shell/widgets/listcolumns.h"
#include "shell/mainwindow.h"
#include "shell/widgets/popupmenus.h"
#include "shell/widgets/sidetabwidget.h"
#include "shell/tabpage.h"
#include "shell/widgets/toggleswitch.h"
#include "shell/widgets/uifonts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTableWidget>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QTreeView>

#include <memory>
#include <optional>

namespace {

// The literals in this file are UTF-8, and decoding them explicitly keeps the Chinese comparisons
// independent of the system locale. Object names are plain ASCII, so most lookups use
// QLatin1String instead.
QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The text a control shows, by its kind.
QString shownText(const QWidget *w)
{
    // QAbstractButton covers push buttons, tool buttons, check boxes and the ToggleSwitch in one
    // branch, so those kinds need no cast of their own.
    if (auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    // A label gives back its raw text, markup included. That is why the expected text of lnklbl1
    // spells out its <a href> tag.
    if (auto *l = qobject_cast<const QLabel *>(w))
        return l->text();
    if (auto *g = qobject_cast<const QGroupBox *>(w))
        return g->title();
    // QPlainTextEdit and QTextEdit are unrelated classes in Qt, so each needs its own cast even
    // though both are read with toPlainText().
    if (auto *p = qobject_cast<const QPlainTextEdit *>(w))
        return p->toPlainText();
    if (auto *t = qobject_cast<const QTextEdit *>(w))
        return t->toPlainText();
    if (auto *c = qobject_cast<const QComboBox *>(w))
        return c->currentText();
    // Any other kind gives a null string, which compares equal to "". A table row for such a
    // control should therefore carry nullptr as its text, or the check would say nothing.
    return {};
}

// Fixture that shares one shown MainWindow among all its tests. Whatever a test changes is still
// there for the next one, so tests put back the tab index, toggle, label text or column width they
// touched. Screenshots adds rows and swaps a model without undoing it, and is defined last, after
// the tests that read the lists.
class MainWindowView : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite, so the cost of building the window is paid a
    // single time.
    static void SetUpTestSuite()
    {
        window = new MainWindow;
        window->show();
        // Lets the pending show and layout events run, so that the tests read settled sizes and
        // not the ones from before the first layout.
        QApplication::processEvents();
    }
    static void TearDownTestSuite()
    {
        delete window;
        window = nullptr;
    }

    // Searches the whole tree below the window for an exact object name and the type T. The result
    // is null if the name is absent or belongs to another type, so a test that dereferences it
    // fails cleanly only after an ASSERT. The window itself is not found this way.
    template<typename T = QWidget>
    static T *control(const char *name)
    {
        return window->findChild<T *>(QLatin1String(name));
    }

    // Static because googletest creates a new fixture object for each test, while the window has
    // to outlive them all.
    static MainWindow *window;
};

MainWindow *MainWindowView::window = nullptr;

TEST_F(MainWindowView, HasAFixedClientAreaWithoutMaximise)
{
    EXPECT_EQ(window->objectName(), u("frm_index"));
    EXPECT_EQ(window->windowTitle(), u("Zorvik"));
    EXPECT_EQ(window->size(), QSize(980, 600));
    // Equal minimum and maximum sizes are what stop the user from resizing the window. Together
    // with the check above, both must be 980 x 600.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
}

// Checks the outer tabs and then the inner tabs of the media page. The index ties everything
// together: tab i, page(i) and row i of the table must be the same page.
TEST_F(MainWindowView, SevenTabsDownTheLeftInOrder)
{
    auto *tabs = control<QTabWidget>("cxpg_index");
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->tabPosition(), QTabWidget::West);
    EXPECT_EQ(tabs->currentIndex(), 0);
    // Each tab is a page of its own class, built from its own form.
    const struct { const char *name; const char *caption; const char *page; } expected[] = {
        {"cst_downlist", "正在下载", "DownloadListTab"}, {"cst_vset", "视频下载", "VideoTab"},
        {"FFmpeg", "FFmpeg", "MediaToolsTab"},           {"cst_Histlist", "下载历史", "HistoryTab"},
        {"cst_conf", "配置管理", "OptionsTab"},          {"cst_presslist", "进程管理", "ProcessesTab"},
        {"cst_log", "日志", "LogTab"},
    };
    // Fatal, because the loop dereferences widget(i), which is null for an index past the last
    // tab.
    ASSERT_EQ(tabs->count(), 7);
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(tabs->widget(i)->objectName(), QLatin1String(expected[i].name));
        // The meta-object names the most derived class that declares Q_OBJECT, so a page left as a
        // bare QWidget would fail here.
        EXPECT_STREQ(tabs->widget(i)->metaObject()->className(), expected[i].page);
        EXPECT_EQ(window->page(i), tabs->widget(i));
        EXPECT_EQ(tabs->tabText(i), u(expected[i].caption));
        // An icon without any picture gives a null pixmap, so this proves that an image was really
        // loaded for the tab.
        EXPECT_FALSE(tabs->tabIcon(i).pixmap(32, 32).isNull());
    }

    auto *inner = control<QTabWidget>("cxpgcntrlccfmepg");
    ASSERT_TRUE(inner);
    // Index 2 is the FFmpeg page. CaptionsFitTheirButtons and Screenshots rely on the same index
    // when they step through the inner tabs.
    EXPECT_TRUE(tabs->widget(2)->isAncestorOf(inner));
    EXPECT_EQ(inner->currentIndex(), 0);
    const struct { const char *name; const char *caption; } pages[] = {
        {"cc_list", "批量转换"}, {"cc_mer", "合并/切割/转换"}, {"cc_info", "文件info"}};
    ASSERT_EQ(inner->count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(inner->widget(i)->objectName(), QLatin1String(pages[i].name));
        EXPECT_EQ(inner->tabText(i), u(pages[i].caption));
    }
}

// One row per control, checked by a single loop. A new control on the form needs just a row here;
// fields that do not apply are nullptr and are skipped.
TEST_F(MainWindowView, EveryControlHasItsNameKindAndText)
{
    const struct {
        const char *name;
        const char *kind;
        const char *text;  // nullptr: not checked
        const char *hint = nullptr;
        // May also name a container inside a page, such as pnlvcof or grp1, since the check
        // accepts an ancestor at any depth.
        const char *page = nullptr;  // the tab page that holds it; nullptr: the window
    } controls[] = {
        {"Panel1", "QFrame", nullptr, nullptr, "cst_downlist"},
        {"lv_downlist", "QTableView", nullptr, nullptr, "cst_downlist"},
        {"btn_Add", "QPushButton", "新建", nullptr, "cst_downlist"},
        {"btn_xp", "QPushButton", "粘贴板", nullptr, "cst_downlist"},
        {"btn_bt", "QPushButton", "种子", nullptr, "cst_downlist"},
        {"txt_list", "QLabel", "统计数据", nullptr, "cst_downlist"},
        {"btn_admin", "QPushButton", "启动", nullptr, "cst_downlist"},
        {"Abot", "QPushButton", "0.00.0", nullptr, "cst_downlist"},
        {"Panel2", "QFrame", nullptr, nullptr, "cst_vset"},
        {"edt_vurl", "QComboBox", "", nullptr, "cst_vset"},
        {"chk_P", "QCheckBox", "代理", nullptr, "cst_vset"},
        {"btn_vpost", "QPushButton", "解析", nullptr, "cst_vset"},
        {"btndown", "QPushButton", "下载", nullptr, "cst_vset"},
        {"btnvset", "QPushButton", "设置", nullptr, "cst_vset"},
        {"lv_videolist", "QTableView", nullptr, nullptr, "cst_vset"},
        {"redtvideolog", "QTextEdit", "支持众多视频网站.", nullptr, "cst_vset"},
        {"cbb_Files", "QComboBox", "", nullptr, "cc_list"},
        {"btnseldir", "QPushButton", "指定目录", nullptr, "cc_list"},
        {"btnConf", "QPushButton", "配置", nullptr, "cc_list"},
        {"lnklbl1", "QLabel",
         "批量转换视/声/字(首选) 请保持目录中仅为视频文件. 转换结果在视频目录的 <a href=\"vDir\">Qvideo</a> 目录中. "
         "或者同名文件前面带_字符",
         nullptr, "cc_list"},
        {"btnfpupdate", "QPushButton", "更新FFMPEG", nullptr, "cc_list"},
        {"btn_cclist", "QPushButton", "同规格检查", nullptr, "cc_list"},
        {"chklststrelist", "QListWidget", nullptr, nullptr, "cc_list"},
        {"pnlvcof", "QFrame", nullptr, nullptr, "cc_list"},
        {"cbb_vv", "QComboBox", "首选", nullptr, "pnlvcof"},
        {"cbb_aa", "QComboBox", "首选", nullptr, "pnlvcof"},
        {"cbb_ss", "QComboBox", "首选", nullptr, "pnlvcof"},
        {"cbb_ext", "QComboBox", "首选", nullptr, "pnlvcof"},
        {"cbb_outext", "QComboBox", "默认仅复制", nullptr, "pnlvcof"},
        {"cbb_crf", "QSpinBox", nullptr, nullptr, "pnlvcof"},
        {"lbl_vv", "QLabel", "视频:", nullptr, "pnlvcof"},
        {"lbl_aa", "QLabel", "音频:", nullptr, "pnlvcof"},
        {"lbl_ss", "QLabel", "字幕:", nullptr, "pnlvcof"},
        {"lbl_ext", "QLabel", "格式:", nullptr, "pnlvcof"},
        {"lbl_outext", "QLabel", "输出转码:", nullptr, "pnlvcof"},
        {"lbl_crf", "QLabel", "清晰:", nullptr, "pnlvcof"},
        {"lbl_crfhint", "QLabel", "越大越清晰(0-19-28-33-51)", nullptr, "pnlvcof"},
        {"chk_oncex", "QCheckBox", "单个转换", nullptr, "pnlvcof"},
        {"chk_newx", "QCheckBox", "新命令窗", nullptr, "pnlvcof"},
        {"btn_Vstart", "QToolButton", "开始转换", nullptr, "cc_list"},
        {"mmo_flog", "QPlainTextEdit", "数据显示 操作日志.", nullptr, "cc_list"},
        {"btnffmlog", "QPushButton", "日志", nullptr, "cc_list"},
        {"btn_muselfile", "QPushButton", "增加文件", nullptr, "cc_mer"},
        {"btn_muselfilecle", "QPushButton", "移除所选", nullptr, "cc_mer"},
        {"lv_flist", "QTreeWidget", nullptr, nullptr, "cc_mer"},
        {"chkselmp4", "QCheckBox", "MP4格式", nullptr, "cc_mer"},
        {"grp1", "QGroupBox", "字幕操作", nullptr, "cc_mer"},
        {"btn_zmcon", "QPushButton", "字幕合并", nullptr, "grp1"},
        {"chkolds", "QCheckBox", "保留旧字幕", "原视频的字幕数据将保留", "grp1"},
        {"chkonlysrt", "QCheckBox", "text模式", "所有字幕均会被改text纯文字模式", "grp1"},
        {"grp2", "QGroupBox", "解包操作", nullptr, "cc_mer"},
        {"btn_vxx", "QPushButton", "解包资源", nullptr, "grp2"},
        {"chkonlys", "QCheckBox", "只限字幕", "Ass格式字幕实现样式优化", "grp2"},
        {"chksrtx", "QCheckBox", "Srt 优化", "Srt,Ass格式相互转换", "grp2"},
        {"chkassx", "QCheckBox", "Ass优化", "Ass格式字幕实现样式优化", "grp2"},
        {"grp3", "QGroupBox", "Concat", nullptr, "cc_mer"},
        {"btn_concat", "QPushButton", "开 始", nullptr, "grp3"},
        {"lnklblconcat", "QLabel", nullptr, nullptr, "grp3"},
        {"btn_cuefile", "QPushButton", "切割Cue", "按cue文件内容切割音频文件", "cc_mer"},
        {"btnopendir", "QPushButton", "浏览文件", nullptr, "cc_mer"},
        {"btn1", "QPushButton", "查看日志", nullptr, "cc_mer"},
        {"lnklbl2", "QLabel", "合并功能兼容视频合并, 字幕合并, 按正常模式Copy进行, default+forced将默认成首个,  速度快.",
         nullptr, "cc_mer"},
        {"mmo_finfo", "QPlainTextEdit", "检测文件的详细视频信息. ", nullptr, "cc_info"},
        {"btninfofile", "QPushButton", "打开文件", nullptr, "cc_info"},
        {"lv_histdown", "QTableView", nullptr, nullptr, "cst_Histlist"},
        {"lv_conf", "QTableView", nullptr, nullptr, "cst_conf"},
        {"lst_press", "QTableView", nullptr, nullptr, "cst_presslist"},
        {"edt_log", "QTextEdit", "请选择下方的数据类型显示。\n本功能仅限查看，无法编辑修改", nullptr, "cst_log"},
        {"jvlnklbl2", "QLabel", nullptr, nullptr, "cst_log"},
        {"dxtglswtch_onff", "ToggleSwitch", nullptr, "任务完成或者停阻后是否自动关机?", nullptr},
    };
    for (const auto &c : controls) {
        SCOPED_TRACE(c.name);
        // Collects every match where control() would stop at the first, so a duplicate name is
        // caught too. Duplicates would make each lookup by name depend on the order of the
        // children.
        const auto found = window->findChildren<QWidget *>(QLatin1String(c.name));
        ASSERT_EQ(found.size(), 1) << "one control of that name";
        const QWidget *w = found.first();
        // inherits() compares class names up the whole base chain, so a row may name a base class:
        // "QTableView" also accepts a subclass of it.
        EXPECT_TRUE(w->inherits(c.kind)) << w->metaObject()->className();
        if (c.text) {
            EXPECT_EQ(shownText(w), u(c.text));
        }
        if (c.hint) {
            EXPECT_EQ(w->toolTip(), u(c.hint));
        }
        if (c.page) {
            EXPECT_TRUE(control(c.page)->isAncestorOf(w));
        } else {
            // A row without a page must lie outside the tab widget altogether, and so stay in view
            // whichever tab is open. The shutdown toggle is the one such row.
            EXPECT_FALSE(control("cxpg_index")->isAncestorOf(w));
        }
    }
}

// Compares the resolved font and palette of each control, so a value inherited from a parent
// counts the same as one set on the control itself.
TEST_F(MainWindowView, ControlsHaveTheirFontsAndColours)
{
    const QColor grey(0x80, 0x80, 0x80), blue(0, 0, 0xff), purple(0x80, 0, 0x80), teal(0, 0x80, 0x80),
        navy(0, 0, 0x80), crimson(0xdc, 0x14, 0x3c), hotLight(0, 0x66, 0xcc), black(Qt::black);
    const struct {
        const char *name;
        int pixelSize;
        bool bold;
        QColor color;  // invalid: not checked
    } looks[] = {
        {"frm_index", 13, false, {}},        {"btndown", 12, false, black},       {"redtvideolog", 12, false, grey},
        {"lnklbl1", 12, false, grey},        {"btnfpupdate", 12, true, crimson},  {"chklststrelist", 12, false, blue},
        {"cbb_vv", 13, false, purple},       {"cbb_aa", 13, false, teal},         {"cbb_ss", 13, false, navy},
        {"cbb_ext", 13, false, navy},        {"cbb_outext", 13, false, purple},   {"lbl_crfhint", 11, false, purple},
        {"mmo_flog", 12, false, grey},       {"lv_flist", 12, false, blue},       {"chkolds", 12, false, grey},
        {"chkonlysrt", 12, false, grey},     {"chkonlys", 12, false, grey},       {"chksrtx", 12, false, grey},
        {"chkassx", 12, false, grey},        {"mmo_finfo", 12, false, hotLight},  {"edt_log", 13, false, {}},
        {"dxtglswtch_onff", 12, true, black}, {"lv_downlist", 13, false, {}},     {"btn_Add", 13, false, {}},
    };
    for (const auto &l : looks) {
        SCOPED_TRACE(l.name);
        // findChild() looks at descendants and not at the object it is called on, so the window's
        // own row needs this special case.
        const QWidget *w = l.name == QLatin1String("frm_index") ? window : control(l.name);
        ASSERT_TRUE(w);
        // pixelSize() is -1 for a font sized in points, so this also requires that sizes are given
        // in pixels.
        EXPECT_EQ(w->font().pixelSize(), l.pixelSize);
        EXPECT_EQ(w->font().bold(), l.bold);
        // A row with {} holds a default-constructed QColor, which is invalid, and so leaves the
        // colour open.
        if (l.color.isValid()) {
            // Input fields draw with Text, while labels and check boxes draw with WindowText.
            // Testing one role in the active group and the other in the inactive group shows that
            // the colour was set beyond a single role or state.
            EXPECT_EQ(w->palette().color(QPalette::Active, QPalette::Text), l.color);
            EXPECT_EQ(w->palette().color(QPalette::Inactive, QPalette::WindowText), l.color);
        }
    }
    // The pages of the media tools are white.
    for (const char *name : {"cc_list", "cc_mer", "cc_info"}) {
        // A plain child widget does not paint its palette's Window colour unless this flag is on,
        // so the white colour alone would not show.
        EXPECT_TRUE(control(name)->autoFillBackground()) << name;
        EXPECT_EQ(control(name)->palette().color(QPalette::Window), QColor(Qt::white)) << name;
    }
}

// Checks the state of the form before any user input: check boxes, toggle, combo entries and the
// quality range. It depends on earlier tests having left these controls as they were.
TEST_F(MainWindowView, ChoicesStartAsTheFormSetsThem)
{
    // chksrtx is the one row that starts disabled. A check box that starts disabled and unchecked
    // is easy to lose in a form edit, so both flags are listed for each control.
    const struct { const char *name; bool checked; bool enabled; } states[] = {
        {"chk_P", false, true},     {"chk_oncex", false, true}, {"chk_newx", false, true},
        {"chkselmp4", false, true}, {"chkolds", false, true},   {"chkonlysrt", true, true},
        {"chkonlys", true, true},   {"chksrtx", false, false},  {"chkassx", true, true},
        {"dxtglswtch_onff", false, true},
    };
    for (const auto &s : states) {
        SCOPED_TRACE(s.name);
        auto *b = control<QAbstractButton>(s.name);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->isChecked(), s.checked);
        EXPECT_EQ(b->isEnabled(), s.enabled);
    }

    auto *toggle = control<ToggleSwitch>("dxtglswtch_onff");
    EXPECT_EQ(toggle->stateText(), u("默认"));
    toggle->setChecked(true);
    EXPECT_EQ(toggle->stateText(), u("关机"));
    // Switched back off, because the window is shared and a later run of this check expects the
    // toggle unchecked.
    toggle->setChecked(false);

    // Returns the entries in order. For a missing combo box the loop condition stops at once and
    // the list stays empty, so the comparison fails without a crash.
    auto items = [](const char *name) {
        QStringList out;
        auto *c = control<QComboBox>(name);
        for (int i = 0; c && i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    };
    EXPECT_EQ(items("cbb_ext"), (QStringList{u("首选"), u("mkv"), u("mp4"), u("mp3-音频"), u("webm-音频"), u("m4a-音频"),
                                             u("flac-音频"), u("wav-音频"), u("m4a-音频192khz"), u("flac-音频192khz"),
                                             u("wav-音频192khz")}));
    EXPECT_EQ(items("cbb_outext"),
              (QStringList{u("默认仅复制"), u("X264_aac_srt"), u("X264_ac3_ssa"), u("X265_aac_srt"), u("X265_ac3_ssa"),
                           u("Vp9_aac_srt"), u("Vp9_ac3_ssa"), u("Av1_aac_srt"), u("Av1_ac3_ssa"), u("Vcopy_Acopy_srt"),
                           u("Vcopy_aac_srt")}));
    for (const char *name : {"cbb_vv", "cbb_aa", "cbb_ss"})
        EXPECT_EQ(items(name), QStringList{u("首选")}) << name;
    // The expected list has one entry with empty text, which is not the same as an empty list: the
    // combo box must hold exactly one blank item.
    EXPECT_EQ(items("edt_vurl"), QStringList{QString()});
    // lineEdit() is null on a combo box that is not editable, so this line also depends on
    // edt_vurl being editable.
    EXPECT_EQ(control<QComboBox>("edt_vurl")->lineEdit()->placeholderText(), u("完整的视频网站地址"));

    auto *crf = control<QSpinBox>("cbb_crf");
    EXPECT_EQ(crf->minimum(), 0);
    EXPECT_EQ(crf->maximum(), 51);
    EXPECT_EQ(crf->value(), 28);
}

// Checks captions, widths and selection rules for both table views and the one tree, then how the
// columns behave when resized.
TEST_F(MainWindowView, ListsHaveTheirColumnsInOrder)
{
    const struct {
        const char *name;
        // Width 0 marks a column whose size follows the space available, such as the name column
        // of lv_downlist, so no fixed number can be expected.
        QList<std::pair<const char *, int>> columns;  // caption, width (0: not checked)
    } lists[] = {
        {"lv_downlist", {{"任务名称", 0}, {"总大小", 90}, {"已下载", 90}, {"速度", 90}, {"状态", 50}, {"时间", 88}}},
        {"lv_videolist",
         {{"ID", 80}, {"类型", 80}, {"规格(FPS)", 140}, {"大小", 100}, {"编码格式", 160}, {"音画", 100}, {"操作", 180}}},
        {"lv_flist", {{"文件名路径 (拖动路径排序,支持合并多个字幕)", 0}}},
        {"lv_histdown", {{"时间", 90}, {"状态", 50}, {"名称", 400}, {"Dir", 110}, {"信息", 190}}},
        {"lv_conf", {{"配置名", 180}, {"配置值", 280}, {"默认值", 360}}},
        {"lst_press",
         {{"端口", 60}, {"IP", 100}, {"远程端口", 70}, {"远程IP", 100}, {"进程ID", 60}, {"类型", 100}, {"应用程序", 350}}},
    };
    for (const auto &l : lists) {
        SCOPED_TRACE(l.name);
        auto *view = control<QAbstractItemView>(l.name);
        ASSERT_TRUE(view && view->model());
        // QAbstractItemView has no header accessor. A table offers horizontalHeader() and a tree
        // header(), so the kind has to be found out first. A view of a third kind added to the
        // table above would need its own branch.
        QHeaderView *header = qobject_cast<QTableView *>(view) ? qobject_cast<QTableView *>(view)->horizontalHeader()
                                                              : qobject_cast<QTreeView *>(view)->header();
        // Fatal, since the loop below reads header sections by the index of the expected columns.
        ASSERT_EQ(view->model()->columnCount(), l.columns.size());
        for (int i = 0; i < l.columns.size(); ++i) {
            EXPECT_EQ(view->model()->headerData(i, Qt::Horizontal).toString(), u(l.columns[i].first));
            if (l.columns[i].second) {
                EXPECT_EQ(header->sectionSize(i), l.columns[i].second) << i;
            }
        }
        EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
        // Grid lines are a feature of QTableView, so lv_flist, a tree, skips this check.
        if (auto *table = qobject_cast<QTableView *>(view)) {
            EXPECT_TRUE(table->showGrid());
        }
    }

    // The download list's name column takes what the others leave: no sideways scrolling.
    auto *downloads = control<QTableView>("lv_downlist");
    // length() is the sum of the section widths. As long as it does not exceed the viewport, no
    // horizontal scroll bar is needed.
    EXPECT_LE(downloads->horizontalHeader()->length(), downloads->viewport()->width());
    // The other five columns take 90 + 90 + 90 + 50 + 88 = 408 pixels. In a list at least 830 wide
    // that leaves the name column well above 300.
    EXPECT_GT(downloads->horizontalHeader()->sectionSize(0), 300);

    // A column with a minimum width snaps back when made narrower.
    QHeaderView *conf = control<QTableView>("lv_conf")->horizontalHeader();
    // Column 2 asks for 100 and must return to its minimum of 360, so it ends at its starting
    // width and needs no reset.
    conf->resizeSection(2, 100);
    EXPECT_EQ(conf->sectionSize(2), 360);
    // Column 1 has no such minimum at this width: 150 is accepted and stays. It is then set back
    // to 280, the width the table above expects.
    conf->resizeSection(1, 150);
    EXPECT_EQ(conf->sectionSize(1), 150);
    conf->resizeSection(1, 280);
}

// Checks that lists stretch while the button row keeps its height and its distance from the lower
// edge. The bounds are loose by a few pixels, so small style differences in frames and margins do
// not fail it.
TEST_F(MainWindowView, AnchoredControlsFollowTheGrownWindow)
{
    // At 980 x 600 the lists are larger than at design; the bottom rows sit at the bottom.
    const auto *list = control("lv_downlist");
    const auto *panel = control("Panel1");
    EXPECT_GT(list->height(), 463);
    EXPECT_GE(list->width(), 830);
    for (const char *name : {"btn_Add", "btn_xp", "btn_bt", "btn_admin", "Abot"}) {
        const QWidget *b = control(name);
        // geometry() is relative to the direct parent, so this assumes the buttons sit straight on
        // Panel1. QRect::bottom() is y + height - 1, so a button flush with the edge gives 1, not
        // 0; the limit of 8 allows a gap of 7 pixels.
        EXPECT_LE(panel->height() - b->geometry().bottom(), 8) << name;
        EXPECT_EQ(b->height(), 25) << name;
    }
    // right() is x + width - 1 in the same way, so the limit of 10 allows 9 free pixels beside the
    // button.
    EXPECT_LE(panel->width() - control("Abot")->geometry().right(), 10);

    auto *tabs = control<QTabWidget>("cxpg_index");
    tabs->setCurrentIndex(1);
    // A page that has not been shown may still have its old geometry. Selecting the tab and
    // running the events lays it out before its heights are read.
    QApplication::processEvents();
    EXPECT_EQ(control("redtvideolog")->height(), 106);
    EXPECT_GT(control("lv_videolist")->height(), 360);
    EXPECT_GE(control("lv_videolist")->width(), 830);
    tabs->setCurrentIndex(0);
}

// Walks through every outer tab, and every inner tab of the media page, and measures the buttons
// while they are on screen, when their final size and font are known.
TEST_F(MainWindowView, CaptionsFitTheirButtons)
{
    auto *tabs = control<QTabWidget>("cxpg_index");
    auto *inner = control<QTabWidget>("cxpgcntrlccfmepg");
    const int keepOuter = tabs->currentIndex();
    const int keepInner = inner->currentIndex();
    for (int t = 0; t < tabs->count(); ++t) {
        tabs->setCurrentIndex(t);
        // The inner tabs matter on page 2 alone. The other pages run once with s = 0, where
        // changing the hidden inner widget has no visible effect.
        for (int s = 0; s < (t == 2 ? inner->count() : 1); ++s) {
            inner->setCurrentIndex(s);
            QApplication::processEvents();
            for (QPushButton *b : tabs->currentWidget()->findChildren<QPushButton *>()) {
                // Buttons on inner pages that are not current are found by findChildren() too.
                // They are skipped here and measured when their own page is open.
                if (!b->isVisible() || b->text().isEmpty())
                    continue;
                SCOPED_TRACE(b->objectName().toStdString());
                QStyleOptionButton opt;
                opt.initFrom(b);
                // Asks the style for the area inside border and padding, since the full button
                // width would overstate the room for the caption.
                const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
                int needed = b->fontMetrics().horizontalAdvance(b->text());
                // The icon shares the contents area with the text, and 4 pixels stand for the gap
                // between them. A caption of 60 pixels with a 16 pixel icon needs 60 + 16 + 4 =
                // 80.
                if (!b->icon().isNull())
                    needed += b->iconSize().width() + 4;
                EXPECT_LE(needed, contents.width());
            }
        }
    }
    // Both indexes go back to what they were, so that later tests do not depend on the last page
    // visited here.
    tabs->setCurrentIndex(keepOuter);
    inner->setCurrentIndex(keepInner);
}

TEST_F(MainWindowView, ChineseCaptionsHaveGlyphs)
{
    // Shaped with each control's own font: a missing CJK font gives glyph index 0.
    const struct { const char *name; const char *text; } samples[] = {
        {"cxpg_index", "正在下载视频下载下载历史配置管理进程管理日志"},
        {"txt_list", "统计数据 速度: 已下载: 总容量: 任务: 磁盘:"},
        {"btnfpupdate", "更新FFMPEG"},
        {"lbl_crfhint", "越大越清晰(0-19-28-33-51)"},
        {"redtvideolog", "支持众多视频网站."},
        {"mmo_finfo", "检测文件的详细视频信息."},
        {"dxtglswtch_onff", "默认关机"},
    };
    for (const auto &s : samples) {
        SCOPED_TRACE(s.name);
        // The layout applies Qt's normal font fallback, so a character counts as present if any
        // fallback font can draw it, not just the font named by the control.
        QTextLayout layout(u(s.text), control(s.name)->font());
        layout.beginLayout();
        // No line width is set, so the text does not wrap and this single line holds all of it.
        layout.createLine();
        layout.endLayout();
        int glyphs = 0;
        for (const QGlyphRun &run : layout.glyphRuns())
            for (quint32 index : run.glyphIndexes()) {
                ++glyphs;
                // Glyph 0 is the font's "missing character" box. Text comparisons elsewhere would
                // still pass with it, though the user would see empty squares.
                EXPECT_NE(index, 0u);
            }
        // Without this count an empty layout would pass, because the loop would have nothing to
        // reject. One glyph may be lacking, for instance where two characters join: "更新FFMPEG" has
        // 8 characters and needs at least 7 glyphs.
        EXPECT_GE(glyphs, u(s.text).size() - 1);
    }
}

// Covers use without a mouse: reaching the strip with Tab, moving along it with the arrow keys,
// and the names given to assistive tools.
TEST_F(MainWindowView, TheTabStripTakesTheKeyboardAndNamesItsTabs)
{
    auto *tabs = control<SideTabWidget>("cxpg_index");
    ASSERT_TRUE(tabs);
    QTabBar *strip = tabs->tabBar();
    const int before = tabs->currentIndex();
    // Delivers a key press straight to the widget and returns after it is handled. No real
    // keyboard input is involved, so the result does not depend on the desktop giving this window
    // the focus.
    const auto key = [](QWidget *to, int k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(to, &press);
    };

    // Tab from a control of the page comes round to the strip.
    control("lv_downlist")->setFocus();
    // window->focusWidget() is read again on each pass, since every Tab press moves it. The limit
    // of 60 steps turns a focus chain that misses the strip into a failure instead of an endless
    // loop.
    for (int i = 0; i < 60 && window->focusWidget() != strip; ++i)
        key(window->focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(window->focusWidget(), strip);

    // Down and Up move along it, and stop at its ends.
    tabs->setCurrentIndex(0);
    // From 0, two Downs lead to 1 and 2. Three Ups then lead to 1, 0 and 0 again: the last one has
    // nowhere to go and must not wrap round to the final tab.
    key(strip, Qt::Key_Down);
    EXPECT_EQ(tabs->currentIndex(), 1);
    key(strip, Qt::Key_Down);
    EXPECT_EQ(tabs->currentIndex(), 2);
    key(strip, Qt::Key_Up);
    key(strip, Qt::Key_Up);
    key(strip, Qt::Key_Up);
    EXPECT_EQ(tabs->currentIndex(), 0);
    // The same at the other end: Down on the last tab must leave it selected, not jump to the
    // first.
    tabs->setCurrentIndex(tabs->count() - 1);
    key(strip, Qt::Key_Down);
    EXPECT_EQ(tabs->currentIndex(), tabs->count() - 1);

    // A screen reader hears each tab's caption, on the tab and on its page.
    QAccessibleInterface *shown = QAccessible::queryAccessibleInterface(strip);
    ASSERT_TRUE(shown);
    // At least as many, not equal, because the interface of a tab bar can list further children
    // such as its scroll buttons. The tabs are expected first, so child i is tab i.
    ASSERT_GE(shown->childCount(), tabs->count());
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(shown->child(i));
        EXPECT_EQ(shown->child(i)->text(QAccessible::Name), tabs->tabText(i));
        EXPECT_EQ(tabs->widget(i)->accessibleName(), tabs->tabText(i));
    }
    tabs->setCurrentIndex(before);
}

// The button's caption names what a click would do, not the present state: a running service shows
// "停止" with image 1, a stopped one "启动" with image 0.
TEST_F(MainWindowView, ServiceButtonShowsTheServiceState)
{
    auto *button = control<QPushButton>("btn_admin");
    auto *status = control<QLabel>("txt_list");
    const QString before = status->text();
    // The stopped case comes last, so the button ends on "启动", the caption that the table of
    // controls expects.
    const struct { bool running; const char *caption; int image; } cases[] = {
        {true, "停止", 1}, {false, "启动", 0}};
    for (const auto &c : cases) {
        // Puts in known text before each call, so the emptiness check below proves that
        // UpdateServiceButton clears the label in both states.
        status->setText(QStringLiteral("速度:0"));
        window->UpdateServiceButton(c.running);
        EXPECT_EQ(button->text(), u(c.caption));
        // QIcon has no comparison by content, so both icons are rendered at 16 x 16 and compared
        // pixel by pixel.
        EXPECT_EQ(button->icon().pixmap(16, 16).toImage(), IcoSam(c.image).pixmap(16, 16).toImage());
        EXPECT_TRUE(status->text().isEmpty());
    }
    status->setText(before);
}

// The label holds a run of links, each with a parameter in its href and a caption for the reader.
// The two can differ: DData is shown as "下载数据".
TEST_F(MainWindowView, LogLinksCarryTheirParameters)
{
    const QString text = control<QLabel>("jvlnklbl2")->text();
    QStringList params, captions;
    // Group 1 is the href and group 2 the caption. The classes [^"] and [^<] stop at the next
    // quote or tag, so one match cannot swallow several links.
    const QRegularExpression link(QStringLiteral("<a href=\"([^\"]*)\">([^<]*)</a>"));
    for (auto it = link.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        params << m.captured(1);
        captions << m.captured(2);
    }
    // Comparing whole lists checks the number and order of the links as well as their values.
    EXPECT_EQ(params, (QStringList{u("DataJson"), u("DData"), u("DM"), u("Conf"), u("BT"), u("Yudown")}));
    EXPECT_EQ(captions, (QStringList{u("DataJson"), u("下载数据"), u("Session"), u("配置Json"), u("BT Tracker"),
                                     u("视频记录")}));
}

// One expected menu entry. The defaults describe the plain case, so a row can stop early:
// {"xwebm", "高码webm(48khz,192k)", 9} means tag 9, no image, enabled.
struct MenuRow
{
    const char *name;
    const char *caption;  // nullptr: separator
    int tag = 0;
    int image = -1;
    bool enabled = true;
};

// Compares a menu with its rows by position. The fatal size check leaves just this function; the
// calling test goes on with its next statement.
void expectMenu(const QMenu *menu, const QList<MenuRow> &rows)
{
    const QList<QAction *> actions = menu->actions();
    ASSERT_EQ(actions.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const QAction *a = actions[i];
        EXPECT_EQ(a->objectName(), QLatin1String(rows[i].name));
        EXPECT_EQ(a->isSeparator(), rows[i].caption == nullptr);
        if (rows[i].caption) {
            EXPECT_EQ(a->text(), u(rows[i].caption));
        }
        // An action without data gives 0 here, which matches the default tag of a row.
        EXPECT_EQ(a->data().toInt(), rows[i].tag);
        // A missing property would read as 0, which is a valid image. Entries without a picture
        // must therefore carry an explicit -1, separators included.
        EXPECT_EQ(a->property("imageIndex").toInt(), rows[i].image);
        // An index outside 0 to IcoSamCount - 1 must give no icon, while the property above still
        // holds the number as it was given.
        EXPECT_EQ(a->icon().isNull(), rows[i].image < 0 || rows[i].image >= IcoSamCount);
        EXPECT_EQ(a->isEnabled(), rows[i].enabled);
    }
}

TEST_F(MainWindowView, VideoMenusHaveTheirEntriesInOrder)
{
    ASSERT_TRUE(window->pmVidelist());
    EXPECT_EQ(window->pmVidelist()->objectName(), u("pmVidelist"));
    // In a menu text "&&" shows as a single "&", and text() returns it unconverted, so the rows
    // contain both characters.
    expectMenu(window->pmVidelist(),
               {{"xxN5", "------ 音频相关------", 9, 17},
                {"xmp3", "高码mp3(48khz,192k)", 9, 6},
                {"xwebm", "高码webm(48khz,192k)", 9},
                {"xxflac", "无损flac(48khz,24bit)", 9},
                {"xxwav", "无损wav(48khz,32bit)", 9},
                {"xxm4a", "无损m4a(48khz,24bit)", 9},
                {"xflac", "无损flac(192khz,32bit)", 9},
                {"xwav", "无损wav(192khz,32bit)", 9},
                {"xm4a", "无损m4a(192khz,24bit)", 9},
                {"N4", nullptr},
                {"Zorvik1", "以下转给 Zorvik", 0, -1, false},
                {"Vadddown", "选择项 && 下载", 0, 11},
                {"Vseldown", "勾选项 && 下载"},
                {"mniN4", nullptr},
                {"dlmkv", "一键下载列表(mkv)", 0, 23},
                {"dlmp4", "一键下载列表(mp4)", 0, 23},
                {"dldef", "一键下载列表(自动)", 0, 23},
                {"N1", nullptr},
                {"mniopenDir", "浏览下载目录", 0, 12},
                {"mniJson1", "查看此行Json", 0, 13},
                {"mnisubs", "查看字幕链接"},
                {"mniret", "刷新列表", 0, 8},
                {"N3", nullptr},
                {"mniytdlpver", "更新yt-dlp版本", 0, 21},
                {"mnilog", "Debug日志", 0, 22}});
    // An action without a tooltip of its own falls back to its caption, so this shows that "audio"
    // was set on purpose on the first entry.
    EXPECT_EQ(window->pmVidelist()->actions().first()->toolTip(), u("audio"));

    EXPECT_EQ(window->pmvideop()->objectName(), u("pmvideop"));
    expectMenu(window->pmvideop(), {{"VCopy", "复制"},
                                    {"VSelall", "选择所有"},
                                    {"", nullptr},
                                    {"VLoop", "实行日志(开/关)"},
                                    {"Vnewlop", "新窗口显示日志"}});
}

// The shared menu starts empty and gets its entries from JSON at run time. The test fills it twice
// to show that nothing of the first fill stays behind.
TEST_F(MainWindowView, SharedMenuIsFilledFromEntrySpecs)
{
    QMenu *menu = window->pmeun();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->objectName(), u("pmeun"));
    EXPECT_TRUE(menu->actions().isEmpty());

    // Entries as AddMenuSpec writes them; a second fill replaces the first.
    const char *first = R"({"old":{"Caption":"旧","ImageIndex":1,"Enabled":true,"Name":"old"}})";
    // The names are not in alphabetical order, so the expected rows also require that entries keep
    // the order of the JSON text. The caption "-" asks for a separator, "itemOpen" is disabled,
    // and "bad" leaves out Enabled, which must then count as true.
    const char *entries = R"({
        "itemAdd":{"Caption":"添加新的下载","ImageIndex":11,"Enabled":true,"Name":"itemAdd"},
        "a1":{"Caption":"-","ImageIndex":-1,"Enabled":true,"Name":"a1"},
        "itemOpen":{"Caption":"打开","ImageIndex":19,"Enabled":false,"Name":"itemOpen"},
        "Loops":{"Caption":"刷新-2024-01-02 03:04:05","ImageIndex":8,"Enabled":true,"Name":"Loops"},
        "bad":{"Caption":"无图","ImageIndex":99,"Name":"bad"}})";
    FillMenuFromSpec(menu, JsonNode::fromJson(first));
    FillMenuFromSpec(menu, JsonNode::fromJson(entries));
    expectMenu(menu, {{"itemAdd", "添加新的下载", 0, 11},
                      {"a1", nullptr, 0, -1},
                      {"itemOpen", "打开", 0, 19, false},
                      {"Loops", "刷新-2024-01-02 03:04:05", 0, 8},
                      {"bad", "无图", 0, 99}});
}

// Opens a new dialog for each way of closing it and compares what exec() returns. Escape and the
// close button must both answer 2, the same as the "取消" button.
TEST(DialogBuilder, AnswersTheModalResultOfHowItClosed)
{
    const QStringList buttons = {u(R"({"Caption":"在线升级","ModalResult":4})"),
                                 u(R"({"Caption":"DataJson","ModalResult":3})"),
                                 u(R"({"Caption":"确认","ModalResult":1})"), u(R"({"Caption":"取消","ModalResult":2})")};
    enum class Close { Click, Escape, CloseButton };
    // button indexes the list above in the order of adding, so index 0 ("在线升级") must answer 4 and
    // index 2 ("确认") must answer 1. It is -1 where no button is clicked.
    const struct { Close how; int button; int expected; } cases[] = {
        {Close::Click, 0, 4}, {Close::Click, 1, 3}, {Close::Click, 2, 1}, {Close::Click, 3, 2},
        {Close::Escape, -1, 2}, {Close::CloseButton, -1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        DialogBuilder dialog(u("测试"), 400);
        dialog.addLabel(u("说明"));
        auto *memo = dialog.addMemo(u("正文"), 80, true);
        for (const QString &b : buttons)
            ASSERT_TRUE(dialog.addButton(b));
        EXPECT_TRUE(memo->isReadOnly());
        EXPECT_EQ(dialog.buttons().at(2)->text(), u("确认"));
        // exec() blocks in its own event loop, so the closing action has to be queued beforehand;
        // the zero timer fires once that loop runs. Capturing by reference is sound here because
        // exec() returns before the dialog and the case go out of scope.
        QTimer::singleShot(0, &dialog, [&] {
            switch (c.how) {
            case Close::Click:
                dialog.buttons().at(c.button)->click();
                break;
            case Close::Escape: {
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(&dialog, &esc);
                break;
            }
            case Close::CloseButton:
                dialog.close();
                break;
            }
        });
        EXPECT_EQ(dialog.exec(), c.expected);
    }
}

// "确认" is not JSON at all, while "[1]" is valid JSON but an array. Both must be refused with a
// null result.
TEST(DialogBuilder, RejectsButtonTextsThatAreNotObjects)
{
    DialogBuilder dialog(u("测试"));
    EXPECT_EQ(dialog.addButton(u("确认")), nullptr);
    EXPECT_EQ(dialog.addButton(u("[1]")), nullptr);
    // An object without ModalResult is accepted and gets the value 0, distinct from the results 1
    // to 4 used by the other buttons.
    QPushButton *inert = dialog.addButton(u(R"({"Caption":"帮助"})"));
    ASSERT_TRUE(inert);
    EXPECT_EQ(inert->property("modalResult").toInt(), 0);
    // Counts the accepted button alone, so a refused text must not leave a half-made button in the
    // list.
    EXPECT_EQ(dialog.buttons().size(), 1);
}

// A few rows so the pictures show how rows, grid lines, check boxes and images look.
void fillSampleRows(const MainWindow *window)
{
    // The rows go into the model the view already has, and just if it is a QStandardItemModel,
    // since appending items needs that class.
    if (auto *model = qobject_cast<QStandardItemModel *>(window->findChild<QTableView *>(u("lv_downlist"))->model())) {
        const struct { const char *name, *size, *done, *speed, *status, *time; int image; } rows[] = {
            {"[5]debian-12.5.0-amd64-netinst.iso", "628.00MB", "312.40MB", "4.21MB/s", "Live", "00:01:14", 0},
            {"ubuntu-24.04-desktop-amd64.iso", "5.68GB", "1.02GB", "0B/s", "Stop", "--", 2},
            {"大型纪录片 第一集 1080P.mkv", "2.31GB", "2.31GB", "0B/s", "Done", "完成", 3},
        };
        for (const auto &r : rows) {
            QList<QStandardItem *> items;
            for (const char *t : {r.name, r.size, r.done, r.speed, r.status, r.time})
                items << new QStandardItem(u(t));
            items[0]->setIcon(IcoSam(r.image));
            items[4]->setTextAlignment(Qt::AlignCenter);
            model->appendRow(items);
        }
    }
    auto *formats = window->findChild<QTableView *>(u("lv_videolist"));
    // This view gets a new model in place of its own. setModel() does not take ownership, so the
    // view is made the parent and deletes the model along with itself.
    auto *formatModel = new QStandardItemModel(0, 7, formats);
    formatModel->setHorizontalHeaderLabels({u("ID"), u("类型"), u("规格(FPS)"), u("大小"), u("编码格式"), u("音画"), u("操作")});
    const char *formatRows[][7] = {{"137", "mp4", "1920x1080P(30)", "120.52MB", "avc1.640028", "video only", ""},
                                   {"140", "m4a", "audio only", "3.41MB", "mp4a.40.2", "audio only", ""},
                                   {"zh-Hans", "vtt", "subtitle", "中文（简体）", " / ", "00:03:31", "1"}};
    for (const auto &row : formatRows) {
        QList<QStandardItem *> items;
        for (const char *t : row)
            items << new QStandardItem(u(t));
        items[0]->setCheckable(true);
        // Read before the row is appended, so the count is 0 for the first row alone: one box is
        // checked and the others are clear, and the picture shows both states.
        items[0]->setCheckState(formatModel->rowCount() == 0 ? Qt::Checked : Qt::Unchecked);
        formatModel->appendRow(items);
    }
    formats->setModel(formatModel);
    auto *streams = window->findChild<QListWidget *>(u("chklststrelist"));
    for (const char *t : {"0: Video: h264 1920x1080 30fps", "1: Audio: aac 48000Hz stereo (eng)", "2: Subtitle: subrip (chi)"}) {
        // Creating the item with the list as its parent also appends it, so no addItem() call
        // follows.
        auto *item = new QListWidgetItem(u(t), streams);
        item->setCheckState(Qt::Checked);
    }
}

// Saves a picture of every page when ZORVIK_SHOT_DIR names a folder.
TEST_F(MainWindowView, Screenshots)
{
    const QString dir = qEnvironmentVariable("ZORVIK_SHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "set ZORVIK_SHOT_DIR to save pictures of the pages";
    QDir().mkpath(dir);
    fillSampleRows(window);
    auto *tabs = control<QTabWidget>("cxpg_index");
    auto *inner = control<QTabWidget>("cxpgcntrlccfmepg");
    // Suffixes for the inner tabs. The media page, t = 2, gives tab3.png, tab3b.png and tab3c.png;
    // the other pages stop at s = 0 and get no suffix.
    const char *subNames[] = {"", "b", "c"};
    for (int t = 0; t < tabs->count(); ++t) {
        tabs->setCurrentIndex(t);
        for (int s = 0; s < (t == 2 ? inner->count() : 1); ++s) {
            inner->setCurrentIndex(s);
            // The newly selected page has to be laid out before it is grabbed, or the picture
            // could show stale geometry.
            QApplication::processEvents();
            const QString file = dir + QStringLiteral("/tab%1%2.png").arg(t + 1).arg(QLatin1String(subNames[s]));
            EXPECT_TRUE(window->grab().save(file)) << file.toStdString();
        }
    }
    inner->setCurrentIndex(0);
    tabs->setCurrentIndex(0);

    for (QMenu *menu : {window->pmVidelist(), window->pmvideop()}) {
        // These menus are not opened here, so they are given their natural size by hand before
        // being grabbed.
        menu->adjustSize();
        EXPECT_TRUE(menu->grab().save(dir + QLatin1Char('/') + menu->objectName() + QStringLiteral(".png")));
    }

    // Both image lists, the small one also at double size.
    QImage sheet(IcoSamCount * 36, 36 + 20 + 36, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    {
        // The inner block ends the painter before the image is saved, since its destructor
        // finishes the painting.
        QPainter p(&sheet);
        for (int i = 0; i < IcoSamCount; ++i) {
            IcoSam(i).paint(&p, QRect(i * 36 + 2, 2, 32, 32));
            // The offset of 10 centres a 16 pixel image in its cell: (36 - 16) / 2 = 10.
            IcoSam(i).paint(&p, QRect(i * 36 + 10, 38, 16, 16));
        }
        for (int i = 0; i < IcoBitCount; ++i)
            IcoBit(i).paint(&p, QRect(i * 36 + 2, 58, 32, 32));
    }
    EXPECT_TRUE(sheet.save(dir + QStringLiteral("/images.png")));

    auto *toggle = control<ToggleSwitch>("dxtglswtch_onff");
    toggle->setChecked(true);
    EXPECT_TRUE(toggle->grab().save(dir + QStringLiteral("/toggle-on.png")));
    toggle->setChecked(false);

    DialogBuilder dialog(u("Zorvik 状态"), 520, window);
    dialog.addLabel(u("RPC地址: http://127.0.0.1:6800/jsonrpc"));
    dialog.addMemo(u("aria2 version 1.36.0\n端口: 6800\n进程ID: 1234"), 120, true);
    dialog.addPathField(PathField::Mode::Folder, u("请指定存在的文件夹"))->setPaths({QDir::homePath()});
    for (const char *b : {R"({"Caption":"在线升级","ModalResult":4})", R"({"Caption":"DataJson","ModalResult":3})",
                          R"({"Caption":"确认","ModalResult":1})"})
        dialog.addButton(u(b));
    // The dialog is drawn without exec(), so nothing waits for input, but it needs its size worked
    // out here before the grab.
    dialog.adjustSize();
    EXPECT_TRUE(dialog.grab().save(dir + QStringLiteral("/dialog.png")));
}

} // namespace
