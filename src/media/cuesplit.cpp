/*
 * Reads a cue sheet, cuts its audio file with ffmpeg and moves the pieces to their final names. A
 * run ends in one of three ways: a notice when the sheet is refused or no work folder can be made,
 * a diagnostic text when there is nothing to cut, or a report after the cutting. In between,
 * either one ffmpeg run per track or a single run for the whole file fills the pieces list, whose
 * entry k belongs to track k and is empty when that cut failed. The renaming step depends on that
 * pairing.
 */
#include "cuesplit.h"

#include "common/util/fileutil.h"
#include "media/ffmpegstep.h"
#include "media/timecut.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace media {

namespace {

QString secondsText(double s)
{
    // Fixed notation with six decimals stays within a microsecond of the cue time and never turns
    // into an exponent: 205.533333.
    return QString::number(s, 'f', 6);
}

// The PCM codec of the first audio stream of `path` ("pcm_s16le" ...); empty when it is
// another codec or ffprobe cannot tell.
QCoro::Task<QString> pcmCodecOf(QString ffprobe, QString path, QPointer<QObject> owner)
{
    // The answer stays empty without an ffprobe, which sends every file not named .flac to the
    // stream copy in run().
    if (ffprobe.isEmpty() || !QFileInfo(ffprobe).isFile())
        co_return QString();
    FfmpegStep probe;
    probe.owner = owner;
    const QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                           QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                           QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                           QStringLiteral("csv=p=0"), path};
    const StepResult res = co_await probe.run(ffprobe, args);
    const QString codec = res.output.trimmed();
    static const QRegularExpression pcm(QStringLiteral("^pcm_[a-z0-9]+$"));
    // The whole output must be one pcm_ name, so a failed probe or extra printed lines count as
    // not PCM.
    co_return res.exitCode == 0 && pcm.match(codec).hasMatch() ? codec : QString();
}

} // namespace

QStringList ReadCueLines(const QString &cuePath, DecodedText *decoded)
{
    QFile f(cuePath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    DecodedText text = DecodeTextFile(f.readAll());
    QStringList lines = text.text.split(u'\n');
    for (QString &l : lines)
        if (l.endsWith(u'\r'))
            l.chop(1);
    if (decoded) {
        text.text.clear();
        *decoded = text;
    }
    return lines;
}

QCoro::Task<CueSplitOutcome> CueSplit::run(CueSplitRequest r)
{
    CueSplitOutcome out;
    const QFileInfo cueInfo(r.cuePath);
    const QString cueFolder = cueInfo.absolutePath();
    DecodedText decoded;
    out.sheet = ParseCueSheet(ReadCueLines(r.cuePath, &decoded), cueFolder);
    out.encoding = decoded.encoding;
    if (!decoded.clean)
        out.warning = QStringLiteral("警告: 无法确定cue文件的编码, 已按 GBK 读取, 名称中可能有乱码.");
    QString head = QStringLiteral("cue文件编码: ") + out.encoding + QStringLiteral("\r\n");
    if (!out.warning.isEmpty())
        head = out.warning + QStringLiteral("\r\n") + head;
    const CueSheet &sheet = out.sheet;
    JsonNode record = JsonNode::object();
    record.set("cue", JsonNode(cueInfo.absoluteFilePath()));
    if (!sheet.refusal.isEmpty()) {
        out.notice = sheet.refusal;
        co_return out;
    }
    // A lone track starting at 0 s has no cut point, so it ends here as well: there is nothing to
    // split.
    if (sheet.tracks.isEmpty() || !sheet.audioExists || sheet.cutPoints().isEmpty()) {
        out.diagnosticText = head + sheet.trackTable().toText(true) + QStringLiteral("\r\n") + record.toText(true);
        co_return out;
    }

    const QFileInfo audio(sheet.audioPath);
    // Lower-cased with its dot, so Album.FLAC gives .flac and the comparison that picks the
    // cutting method holds.
    const QString ext = audio.suffix().isEmpty() ? QString() : u'.' + audio.suffix().toLower();
    out.outputFolder = cueFolder + QStringLiteral("/Qvideo");
    // The folder must exist first, as the work folder is created inside it. From there the pieces
    // can be moved out by a rename on the same file system, and whatever is not moved goes with
    // the work folder.
    QDir().mkpath(out.outputFolder);
    const WorkFolder work(out.outputFolder + QStringLiteral("/.zorvik-cue-XXXXXX"), owner.data());
    if (!work.isValid()) {
        out.notice = QStringLiteral("无法创建目录: ") + out.outputFolder;
        co_return out;
    }

    QStringList commands;
    QStringList outputs;
    QStringList pieces;  // per track
    FfmpegStep step;
    step.onLine = onLine;
    step.owner = owner;
    const QString pcm = co_await pcmCodecOf(r.ffprobe, audio.absoluteFilePath(), owner);
    if (ext == u".flac" || !pcm.isEmpty()) {
        for (int k = 0; k < sheet.tracks.size(); ++k) {
            const CueTrack &t = sheet.tracks.at(k);
            const QString piece = work.path() + QStringLiteral("/_%1").arg(k) + ext;
            QStringList span{QStringLiteral("-ss"), secondsText(t.seconds)};
            if (k + 1 < sheet.tracks.size())
                span << QStringLiteral("-to") << secondsText(sheet.tracks.at(k + 1).seconds);
            QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-hide_banner")};
            // PCM seeks to the exact byte, so the span goes before the input and no
            // track reads the album from its start.
            if (pcm.isEmpty())
                args << QStringLiteral("-i") << audio.absoluteFilePath() << span;
            else
                args << span << QStringLiteral("-i") << audio.absoluteFilePath();
            // Mapping the first audio stream alone leaves out an embedded cover picture, and the
            // tags are set per track since the album's own would be carried over.
            args << QStringLiteral("-map") << QStringLiteral("0:a:0") << QStringLiteral("-c:a")
                 << (pcm.isEmpty() ? QStringLiteral("flac") : pcm) << QStringLiteral("-metadata")
                 << QStringLiteral("title=") + t.title << QStringLiteral("-metadata")
                 << QStringLiteral("artist=") + t.performer << QStringLiteral("-metadata")
                 << QStringLiteral("track=%1").arg(k + 1) << piece;
            commands << FfmpegStep::CommandLine(r.ffmpeg, args);
            const StepResult res = co_await step.run(r.ffmpeg, args);
            outputs << res.output;
            // A failed track still adds an entry, which keeps the later pieces matched to their
            // tracks, and the loop goes on.
            pieces << (res.exitCode == 0 ? piece : QString());
        }
    } else {
        // The segment muxer replaces %d by the piece number, counted from 0, so the folder path
        // goes through EscapePattern and only the last part acts as a pattern.
        const QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-hide_banner"),
                               QStringLiteral("-i"), audio.absoluteFilePath(), QStringLiteral("-c"),
                               QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("segment"),
                               QStringLiteral("-segment_times"), sheet.segmentTimes(),
                               QStringLiteral("-reset_timestamps"), QStringLiteral("1"),
                               EscapePattern(work.path()) + QStringLiteral("/_%d") + ext};
        commands << FfmpegStep::CommandLine(r.ffmpeg, args);
        const StepResult res = co_await step.run(r.ffmpeg, args);
        outputs << res.output;
        // A pregap before the first track's INDEX 01 is a piece of its own: skip it.
        const int offset = sheet.startsWithPregap() ? 1 : 0;
        // One exit code covers all pieces, so a failed run leaves every track empty. With a first
        // track at 2 s, _0 is the gap and track 0 is _1.
        for (int k = 0; k < sheet.tracks.size(); ++k)
            pieces << (res.exitCode == 0 ? work.path() + QStringLiteral("/_%1").arg(k + offset) + ext : QString());
    }

    JsonNode renames = JsonNode::object();
    for (int k = 0; k < sheet.tracks.size(); ++k) {
        const CueTrack &t = sheet.tracks.at(k);
        const QString piece = pieces.value(k);
        const QString wanted = out.outputFolder + u'/' + TrackFileName(k, t.title, t.performer, ext);
        // ffmpeg can succeed and still leave a piece out; a missing file has size 0 here and is
        // reported like an empty one.
        if (piece.isEmpty() || QFileInfo(piece).size() <= 0) {
            renames.add(wanted.toStdString(), JsonNode(QStringLiteral(" x 没有切割出此音轨")));
            continue;
        }
        const QString target = FreePath(wanted);
        if (QFile::rename(piece, target)) {
            renames.add(QFileInfo(piece).fileName().toStdString(), JsonNode(QStringLiteral(" > ") + target));
            out.written << target;
            continue;
        }
        // The name was refused (too long, or a character the file system does not take):
        // the piece stays under its piece name.
        const QString kept = FreePath(out.outputFolder + QStringLiteral("/_%1").arg(k) + ext);
        QFile::rename(piece, kept);
        renames.add(QFileInfo(piece).fileName().toStdString(),
                    JsonNode(QStringLiteral(" x ") + target + QStringLiteral(" , 保留为: ") + kept));
        out.written << kept;
    }
    record.insert(0, "最终转名数据:", std::move(renames));
    // Put together even when no track came out, so an empty `written` is what tells that the cut
    // failed.
    out.report = head + record.toText(true) + QStringLiteral("\r\n") + commands.join(QStringLiteral("\r\n"))
                 + QStringLiteral("\r\n") + outputs.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")
                 + sheet.trackTable().toText(true);
    if (!r.reportPath.isEmpty())
        WriteTextFile(r.reportPath, out.report, true);
    co_return out;
}

} // namespace media
