// The batch conversion's own cost: 20 short clips, each converted once by ffmpeg alone
// (spawn and wait on the composed argument list) and once through the whole batch run
// (the awaited runs, progress lines, an offscreen log box fed by its edits, the
// result records), interleaved so that both see the same machine. Prints the totals,
// the overhead in percent and the median per-file difference.
#include "common/util/prompts.h"
#include "media/batchconversion.h"
#include "media/compose/conversioncomposer.h"
#include "media/mediainspection.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace media;

namespace {

constexpr int kFiles = 20;

bool runFfmpeg(const QString &ffmpeg, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(ffmpeg, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The clip's edits to the log box, as the tab applies them: new lines at the top, the
// progress line replaced in place.
void applyEdit(QPlainTextEdit &memo, const LogEdit &edit)
{
    QTextCursor c(memo.document());
    c.beginEditBlock();
    c.movePosition(QTextCursor::Start);
    const QString text = edit.lines.join(u'\n');
    if (edit.removeTop && !memo.document()->isEmpty()) {
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        c.insertText(text);
    } else {
        c.insertText(memo.document()->isEmpty() ? text : text + u'\n');
    }
    c.endEditBlock();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The value of a task, the event loop served until it is there.
template <typename T>
T finished(QCoro::Task<T> task)
{
    std::optional<T> value;
    QEventLoop loop;
    auto chained = task.then([&](T v) {
        value = std::move(v);
        loop.quit();
    });
    if (!value)
        loop.exec();
    return *value;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};

    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    if (ffmpeg.isEmpty() || ffprobe.isEmpty()) {
        std::fprintf(stderr, "ffmpeg and ffprobe are needed\n");
        return 1;
    }

    // Each clip in a folder of its own, so that each run starts with an empty Qvideo.
    QStringList clips;
    for (int i = 0; i < kFiles; ++i) {
        const QString dir = home.path() + QStringLiteral("/clips/%1").arg(i);
        QDir().mkpath(dir);
        const QString clip = dir + QStringLiteral("/clip.mp4");
        if (!runFfmpeg(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f",
                                "lavfi", "-i", "sine=f=440:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                                "aac", "-ac", "2", clip})) {
            std::fprintf(stderr, "could not make %s\n", qPrintable(clip));
            return 1;
        }
        clips << clip;
    }

    const Inspection inspected = finished(InspectFile(ffprobe, clips.first(), 0));
    ConversionChoices choices;
    choices.streams = inspected.streams;
    choices.checked = inspected.checked;
    choices.videoItems = StreamChoiceItems(inspected.streams, inspected.checked, QStringLiteral("video"));
    choices.audioItems = StreamChoiceItems(inspected.streams, inspected.checked, QStringLiteral("audio"));
    choices.subtitleItems = StreamChoiceItems(inspected.streams, inspected.checked, QStringLiteral("subtitle"));
    choices.videoIndex = choices.videoItems.size() > 1 ? 1 : 0;
    choices.audioIndex = choices.audioItems.size() > 1 ? 1 : 0;
    choices.subtitleIndex = 0;
    choices.templateText = QStringLiteral("X264_aac_srt");
    choices.formatText = QStringLiteral("mkv");
    choices.coreCount = 2;
    const ConversionPlan plan = ComposeConversionPlan(choices);
    const FileCommand command = ComposeFileCommand(plan);

    QPlainTextEdit memo;
    memo.resize(800, 300);
    ConversionLog log;
    log.onEdit = [&memo](const LogEdit &e) { applyEdit(memo, e); };
    JsonNode results = JsonNode::object();
    BatchConversion batch(log, results);
    batch.pageShowing = [] { return true; };
    batch.setCaption = [](const QString &) {};

    const QString bareFolder = home.path() + QStringLiteral("/bare");
    QDir().mkpath(bareFolder);
    double bareTotal = 0, oursTotal = 0;
    std::vector<double> differences;
    for (int i = 0; i < kFiles; ++i) {
        double bareMs = 0, oursMs = 0;
        // Alternate which goes first, so that neither always meets a warm cache.
        for (int turn = 0; turn < 2; ++turn) {
            QElapsedTimer clock;
            clock.start();
            if ((turn == 0) == (i % 2 == 0)) {
                const QString out = bareFolder + QStringLiteral("/clip%1.").arg(i) + command.extension;
                if (!runFfmpeg(ffmpeg, ConversionArguments(command.line, clips[i], out)))
                    std::fprintf(stderr, "bare conversion %d failed\n", i);
                bareMs = clock.nsecsElapsed() / 1e6;
            } else {
                BatchRequest request;
                request.ffmpeg = ffmpeg;
                request.sources = {clips[i]};
                request.selected = clips[i];
                request.plan = plan;
                request.inspectedSeconds = inspected.durationSeconds;
                const BatchOutcome outcome = finished(batch.run(request));
                if (outcome.failed != 0 || outcome.started != 1)
                    std::fprintf(stderr, "batch conversion %d failed\n", i);
                oursMs = clock.nsecsElapsed() / 1e6;
            }
        }
        bareTotal += bareMs;
        oursTotal += oursMs;
        differences.push_back(oursMs - bareMs);
    }
    std::printf("media_batch files=%d bare_ms=%.0f ours_ms=%.0f overhead_pct=%.2f per_file_ms=%.2f\n", kFiles,
                bareTotal, oursTotal, bareTotal > 0 ? (oursTotal - bareTotal) / bareTotal * 100 : 0,
                median(differences));
    return 0;
}
