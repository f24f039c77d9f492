// How promptly the window's event loop answers while a job runs. A 5 ms timer on the UI
// thread records how late each of its ticks comes, first with nothing running (idle), then
// while the job runs from its own button (busy): a batch conversion of a 1080p clip by
// ffmpeg, and a video analysed and downloaded by yt-dlp from a throttled server on 127.0.0.1. Prints one line per job:
//   ui_latency job=<kind> idle_p95_ms=… busy_p95_ms=… busy_max_ms=… job_s=…
#include "common/util/appstate.h"
#include "common/json/jsontree.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "shell/video/formatlistmodel.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/media/mediatoolspage.h"
#include "shell/media/mediatoolstab.h"
#include "shell/video/videopage.h"
#include "shell/video/videotab.h"
#include "ui_mediatoolstab.h"
#include "ui_videotab.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Serves both as the timer's interval and as the amount taken off each measured gap, so the two
// cannot drift apart.
constexpr int kTickMs = 5;

// Lateness of each tick of a 5 ms timer while `running` holds (or for `idleMs`).
class TickRecorder
{
public:
    // The timer's handler captures this, so a recorder has to stay where it was built for as long
    // as the timer can fire.
    TickRecorder()
    {
        // A coarse timer, Qt's default, may deviate from its interval, and that deviation would be
        // counted as lateness.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // The first tick after start() has no predecessor and only sets the clock going. Each
            // later tick stores the whole milliseconds since the one before, less 5: a gap of 12.7
            // ms gives 7, one of 4 ms gives 0. A loop blocked for 200 ms yields one entry of 195,
            // not one for each tick missed.
            if (m_clock.isValid())
                m_late.push_back(std::max<qint64>(0, m_clock.nsecsElapsed() / 1000000 - kTickMs));
            m_clock.restart();
        });
    }
    void start()
    {
        m_late.clear();
        // Without this, the first tick of a second run would count the pause since the previous
        // stop() as lateness.
        m_clock.invalidate();
        m_timer.start();
    }
    std::vector<qint64> stop()
    {
        m_timer.stop();
        return m_late;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::vector<qint64> m_late;
};

// Takes its own copy because it sorts, which leaves the caller's ticks in time order. With 30
// values and p = 0.95 the index is 28 (28.5 cut down), the second largest.
qint64 percentile(std::vector<qint64> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Keeps p = 1.0 on the last element instead of one past it.
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The benchmark's own outer loop: it is the "user" here, waiting for the job it started.
bool serveUntil(const std::function<bool()> &done, int ms)
{
    // The condition is tested before the clock, so a job that finishes during the last pass still
    // counts as done. The limit is only looked at between passes: a handler that blocks the thread
    // can overrun it.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        // Returns as soon as no event is pending, so the loop polls without sleeping and adds next
        // to no delay to the ticks.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The condition never holds, so this runs its full 2000 ms, about 400 ticks. Call it with the
// window up and the job not yet started, so that the baseline includes the window's own background
// work.
std::vector<qint64> measureIdle()
{
    TickRecorder ticks;
    ticks.start();
    serveUntil([] { return false; }, 2000);
    return ticks.stop();
}

// An empty busy list prints 0, since there is no largest element to read. Flushing puts a job's
// line out before the next job begins.
void report(const char *kind, const std::vector<qint64> &idle, const std::vector<qint64> &busy, double seconds)
{
    std::printf("ui_latency job=%s idle_p95_ms=%lld busy_p95_ms=%lld busy_max_ms=%lld job_s=%.1f\n", kind,
                static_cast<long long>(percentile(idle, 0.95)), static_cast<long long>(percentile(busy, 0.95)),
                static_cast<long long>(busy.empty() ? 0 : *std::max_element(busy.begin(), busy.end())), seconds);
    std::fflush(stdout);
}

// Member order matters: each one is built after those it refers to and destroyed before them, so
// the controller goes first and the prompts last.
struct Window
{
    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>();
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>();
    std::unique_ptr<MainController> controller =
        std::make_unique<MainController>(window.get(), *runtime, QStringList{QStringLiteral("zorvik")});
    Window() { window->show(); }
};

// Makes a 20 s clip, lets the page inspect it, then times the conversion from the click until the
// start button shows its idle caption again.
void batchConversion(const QString &dir, const QString &ffmpeg, const QString &ffprobe)
{
    QDir().mkpath(dir);
    const QString clip = dir + QStringLiteral("/clip.mp4");
    // Blocks until ffmpeg ends, which is harmless before the window exists. A program that cannot
    // start or crashes gives a negative code, so this test covers that too.
    if (QProcess::execute(ffmpeg, {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30",
                                   "-f", "lavfi", "-i", "sine=f=440", "-t", "20", "-c:v", "libx264", "-preset",
                                   "ultrafast", "-c:a", "aac", "-shortest", clip})
        != 0) {
        std::fprintf(stderr, "ui_latency: could not make the clip\n");
        return;
    }
    Window w;
    // Declared after w, so the page is gone before the controller and runtime it was given.
    MediaToolsPage page(*w.controller, *w.runtime);
    page.ffmpegPath = ffmpeg;
    page.ffprobePath = ffprobe;
    page.listShow();
    JsonNode paths = JsonNode::object();
    paths.set("0", JsonNode(clip));
    page.addMedia(paths);
    Ui::MediaToolsTab *ui = w.window->mediaToolsTab()->ui();
    // The start button becoming enabled is the sign that the clip has been inspected.
    if (!serveUntil([&] { return ui->btn_Vstart->isEnabled(); }, 20000)) {
        std::fprintf(stderr, "ui_latency: the clip was not inspected\n");
        return;
    }
    // A real encode (H.264 with AAC), not a copy of the streams.
    const int encode = ui->cbb_outext->findText(QStringLiteral("X264_aac_srt"));
    if (encode >= 0)
        ui->cbb_outext->setCurrentIndex(encode);

    const std::vector<qint64> idle = measureIdle();
    // The caption is the only sign of a running job used here: it differs while the batch runs and
    // returns at its end.
    const QString idleCaption = ui->btn_Vstart->text();
    TickRecorder ticks;
    ticks.start();
    QElapsedTimer clock;
    clock.start();
    ui->btn_Vstart->click();
    // Needed before the next wait: just after the click the caption may still be the idle one, and
    // waiting for that alone would end at once.
    serveUntil([&] { return ui->btn_Vstart->text() != idleCaption; }, 10000);
    serveUntil([&] { return ui->btn_Vstart->text() == idleCaption; }, 600000);
    report("batch_conversion", idle, ticks.stop(), double(clock.elapsed()) / 1000.0);
    // Goes to standard error, which keeps standard output to the result lines.
    if (!w.prompts.shown.isEmpty())
        std::fprintf(stderr, "ui_latency: the batch asked: %s\n", qUtf8Printable(w.prompts.texts().join(u'|')));
}

// Port 0 lets the system choose a free one. The probe closes on return, which releases the number
// for the server started next.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void videoDownload(const QString &dir, const QString &ffmpeg, const QString &ytdlp)
{
    QDir().mkpath(dir);
    const QString clip = dir + QStringLiteral("/source.mp4");
    // 10 s at a target of 4 Mbit/s is about 5 MB, so some 5 s of download at the server's rate.
    if (QProcess::execute(ffmpeg, {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30",
                                   "-t", "10", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "4M", clip})
        != 0) {
        std::fprintf(stderr, "ui_latency: could not make the video\n");
        return;
    }
    QFile html(dir + QStringLiteral("/page.html"));
    if (html.open(QIODevice::WriteOnly))
        html.write("<html><head><title>Clip</title></head><body><video controls>"
                   "<source src=\"source.mp4\" type=\"video/mp4\" res=\"720\" label=\"720p\">"
                   "</video></body></html>");
    html.close();
    // The tests' throttled server: about 1 MB/s, so the download takes a few seconds.
    const quint16 port = freePort();
    // Declared before the window, so it outlives the page that downloads from it. On an early
    // return its destructor kills the process.
    QProcess server;
    server.start(QStringLiteral("python3"), {QStringLiteral(ZORVIK_SOURCE_DIR "/tests/support/throttled_http.py"), dir,
                                             QString::number(port), QStringLiteral("1000000"), QStringLiteral("300")});
    // The script's first output is taken as the sign that it is ready to serve.
    if (!server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "ui_latency: no server\n");
        return;
    }

    Window w;
    VideoPage page(*w.controller, *w.runtime);
    page.video().ytdlp = ytdlp;
    page.video().FFmpeg = ffmpeg;
    page.video().outdir = dir + QStringLiteral("/out");
    QDir().mkpath(page.video().outdir);
    Ui::VideoTab *ui = w.window->videoTab()->ui();

    const std::vector<qint64> idle = measureIdle();
    TickRecorder ticks;
    ticks.start();
    QElapsedTimer clock;
    clock.start();
    ui->edt_vurl->setEditText(QStringLiteral("http://127.0.0.1:%1/page.html").arg(port));
    ui->btn_vpost->click();
    // Rows alone are not enough, as they may appear while the analysis is still running; both
    // buttons must be enabled as well.
    if (!serveUntil([&] { return !page.model().rows().isEmpty() && ui->btndown->isEnabled()
                                 && ui->btn_vpost->isEnabled(); },
                    60000)) {
        std::fprintf(stderr, "ui_latency: the page was not analysed: %s\n",
                     qUtf8Printable(ui->redtvideolog->toPlainText().left(2000)));
    } else {
        // Queued before the click, so that the answer is ready if the download asks a yes/no
        // question.
        w.prompts.queueYesNo(false);
        const QString idleCaption = ui->btndown->text();
        ui->btndown->click();
        serveUntil([&] { return ui->btndown->text() != idleCaption; }, 10000);
        serveUntil([&] { return ui->btndown->text() == idleCaption; }, 600000);
    }
    // The clock started before the analysis, so job_s covers both steps.
    report("video_download", idle, ticks.stop(), double(clock.elapsed()) / 1000.0);
    server.kill();
    server.waitForFinished(5000);
}

} // namespace

int main(int argc, char **argv)
{
    // Read when QApplication is built, so it has to be set before that. A platform chosen by the
    // caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private home, so the benchmark never reads or writes the user's settings.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    // Where these are set they take precedence over HOME, so changing HOME alone could still lead
    // to the user's own folders.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, (home.path() + u'/' + QLatin1String(name)).toUtf8());
    QApplication app(argc, argv);
    SetAppClosing(false);

    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    const QString ytdlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    // Only missing tools give exit code 1. A job that gives up prints its reason, and the next one
    // still runs.
    if (ffmpeg.isEmpty() || ffprobe.isEmpty() || ytdlp.isEmpty()) {
        std::fprintf(stderr, "ui_latency: ffmpeg, ffprobe and yt-dlp are needed\n");
        return 1;
    }
    QTemporaryDir work;
    batchConversion(work.path() + QStringLiteral("/batch"), ffmpeg, ffprobe);
    videoDownload(work.path() + QStringLiteral("/video"), ffmpeg, ytdlp);
    return 0;
}
