/*
 * Drives the batch conversion page: a folder fills the file box, the selected file is probed, its
 * streams become a checkable list, and the checked ones are composed into a plan that an ffmpeg
 * batch carries out. Control passes from listShowTask() or a folder choice through fillFilesTask()
 * to inspectTask(), and from startOrStop() to runEnded(). The enabled state of pnlvcof is the
 * shared busy flag that inspections and dropped media look at, and m_filling mutes the page's own
 * signal handlers while code fills the widgets. Coroutines test a QPointer after each wait, since
 * the page may be gone.
 */
#include "mediatoolspage.h"

#include "common/util/appstate.h"
#include "common/util/desktoputil.h"
#include "common/util/fileutil.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "common/util/textutil.h"
#include "common/process/toolfiles.h"
#include "media/batchconversion.h"
#include "media/compose/conversioncomposer.h"
#include "media/ffmpegstep.h"
#include "media/mediainspection.h"
#include "shell/media/ffmpegupdatecommand.h"
#include "shell/maincontroller.h"
#include "shell/media/mediajoinpanel.h"
#include "shell/mainwindow.h"
#include "shell/media/mediatoolstab.h"
#include "shell/media/mediaunpackpanel.h"
#include "shell/widgets/sidetabwidget.h"
#include "ui_mediatoolstab.h"

#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <thread>

namespace {

// Position of the media tab in the main window; mediajoinpanel.cpp has its own constant for the
// same position, so the two must change together.
constexpr int kMediaTab = 2;

// Applies one log change at the top of the memo, where the newest lines stand. With "b" and "c" in
// the memo and the new line "a", removeTop gives "a", "c"; without it the result is "a", "b", "c".
// An empty memo gets the text without a trailing line break, which would leave a blank line.
void applyEdit(QPlainTextEdit *memo, const media::LogEdit &edit)
{
    QTextDocument *doc = memo->document();
    const bool empty = doc->isEmpty();
    QTextCursor c(doc);
    // Groups the change into one edit, so the document is updated once and not separately for
    // removing and inserting.
    c.beginEditBlock();
    c.movePosition(QTextCursor::Start);
    const QString text = edit.lines.join(u'\n');
    if (edit.removeTop && !empty) {
        // Selects the whole first line without its line break; insertText() then replaces the
        // selection and the following lines stay where they are.
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        c.insertText(text);
    } else {
        c.insertText(empty ? text : text + u'\n');
    }
    c.endEditBlock();
    memo->verticalScrollBar()->setValue(0);
}

// Position i of the result belongs to stream i, because showInspection() adds the list entries in
// stream order. Sorting the list would break that match.
QList<bool> checkedLines(const QListWidget *list)
{
    QList<bool> out;
    for (int i = 0; i < list->count(); ++i)
        out << (list->item(i)->checkState() == Qt::Checked);
    return out;
}

QStringList comboItems(const QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

} // namespace

// Needs the main window's media tab to exist. The tool paths start with the resource copies and
// may be replaced further down by an installed update.
MediaToolsPage::MediaToolsPage(MainController &controller, Runtime &runtime, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_runtime(runtime)
    , m_pageLife(new QObject(this))
{
    ffmpegPath = ResourceSourcePath(QStringLiteral("ffmpeg"));
    ffprobePath = ResourceSourcePath(QStringLiteral("ffprobe"));
    Ui::MediaToolsTab *ui = tab()->ui();

    // "配置": the video tools' settings, which name ffmpeg and the output folder.
    connect(ui->btnConf, &QAbstractButton::clicked, this, [this] {
        if (m_controller.showVideoSettings)
            m_controller.showVideoSettings();
    });

    m_joinPanel = new MediaJoinPanel(controller, runtime, *this, this);

    // Unpacking and cutting: the panel enables its own controls.
    auto *unpack = new MediaUnpackPanel(controller, runtime, this);
    // Passed as functions and not as values, so the panel sees the path that holds at the time of
    // use, also after an update.
    unpack->ffmpegPath = [this] { return ffmpegPath; };
    unpack->ffprobePath = [this] { return ffprobePath; };

    m_log.onEdit = [ui](const media::LogEdit &e) { applyEdit(ui->mmo_flog, e); };
    // "更新FFMPEG": an updated ffmpeg lives in the data folder and is used from there on.
    m_ffmpegUpdate = new FfmpegUpdateCommand(controller, runtime, tab(), this);
    m_ffmpegUpdate->installed = [this](const QString &ffmpeg, const QString &ffprobe) {
        ffmpegPath = ffmpeg;
        ffprobePath = ffprobe;
    };
    // An installed update is used only if both tools are present in the data folder; if one is
    // missing, both paths stay on the resource copies, so ffmpeg and ffprobe are not mixed from
    // two places.
    if (!setting::FfmpegInstalledBuild.value().isEmpty()) {
        const QDir base(runtime.BaseDir);
        if (QFileInfo(base.filePath(QStringLiteral("ffmpeg"))).isFile()
            && QFileInfo(base.filePath(QStringLiteral("ffprobe"))).isFile()) {
            ffmpegPath = base.filePath(QStringLiteral("ffmpeg"));
            ffprobePath = base.filePath(QStringLiteral("ffprobe"));
        }
    }
    connect(ui->btnseldir, &QAbstractButton::clicked, this, &MediaToolsPage::selectFolder);
    // The index also changes while the box is filled by code. Without the m_filling test each such
    // change would ask for an inspection of its own.
    connect(ui->cbb_Files, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_filling)
            inspectSelected();
    });
    connect(ui->chklststrelist, &QListWidget::itemChanged, this, [this] {
        if (!m_filling)
            fillStreamChoiceCombos();
    });
    // Toggling the check emits itemChanged, so the handler above rebuilds the stream boxes without
    // a call from here.
    connect(ui->chklststrelist, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    connect(ui->btn_Vstart, &QAbstractButton::clicked, this, &MediaToolsPage::startOrStop);
    connect(ui->btnffmlog, &QAbstractButton::clicked, this, &MediaToolsPage::showLog);
    connect(ui->btninfofile, &QAbstractButton::clicked, this, [this] {
        const QString path = PickFile(QStringLiteral(".*"), QStringLiteral("所有文件|*.*"));
        if (!path.isEmpty())
            showFileInfo(path);
    });
    connect(ui->lnklbl1, &QLabel::linkActivated, this, [ui](const QString &link) {
        if (link == u"vDir" && !ui->cbb_Files->currentText().isEmpty())
            ShellOpen(QFileInfo(ui->cbb_Files->currentText()).absolutePath());
    });
    // Connected to both the outer tab and the inner pages, since either can bring a page into
    // view. The batch page is filled just the first time; the info page reads its file again on
    // each showing.
    const auto onShown = [this, ui] {
        const int sub = ui->cxpgcntrlccfmepg->currentIndex();
        if (sub == 0 && !m_listed)
            listShow();
        else if (sub == 2)
            infoShow();
    };
    connect(tab(), &TabPage::becameCurrent, this, onShown);
    connect(ui->cxpgcntrlccfmepg, &QTabWidget::currentChanged, this, onShown);
    controller.addMedia = [this](const JsonNode &paths) { addMedia(paths); };
}

MediaToolsPage::~MediaToolsPage()
{
    // The function stored in the controller captures this page, so it has to go before the page
    // does.
    m_controller.addMedia = nullptr;
}

MediaToolsTab *MediaToolsPage::tab() const
{
    return m_controller.window()->mediaToolsTab();
}

void MediaToolsPage::setCaption(const QString &text)
{
    m_controller.window()->setWindowTitle(text);
}

bool MediaToolsPage::batchPageShowing() const
{
    return m_controller.window()->tabs()->currentIndex() == kMediaTab
           && tab()->ui()->cxpgcntrlccfmepg->currentIndex() == 0;
}

// Writes to the end of the memo directly and bypasses m_log, whose edits go to the top. Inspection
// reports use this way, messages of a run the other.
void MediaToolsPage::appendLog(const QString &line)
{
    tab()->ui()->mmo_flog->appendPlainText(line);
}

void MediaToolsPage::listShow()
{
    listShowTask();
}

QCoro::Task<> MediaToolsPage::listShowTask()
{
    // Set before the first wait, so that showing the page again during the inspection does not
    // start a second fill.
    m_listed = true;
    Ui::MediaToolsTab *ui = tab()->ui();
    m_filling = true;
    ui->cbb_vv->setCurrentIndex(0);
    const bool tools = QFileInfo::exists(ffprobePath) && QFileInfo::exists(ffmpegPath);
    ui->btnseldir->setEnabled(tools);
    ui->cbb_Files->setEnabled(tools);
    // Saved choices are positions and may no longer fit the list: 9 with four items becomes 0, and
    // so does a negative value.
    const auto restore = [](QComboBox *box, const QStringList &items, qint64 index) {
        box->clear();
        box->addItems(items);
        box->setCurrentIndex(index >= 0 && index < items.size() ? int(index) : 0);
    };
    restore(ui->cbb_outext, media::OutputTemplates(), setting::MediaTemplateChoice.value());
    restore(ui->cbb_ext, media::OutputFormats(), setting::MediaFormatChoice.value());
    m_filling = false;
    const QPointer<MediaToolsPage> self(this);
    const QString folder = setting::MediaFolder.value();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        co_await fillFilesTask(folder, setting::MediaSelectedFile.value());
    else
        co_await inspectTask();
    if (!self)
        co_return;
    // The saved video choice comes back only after the inspection, because
    // fillStreamChoiceCombos() rebuilds this box and picks an entry itself; set earlier, the
    // choice would be overwritten.
    ui->cbb_vv->setCurrentIndex(int(setting::MediaVideoChoice.value()));
    ui->cbb_crf->setValue(int(setting::MediaQuality.value()));
    ui->chk_oncex->setChecked(setting::MediaSingleMode.value());
    ui->chk_newx->setChecked(setting::MediaConsoleScript.value());
}

// Both strings are taken by value: the coroutine outlives the call, and folder is used again after
// the wait, when a reference to the caller's string could be dangling.
QCoro::Task<> MediaToolsPage::fillFilesTask(QString folder, QString select)
{
    Ui::MediaToolsTab *ui = tab()->ui();
    setting::MediaFolder.set(folder);
    m_filling = true;
    ui->cbb_Files->clear();
    ui->cbb_Files->addItems(media::ListMediaFilesInOrder(folder));
    // findText() gives -1 for a file that is not in this folder, and the first entry is taken
    // then. In an empty box index 0 does not exist, so the selection stays empty.
    const int at = ui->cbb_Files->findText(select);
    ui->cbb_Files->setCurrentIndex(at > 0 ? at : 0);
    m_filling = false;
    const QPointer<MediaToolsPage> self(this);
    // The one inspection for the whole fill; the index changes above were muted by m_filling.
    co_await inspectTask();
    if (!self)
        co_return;
    if (ui->cbb_Files->count() == 0)
        appendLog(folder + QStringLiteral(" 中没有媒体文件, 请指定视频所在的文件夹."));
}

void MediaToolsPage::selectFolder()
{
    const QString folder = PickFolder(setting::MediaFolder.value());
    // The last selected file is passed along, so it stays selected if the chosen folder contains
    // it; otherwise the first file is. A cancelled dialog leaves everything as it was.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        fillFilesTask(folder, setting::MediaSelectedFile.value());
}

// Switches everything that could start an inspection or a run. Freeing also enables the start
// button, even with no streams listed, so the caller has to correct that button afterwards.
void MediaToolsPage::setBusy(bool busy)
{
    Ui::MediaToolsTab *ui = tab()->ui();
    for (QWidget *w : std::initializer_list<QWidget *>{ui->btn_Vstart, ui->btnseldir, ui->cbb_Files, ui->chklststrelist,
                                                       ui->pnlvcof})
        w->setEnabled(!busy);
}

void MediaToolsPage::inspectSelected()
{
    inspectTask();
}

// Probes the file shown in the box and rebuilds log, stream list and stream boxes from the result.
// There is no wait between the busy test and setBusy(true), so on the GUI thread two inspections
// cannot both get past the test.
QCoro::Task<> MediaToolsPage::inspectTask()
{
    Ui::MediaToolsTab *ui = tab()->ui();
    // Busy (an inspection or a run): the controls that start one are disabled.
    if (!ui->pnlvcof->isEnabled())
        co_return;
    if (!QFileInfo::exists(ffprobePath)) {
        ShowNotice(QStringLiteral("FFprobe.exe 文件不存在, 请修改配置!"), 2);
        co_return;
    }
    setBusy(true);
    m_filling = true;
    ui->chklststrelist->clear();
    m_filling = false;
    ui->mmo_flog->clear();
    m_log.clear();
    // Emptied before the probe, so that a missing file does not leave the streams of the former
    // one behind for the next run.
    m_controller.VStreams() = JsonNode::object();
    const QString path = ui->cbb_Files->currentText();
    setting::MediaSelectedFile.set(path);
    const QFileInfo fi(path);
    // An empty or missing path does not return early: the lines after this chain must still run to
    // empty the stream boxes and free the controls.
    if (path.isEmpty()) {
        // No file chosen yet: nothing to report until the user picks a folder or a file.
    } else if (!fi.isFile()) {
        appendLog(path + QStringLiteral(" 文件不存在, 请修改检查文件!"));
    } else {
        appendLog(path + QStringLiteral(" 文件大小: ") + FormatSize(quint64(fi.size()), 2) + QStringLiteral(" 共有文件: ")
                  + QString::number(ui->cbb_Files->count()));
        if (batchPageShowing())
            setCaption(QStringLiteral("Zorvik 解析中:") + path + QStringLiteral("..."));
        const QPointer<MediaToolsPage> self(this);
        // m_pageLife is a child of the page and is passed as the owner, which ties the probe to
        // the page's lifetime.
        const media::Inspection r = co_await media::InspectFile(ffprobePath, path, m_duration, m_pageLife);
        if (!self)
            co_return;
        showInspection(path, r);
    }
    fillStreamChoiceCombos();
    setBusy(false);
    // Must follow setBusy(false), which has just enabled the button; without a listed stream there
    // is nothing to convert.
    ui->btn_Vstart->setEnabled(ui->chklststrelist->count() > 0);
}

void MediaToolsPage::showInspection(const QString &path, const media::Inspection &r)
{
    Ui::MediaToolsTab *ui = tab()->ui();
    m_duration = r.durationSeconds;
    // A position in the list from media::OutputFormats() that listShowTask() puts into this box,
    // so the number depends on the order of that list.
    if (r.isMp3)
        ui->cbb_ext->setCurrentIndex(3);
    m_controller.VStreams() = r.streams;
    // Checking an entry that is already in the list emits itemChanged. Unmuted, the stream boxes
    // would be rebuilt once per entry from a half filled list; inspectTask() does it once
    // afterwards.
    m_filling = true;
    for (int i = 0; i < r.streams.size(); ++i) {
        auto *item = new QListWidgetItem(r.streams.at(i).text("ShowTitle"), ui->chklststrelist);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // value(i) yields false past the end, so a stream without a flag in the result starts
        // unchecked.
        item->setCheckState(r.checked.value(i) ? Qt::Checked : Qt::Unchecked);
    }
    m_filling = false;
    appendLog(QString());
    // With no stream found, the raw probe output is shown, as it may tell the reason.
    if (r.streams.isEmpty())
        appendLog(r.raw.trimmed());
    for (int i = 0; i < r.streams.size(); ++i) {
        appendLog(QString::number(i) + QStringLiteral(": ") + r.streams.at(i).toText());
        appendLog(QString());
    }
    ui->mmo_flog->verticalScrollBar()->setValue(0);
    if (batchPageShowing())
        setCaption(QStringLiteral("Zorvik 解析成功:") + path + QStringLiteral(", 资源:")
                   + QString::number(ui->chklststrelist->count()));
}

// Rebuilds the three boxes from the checked streams. Each rebuild drops what the user picked
// there: a box with three items goes back to index 1, and a box with a single item shows index 0
// and is disabled, as there is nothing to choose.
void MediaToolsPage::fillStreamChoiceCombos()
{
    Ui::MediaToolsTab *ui = tab()->ui();
    const JsonNode &streams = m_controller.VStreams();
    const QList<bool> checked = checkedLines(ui->chklststrelist);
    const std::pair<QComboBox *, const char *> combos[] = {
        {ui->cbb_vv, "video"}, {ui->cbb_aa, "audio"}, {ui->cbb_ss, "subtitle"}};
    for (const auto &[box, type] : combos) {
        const QStringList items = media::StreamChoiceItems(streams, checked, QLatin1String(type));
        box->clear();
        box->addItems(items);
        box->setCurrentIndex(items.size() > 1 ? 1 : 0);
        box->setEnabled(items.size() > 1);
    }
}

// Takes files or folders from outside and hands them to the sub page showing at that moment. After
// a wait this is the page in view when the retry gets through, not the one at the first call.
void MediaToolsPage::addMedia(const JsonNode &paths)
{
    Ui::MediaToolsTab *ui = tab()->ui();
    if (!ui->pnlvcof->isEnabled()) {
        // Busy: try again when the run or inspection is over.
        const JsonNode copy = paths;
        // The timer keeps a copy because the caller's node may be gone in half a second. With the
        // page as context the retry is dropped if the page is destroyed, and it repeats until the
        // page is free or the application closes.
        QTimer::singleShot(500, this, [this, copy] {
            if (!AppClosing())
                addMedia(copy);
        });
        return;
    }
    QStringList list;
    for (int i = 0; i < paths.size(); ++i)
        list << paths.at(i).toString();
    if (list.isEmpty())
        return;
    const int sub = ui->cxpgcntrlccfmepg->currentIndex();
    if (sub == 0) {
        // The first folder among the paths wins; without one, the folder of the last path is used.
        // For "/a/x.mp4" and "/b/y.mp4" that is "/b", and no file is preselected since there are
        // two paths; "/a/x.mp4" alone opens "/a" with that file selected.
        QString folder;
        for (const QString &p : list)
            if (QFileInfo(p).isDir()) {
                folder = p;
                break;
            }
        if (folder.isEmpty())
            folder = QFileInfo(list.last()).absolutePath();
        const QString select = list.size() == 1 ? list.first() : QString();
        if (QFileInfo(folder).isDir())
            fillFilesTask(folder, select);
    } else if (sub == 1) {
        m_joinPanel->addFiles(list);
    } else if (sub == 2) {
        // The info page reports on one file at a time, so the first real file is taken and the
        // rest is ignored.
        for (const QString &p : list)
            if (QFileInfo(p).isFile()) {
                showFileInfo(p);
                break;
            }
    }
}

// One button for both directions, with m_state deciding: Idle starts a run, Running asks for the
// stop, Stopping ignores the click. Back to Idle it goes in runEnded(), not here.
void MediaToolsPage::startOrStop()
{
    Ui::MediaToolsTab *ui = tab()->ui();
    if (m_state == JobState::Stopping)
        return;  // asked once already; the run ends by itself
    if (m_state == JobState::Running) {
        m_state = JobState::Stopping;
        ui->btn_Vstart->setEnabled(false);
        if (m_stop)
            m_stop->request();
        return;
    }
    ui->mmo_flog->clear();
    // Cleared together with the memo: the log's edits can replace the memo's top line, so the two
    // have to agree on what is there.
    m_log.clear();
    // Saved before the checks below, so the choices are remembered even when the run is refused.
    setting::MediaVideoChoice.set(ui->cbb_vv->currentIndex());
    setting::MediaTemplateChoice.set(ui->cbb_outext->currentIndex());
    setting::MediaQuality.set(ui->cbb_crf->value());
    setting::MediaSingleMode.set(ui->chk_oncex->isChecked());
    setting::MediaConsoleScript.set(ui->chk_newx->isChecked());
    setting::MediaFormatChoice.set(ui->cbb_ext->currentIndex());
    if (!QFileInfo::exists(ffmpegPath)) {
        m_log.insertTop(QStringLiteral("FFmpeg.exe 文件不存在, 请修改配置!"));
        return;
    }
    const QList<bool> checked = checkedLines(ui->chklststrelist);
    // No listed streams at all means nothing was inspected, and the click is ignored silently;
    // streams without a check get a message.
    if (checked.isEmpty())
        return;
    if (!checked.contains(true)) {
        m_log.insertTop(QStringLiteral("必须选择一项资源做转码处理."));
        return;
    }
    media::ConversionChoices c;
    // Streams and checks are matched by position, so both must come from the same inspection.
    // Disabled controls prevent a change during the run.
    c.streams = m_controller.VStreams();
    c.checked = checked;
    c.videoItems = comboItems(ui->cbb_vv);
    c.videoIndex = ui->cbb_vv->currentIndex();
    c.audioItems = comboItems(ui->cbb_aa);
    c.audioIndex = ui->cbb_aa->currentIndex();
    c.subtitleItems = comboItems(ui->cbb_ss);
    c.subtitleIndex = ui->cbb_ss->currentIndex();
    c.templateText = ui->cbb_outext->currentText();
    c.formatText = ui->cbb_ext->currentText();
    c.crfSpin = ui->cbb_crf->value();
    c.coreCount = int(std::thread::hardware_concurrency());

    m_state = JobState::Running;
    ui->btn_Vstart->setText(QStringLiteral("中止转换"));
    // Unlike setBusy(), this leaves the start button enabled, as it now stops the run. Disabling
    // pnlvcof also makes addMedia() wait and inspectTask() return at once.
    for (QWidget *w : std::initializer_list<QWidget *>{ui->btnseldir, ui->cbb_Files, ui->chklststrelist, ui->pnlvcof})
        w->setEnabled(false);

    media::BatchRequest req;
    req.ffmpeg = ffmpegPath;
    req.ffprobe = ffprobePath;
    req.sources = comboItems(ui->cbb_Files);
    req.selected = ui->cbb_Files->currentText();
    req.singleMode = ui->chk_oncex->isChecked();
    req.consoleScript = ui->chk_newx->isChecked();
    req.plan = media::ComposeConversionPlan(c);
    // This length belongs to the file inspected last, the one selected in the box, and not to the
    // other sources of the batch.
    req.inspectedSeconds = double(m_duration);
    req.scriptFolder = m_runtime.BaseDir;
    for (const QString &n : req.plan.notices)
        m_log.insertTop(n);
    // The token and the batch live until the run ends; the token owns the running
    // ffmpeg, so the page going away ends it.
    m_stop = new media::StopToken(this);
    m_batch = std::make_unique<media::BatchConversion>(m_log, m_controller.Zfiles());
    m_batch->stop = m_stop;
    m_batch->pageShowing = [this] { return batchPageShowing(); };
    m_batch->setCaption = [this](const QString &t) { setCaption(t); };
    // Completion comes back through the event loop with the page as context, so runEnded() is not
    // called on a destroyed page.
    QCoro::connect(m_batch->run(req), this, [this](const media::BatchOutcome &) { runEnded(); });
}

void MediaToolsPage::runEnded()
{
    if (m_stop)
        m_stop->deleteLater();
    // The token itself goes later in the event loop; clearing the pointer here keeps startOrStop()
    // from reaching the old one.
    m_stop = nullptr;
    m_batch.reset();
    // While the application closes, the widgets are left alone; job and token are already released
    // above.
    if (AppClosing())
        return;
    Ui::MediaToolsTab *ui = tab()->ui();
    for (QWidget *w : std::initializer_list<QWidget *>{ui->btnseldir, ui->cbb_Files, ui->chklststrelist, ui->pnlvcof})
        w->setEnabled(true);
    m_state = JobState::Idle;
    ui->btn_Vstart->setText(QStringLiteral("开始转换"));
    ui->btn_Vstart->setEnabled(ui->chklststrelist->count() > 0);
}

void MediaToolsPage::showLog()
{
    m_controller.InfoDialog(QStringLiteral("ffmpeg日志"), tab()->ui()->mmo_flog->toPlainText());
}

// Brings back the report that showFileInfoTask() wrote last, also one from an earlier session;
// without the file the memo stays as it is.
void MediaToolsPage::infoShow()
{
    const QString path = m_runtime.LogDir + QStringLiteral("/ffmpegfileinfo.log");
    if (QFileInfo::exists(path))
        tab()->ui()->mmo_finfo->setPlainText(ReadTextFile(path, false));
}

void MediaToolsPage::showFileInfo(const QString &path)
{
    showFileInfoTask(path);
}

// Runs ffmpeg and then ffprobe on the file and shows their output line by line under the command
// that produced it. The path is taken by value because it is needed again after the first wait.
QCoro::Task<> MediaToolsPage::showFileInfoTask(QString path)
{
    Ui::MediaToolsTab *ui = tab()->ui();
    ui->btninfofile->setEnabled(false);
    ui->mmo_finfo->clear();
    if (!QFileInfo::exists(ffprobePath)) {
        ui->mmo_finfo->appendPlainText(QStringLiteral("FFprobe.exe 文件不存在, 请修改配置!"));
        ui->btninfofile->setEnabled(true);
        co_return;
    }
    const QPointer<MediaToolsPage> self(this);
    media::FfmpegStep step;
    step.owner = m_pageLife;
    step.timeLimitMs = media::InspectTimeLimitMs;
    // Each line goes straight to the memo through onLine, so the step need not collect the output
    // a second time.
    step.collectOutput = false;
    step.onLine = [ui](const QString &l) { ui->mmo_finfo->appendPlainText(l); };
    ui->mmo_finfo->appendPlainText(ffmpegPath + QStringLiteral(" -i \"") + path + u'"');
    const QStringList args{QStringLiteral("-i"), path};
    // The result is not looked at: ffmpeg given an input but no output prints the stream details
    // and then ends with an error, which is expected here.
    co_await step.run(ffmpegPath, args);
    if (!self)
        co_return;
    ui->mmo_finfo->appendPlainText(QStringLiteral(" "));
    ui->mmo_finfo->appendPlainText(ffprobePath + u' ' + media::ProbeArgumentText(path));
    // The same step serves the second tool, with the same owner, time limit and line handler; this
    // works because the first run has been awaited.
    co_await step.run(ffprobePath, media::ProbeArguments(path));
    if (!self)
        co_return;
    ui->mmo_finfo->verticalScrollBar()->setValue(0);
    // Written after both runs have ended, so infoShow() finds the output of the two tools
    // together.
    WriteTextFile(m_runtime.LogDir + QStringLiteral("/ffmpegfileinfo.log"), ui->mmo_finfo->toPlainText(), false);
    ui->btninfofile->setEnabled(true);
}
