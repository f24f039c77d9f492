/*
 * Runs one ffmpeg update from a button click to the closing notice, as a single coroutine. It
 * checks the settings first, asks the server for the latest build, compares that with the build
 * recorded at the last successful update, and asks the user before installing. The object may be
 * destroyed while the coroutine is suspended, so a guard and a QPointer stand between the awaits
 * and its members.
 */
#include "ffmpegupdatecommand.h"

#include "common/util/atomicsave.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "platform/systemproxy.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/media/mediatoolstab.h"
#include "ui_mediatoolstab.h"
#include "video/ffmpegupdater.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kWhereToSetUp = QStringLiteral("\r\n请在本页的 \"配置\" 中填写 ffmpeg 更新设置.");

} // namespace

FfmpegUpdateCommand::FfmpegUpdateCommand(MainController &controller, Runtime &runtime, MediaToolsTab *tab,
                                         QObject *parent)
    : QObject(parent), m_controller(controller), m_runtime(runtime), m_tab(tab)
{
    QPushButton *button = tab->ui()->btnfpupdate;
    button->setEnabled(true);
    button->setToolTip(QString());
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connect(button, &QPushButton::clicked, this, [this] { (void)run(); });
}

void FfmpegUpdateCommand::setBusy(bool busy)
{
    Ui::MediaToolsTab *ui = m_tab->ui();
    for (QWidget *w : std::initializer_list<QWidget *>{ui->btnfpupdate, ui->btn_Vstart, ui->btnseldir, ui->cbb_Files,
                                                       ui->chklststrelist, ui->pnlvcof})
        w->setEnabled(!busy);
}

// Blank lines are left out of the box, and the view is scrolled so that the newest line shows.
void FfmpegUpdateCommand::appendLog(const QString &line)
{
    const QString text = line.trimmed();
    if (text.isEmpty())
        return;
    QPlainTextEdit *box = m_tab->ui()->mmo_flog;
    box->appendPlainText(text);
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
}

void FfmpegUpdateCommand::setCaption(const QString &text)
{
    m_controller.window()->setWindowTitle(text);
}

QCoro::Task<> FfmpegUpdateCommand::run()
{
    if (m_running)
        co_return;
    // Set before the first suspension, so a second click finds it already true.
    m_running = true;
    setBusy(true);
    // Undoes the busy state on every way out, early returns and exceptions included. The QPointer
    // skips this if the object died while the coroutine was suspended.
    struct Restore
    {
        QPointer<FfmpegUpdateCommand> self;
        ~Restore()
        {
            if (self) {
                self->m_running = false;
                self->setBusy(false);
            }
        }
    } restore{this};

    // Filled anew on each run, so a changed server setting, proxy or sevenZip counts from the next
    // click. Files are installed into BaseDir, where ffmpeg and ffprobe are looked up below.
    FfmpegUpdater updater;
    updater.owner = this;
    updater.source = FfmpegUpdateSource::fromSettings();
    updater.installDir = m_runtime.BaseDir;
    updater.workDir = m_runtime.BaseDir;
    updater.sevenZip = sevenZip;
    updater.proxy = ReadSystemProxy();
    if (updater.source.host.trimmed().isEmpty()) {
        ShowNotice(QStringLiteral("未设置 ffmpeg 更新服务器 (设置项 ") + setting::FfmpegBuildsHost.name()
                       + QStringLiteral("), 该服务器需提供本平台的 ffmpeg 构建.") + kWhereToSetUp,
                   1);
        co_return;
    }
    // Without a key of its own the program cannot tell a real build from a planted one.
    if (const Result<SignatureKey> key = updater.signatureKey(); !key) {
        ShowNotice(key.error() + kWhereToSetUp, 1);
        co_return;
    }
    const QString ffmpeg = QDir(m_runtime.BaseDir).filePath(QStringLiteral("ffmpeg"));
    const QString stored = setting::FfmpegInstalledBuild.value().trimmed();
    const QPointer<FfmpegUpdateCommand> alive(this);
    const Result<QString> fetched = co_await updater.latestBuild();
    if (!alive)
        co_return;
    const QString error = fetched.error();
    // A failed query becomes an empty text here and ends in the branch for an empty version, which
    // adds the error's message.
    const QString latest = fetched.valueOr(QString()).trimmed();
    // The test for empty matters: before the first update stored is empty too, and a failed query
    // would otherwise pass as "already up to date".
    if (!latest.isEmpty() && stored == latest) {
        ShowNotice(QStringLiteral("本地版本号:") + stored + kCrLf + QStringLiteral("最新版本号:") + latest + kCrLf
                       + QStringLiteral("已经最新版本, 无需要升级!!!"),
                   1);
        co_return;
    }
    if (latest.isEmpty()) {
        ShowNotice(QStringLiteral("版本信息数据异常:") + stored + u'/' + latest + QStringLiteral(" 请稍后重试!")
                       + (error.isEmpty() ? QString() : kCrLf + error),
                   1);
        co_return;
    }
    // Before the first update the local program's own version stands for the stored text.
    QString local = stored;
    // This text only serves the question. The comparison above uses the stored build alone, so
    // with nothing stored the update is offered whatever version the local program reports.
    if (local.isEmpty())
        local = co_await LocalFfmpegVersion(ffmpeg, this);
    if (!AskYesNo(QStringLiteral("本地版本号:") + local + kCrLf + QStringLiteral("最新版本号:") + latest + kCrLf
                      + QStringLiteral("文件大小30MB, 需要网络代理!") + kCrLf + kCrLf
                      + QStringLiteral("请确认是否更新到") + latest + QStringLiteral("版本?"),
                  QStringLiteral("更新ffmpeg")))
        co_return;

    // Cleared only after consent, so declining leaves the earlier log in view.
    m_tab->ui()->mmo_flog->clear();
    setCaption(QStringLiteral("ffmpeg 正在更新下载中..."));
    // Shared with the callback, so the list does not depend on this object. It keeps the lines as
    // they came, including blank ones that the box drops.
    auto lines = std::make_shared<QStringList>();
    updater.onLine = [alive, lines](const QString &line) {
        *lines << line;
        if (alive)
            alive->appendLog(line);
    };
    // Completes only while this object lives: the program runs are its children.
    const Result<> done = co_await updater.install();
    if (!alive)
        co_return;
    (void)saveFileAtomically(QDir(m_runtime.LogDir).filePath(QStringLiteral("upffmpeg.log")),
                             lines->join(kCrLf).toUtf8());
    if (!done) {
        appendLog(done.error());
        ShowNotice(QStringLiteral("升级失败:") + done.error(), 2);
        co_return;
    }
    // Recorded only after success: a failed or declined update is offered again at the next click.
    setting::FfmpegInstalledBuild.set(latest);
    // Calling an empty std::function throws, and the hook is optional.
    if (installed)
        installed(ffmpeg, QDir(m_runtime.BaseDir).filePath(QStringLiteral("ffprobe")));
    // The notice shows what the installed program itself reports, not the build name just stored.
    const QString version = co_await LocalFfmpegVersion(ffmpeg, this);
    ShowNotice(QStringLiteral("ffmpeg 升级成功, 本地版本号为: ") + version, 0);
}
