/*
 * Splits a media file into one file per stream, in a folder next to the source. StreamUnpack::run
 * asks ffprobe for the streams, prepares the folder, and then awaits one step after another for
 * video, audio and subtitles; the free functions choose extensions and build ffmpeg's arguments.
 * Each step writes its log lines and its success or failure into the one UnpackOutcome that run
 * returns. Once a step was stopped, m_stopped makes the later ones return without starting ffmpeg.
 */
#include "streamunpack.h"

#include "common/util/fileutil.h"
#include "common/process/processrunner.h"
#include "media/assrestyle.h"
#include "media/ffmpegstep.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace media {

namespace {

const QString kCopy = QStringLiteral("copy");

// The options that follow the input belong to the output, so callers append to this list. With
// -nostdin ffmpeg cannot ask whether to overwrite a file, and -y answers that in advance.
QStringList head(const QString &source)
{
    return {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-i"),
            source};
}

// The position counts within one kind and is not the stream's index in the file. With video 0,
// audio 1 and audio 2, the second audio stream is "0:a:1" although its index is 2.
QStringList mapOf(const char *kind, int position)
{
    return {QStringLiteral("-map"), QStringLiteral("0:%1:%2").arg(QLatin1String(kind)).arg(position)};
}

// Both tests are needed, since ffmpeg can exit with 0 and leave an empty file. A missing file has
// size 0 and fails as well.
bool madeOutput(const StepResult &r, const QString &output)
{
    return r.exitCode == 0 && QFileInfo(output).size() > 0;
}

QStringList textLines(const QString &text)
{
    QStringList lines = text.split(u'\n');
    for (QString &l : lines)
        if (l.endsWith(u'\r'))
            l.chop(1);
    // The newline that ends a text leaves one empty last element: "a\r\nb\r\n" becomes "a", "b",
    // "". Dropping it keeps RestyleAssFile, which adds a final newline, from growing the file by a
    // line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

JsonNode UnpackStreams::table() const
{
    JsonNode t = JsonNode::object();
    const std::pair<const char *, const QList<UnpackStream> *> kinds[] = {
        {"video", &video}, {"audio", &audio}, {"subtitle", &subtitle}};
    for (const auto &[name, list] : kinds) {
        if (list->isEmpty())
            continue;
        JsonNode members = JsonNode::object();
        // The log table is keyed by the stream's index in the file, while the output names and
        // -map use the position in these lists.
        for (const UnpackStream &s : *list)
            members.add(std::to_string(s.index), JsonNode(s.codec));
        t.set(name, std::move(members));
    }
    return t;
}

// Every stream of a wanted kind must be kept, in ffprobe's order and covers included, because the
// place in its list becomes the -map position. Dropping one here would shift all later streams of
// that kind.
UnpackStreams UnpackStreamsFromProbe(const JsonNode &probe, bool subtitlesOnly)
{
    UnpackStreams out;
    const JsonNode *streams = probe.find("streams");
    if (!streams)
        return out;
    for (int i = 0; i < streams->size(); ++i) {
        const JsonNode &s = streams->at(i);
        UnpackStream u;
        u.index = int(s.integer("index"));
        u.codec = s.text("codec_name").toLower();
        u.cover = s.integer("disposition/attached_pic") == 1;
        const QString type = s.text("codec_type").toLower();
        if (type == u"subtitle")
            out.subtitle << u;
        else if (!subtitlesOnly && type == u"video")
            out.video << u;
        else if (!subtitlesOnly && type == u"audio")
            out.audio << u;
    }
    return out;
}

// ffmpeg picks the container from the extension and the stream is copied, so the container must
// accept the codec. Matroska audio takes what has no case of its own.
QString AudioExtension(const QString &codec)
{
    const QString c = codec.toLower();
    if (c == u"aac")
        return QStringLiteral(".m4a");
    if (c == u"ac3" || c == u"eac3" || c == u"mp3" || c == u"flac")
        return u'.' + c;
    if (c == u"opus" || c == u"vorbis")
        return QStringLiteral(".ogg");
    if (c.startsWith(QLatin1String("pcm_")))
        return QStringLiteral(".wav");
    return QStringLiteral(".mka");
}

QString VideoExtension(const QString &codec, bool cover)
{
    const QString c = codec.toLower();
    // The cover flag decides before the codec does: an mjpeg cover becomes a .jpg picture, while
    // an mjpeg video track goes to .mkv.
    if (cover) {
        if (c == u"mjpeg")
            return QStringLiteral(".jpg");
        if (c == u"png" || c == u"bmp")
            return u'.' + c;
        return QStringLiteral(".mkv");
    }
    static const QStringList mp4{QStringLiteral("h264"), QStringLiteral("hevc"), QStringLiteral("av1"),
                                 QStringLiteral("mpeg4"), QStringLiteral("vp9"), QStringLiteral("mpeg2video"),
                                 QStringLiteral("mpeg1video")};
    return mp4.contains(c) ? QStringLiteral(".mp4") : QStringLiteral(".mkv");
}

bool IsPictureSubtitle(const QString &codec)
{
    static const QStringList pictures{QStringLiteral("hdmv_pgs_subtitle"), QStringLiteral("dvd_subtitle"),
                                      QStringLiteral("dvb_subtitle"), QStringLiteral("xsub")};
    return pictures.contains(codec.toLower());
}

QString SubtitleExtension(const QString &codec)
{
    const QString c = codec.toLower();
    if (c == u"subrip")
        return QStringLiteral(".srt");
    // This must come before the picture test, which also matches this codec and would give .mks.
    if (c == u"hdmv_pgs_subtitle")
        return QStringLiteral(".sup");
    if (IsPictureSubtitle(c))
        return QStringLiteral(".mks");
    return QStringLiteral(".ass");
}

// Cuts the last extension, looking for the dot in the file name alone so that dots in folder names
// do not count. For "/v/a.b.mkv" the dot is at 3 of 7 characters, and left(10 - 4) gives "/v/a.b".
// A name without a dot, or with just a leading one, comes back unchanged, which
// PrepareUnpackFolder refuses.
QString UnpackFolderCandidate(const QString &source)
{
    const QFileInfo fi(source);
    const QString name = fi.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return source;
    return source.left(source.size() - (name.size() - dot));
}

UnpackFolder PrepareUnpackFolder(const QString &source)
{
    UnpackFolder out;
    const QString absolute = QFileInfo(source).absoluteFilePath();
    const QString candidate = UnpackFolderCandidate(absolute);
    if (candidate == absolute) {
        out.refusal = QStringLiteral("文件没有扩展名, 解包目录将与文件同名, 无法解包: ") + absolute;
        return out;
    }
    // The marker file tells a folder made here from one of the user's. An existing path without it
    // is left alone and the next name is tried: "a", "a (2)", up to "a (999)".
    const QString marker = QString::fromLatin1(UnpackMarkerName);
    for (int n = 1; n < 1000; ++n) {
        const QString path = n == 1 ? candidate : candidate + QStringLiteral(" (%1)").arg(n);
        const QFileInfo fi(path);
        // exists() follows links and is false for a dangling one, so links are tested separately.
        if (!fi.exists() && !fi.isSymLink()) {
            if (!QDir().mkpath(path))
                break;
            QFile m(path + u'/' + marker);
            if (!m.open(QIODevice::WriteOnly))
                break;
            out.path = path;
            return out;
        }
        if (fi.isDir() && !fi.isSymLink() && QFileInfo(path + u'/' + marker).isFile()) {
            // Our own earlier outputs: files and links directly in the folder, never a sub-folder.
            const QFileInfoList entries = QDir(path).entryInfoList(QDir::Files | QDir::System | QDir::Hidden
                                                                   | QDir::NoDotAndDotDot);
            for (const QFileInfo &e : entries)
                if (e.fileName() != marker)
                    QFile::remove(e.filePath());
            out.path = path;
            return out;
        }
    }
    out.refusal = QStringLiteral("无法创建解包目录: ") + candidate;
    return out;
}

QStringList VideoArguments(const QString &source, int position, const QString &output, bool cover)
{
    QStringList a = head(source) + mapOf("v", position) + QStringList{QStringLiteral("-vcodec"), kCopy};
    // A cover is a single picture: one frame is taken, and -update lets the image writer use the
    // plain file name instead of a numbered sequence.
    if (cover)
        a << QStringLiteral("-frames:v") << QStringLiteral("1") << QStringLiteral("-update") << QStringLiteral("1");
    return a << output;
}

QStringList AudioArguments(const QString &source, int position, const QString &output)
{
    return head(source) + mapOf("a", position) + QStringList{QStringLiteral("-acodec"), kCopy, output};
}

QStringList SubtitleArguments(const QString &source, int position, const QString &codec, const QString &output)
{
    const QString c = codec.toLower();
    QString encoder = kCopy;
    if (c == u"subrip")
        encoder = QStringLiteral("text");
    else if (SubtitleExtension(c) == u".ass" && c != u"ass" && c != u"ssa")
        encoder = QStringLiteral("ass");
    return head(source) + mapOf("s", position) + QStringList{QStringLiteral("-scodec"), encoder, output};
}

QStringList SubtitleToSrtArguments(const QString &source, int position, const QString &output)
{
    return head(source) + mapOf("s", position) + QStringList{QStringLiteral("-scodec"), QStringLiteral("text"), output};
}

QStringList SrtToAssArguments(const QString &srt, const QString &output)
{
    return head(srt) + mapOf("s", 0) + QStringList{QStringLiteral("-scodec"), QStringLiteral("ass"), output};
}

QStringList StreamUnpack::RestyleAssFile(const QString &assPath, QStringList &log)
{
    QStringList written;
    if (!QFileInfo(assPath).isFile())
        return written;
    log << QString() << QStringLiteral("ass file:") + assPath + QStringLiteral(" 优化样式开始: ");
    const QStringList cleaned = AssCleanLines(textLines(ReadTextFile(assPath, true)));
    // Each screen size gets its own file, made from the same cleaned lines. The styled flag
    // affects just the log; the file is written either way.
    for (const AssScreenSize &size : AssScreenSizes()) {
        bool styled = false;
        const QStringList lines = AssRestyleLines(cleaned, size, &styled);
        const QString target = AssRestyledPath(assPath, QString::fromLatin1(size.word));
        if (styled)
            log << QStringLiteral("ass file ") + QString::fromLatin1(size.word) + u':' + target
                       + QStringLiteral(" 改变样式成功");
        if (WriteTextFile(target, lines.join(u'\n') + u'\n', true))
            written << target;
    }
    return written;
}

QCoro::Task<bool> StreamUnpack::step(QString program, QStringList args, QString label, QString prefix, QString output,
                                     UnpackOutcome *outcome)
{
    // A skipped step adds nothing to the log, to written or to failed.
    if (m_stopped)
        co_return false;
    FfmpegStep run;
    run.stop = stop;
    QStringList &log = outcome->log;
    // Lines come only while the run lasts, and the caller's frame waits for its end.
    run.onLine = [this, &log, prefix](const QString &line) -> void {
        log << line;
        if (onLine)
            onLine(prefix, line);
    };
    // An empty label leaves the command line out of the log.
    if (!label.isEmpty())
        log << QString() << label + FfmpegStep::CommandLine(program, args);
    const StepResult r = co_await run.run(program, args);
    m_stopped = m_stopped || r.stopped;
    const bool ok = madeOutput(r, output);
    if (ok) {
        outcome->written << output;
    } else {
        outcome->failed << output;
        log << QStringLiteral("解包失败: ") + output + QStringLiteral(" (退出码 %1)").arg(r.exitCode);
    }
    outcome->stopped = outcome->stopped || r.stopped;
    co_return ok;
}

QCoro::Task<UnpackOutcome> StreamUnpack::run(UnpackRequest r)
{
    UnpackOutcome out;
    m_stopped = false;
    if (!QFileInfo::exists(r.ffmpeg)) {
        out.notice = QStringLiteral("FFmpeg.exe 文件不存在, 请修改配置!");
        co_return out;
    }
    if (!QFileInfo::exists(r.ffprobe)) {
        out.notice = QStringLiteral("FFprobe.exe 文件不存在, 请修改配置!");
        co_return out;
    }
    if (r.source.isEmpty()) {
        out.notice = QStringLiteral("至少有一个文件!");
        co_return out;
    }
    const QString source = QFileInfo(r.source).absoluteFilePath();
    out.log << QStringLiteral("xstream file: ") + source;

    FfmpegStep probe;
    probe.owner = stop.data();
    QStringList probeArgs{QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-print_format"),
                          QStringLiteral("json"), QStringLiteral("-show_streams"), source};
    const StepResult probed = co_await probe.run(r.ffprobe, probeArgs);
    const JsonNode json = JsonNode::fromJson(probed.output.toStdString());
    const UnpackStreams streams = UnpackStreamsFromProbe(json, r.subtitlesOnly);
    out.log << QStringLiteral("video streams: ") + streams.table().toText(true);
    if (streams.isEmpty()) {
        out.notice = QStringLiteral("可能文件不存在字幕资源!");
        co_return out;
    }
    // The folder is prepared after the streams are known, so a source without usable streams
    // leaves no empty folder behind.
    const UnpackFolder folder = PrepareUnpackFolder(source);
    if (!folder.refusal.isEmpty()) {
        out.notice = folder.refusal;
        co_return out;
    }
    out.folder = folder.path;
    const QString dir = folder.path + u'/';

    // The result of a step is not tested, so one failed stream does not keep the others from being
    // unpacked. The index gives both the -map position and the name, as in "V0.mp4".
    for (int i = 0; i < streams.video.size(); ++i) {
        const UnpackStream &s = streams.video.at(i);
        const QString output = dir + QStringLiteral("V%1").arg(i) + VideoExtension(s.codec, s.cover);
        co_await step(r.ffmpeg, VideoArguments(source, i, output, s.cover), QStringLiteral("V Runx: "),
                      QStringLiteral("Zorvik V:"), output, &out);
    }
    if (ProcessRunner::applicationTerminating()) {
        out.closing = true;
        co_return out;
    }
    for (int i = 0; i < streams.audio.size(); ++i) {
        const QString output = dir + QStringLiteral("A%1").arg(i) + AudioExtension(streams.audio.at(i).codec);
        co_await step(r.ffmpeg, AudioArguments(source, i, output), QStringLiteral("A Runx: "), QStringLiteral("Zorvik A:"),
                      output, &out);
    }
    if (ProcessRunner::applicationTerminating()) {
        out.closing = true;
        co_return out;
    }
    for (int i = 0; i < streams.subtitle.size(); ++i) {
        const QString codec = streams.subtitle.at(i).codec;
        const QString base = dir + QStringLiteral("S%1").arg(i);
        // Picture subtitles hold no text to restyle, so they take the plain path even when
        // restyling was asked for.
        if (!r.restyleAss || IsPictureSubtitle(codec)) {
            const QString output = base + SubtitleExtension(codec);
            co_await step(r.ffmpeg, SubtitleArguments(source, i, codec, output), QStringLiteral("S Runx: "),
                          QStringLiteral("Zorvik S:"), output, &out);
            continue;
        }
        const QString srt = base + QStringLiteral(".srt");
        const QString ass = base + QStringLiteral(".ass");
        // The second step reads the first one's .srt, so it runs only if that was written;
        // restyling in turn needs the .ass. Both files stay in the folder beside the restyled
        // ones.
        if (co_await step(r.ffmpeg, SubtitleToSrtArguments(source, i, srt), QString(),
                          QStringLiteral("Zorvik Srt-%1:").arg(i), srt, &out)
            && co_await step(r.ffmpeg, SrtToAssArguments(srt, ass), QString(), QStringLiteral("Zorvik Ass-%1:").arg(i),
                             ass, &out))
            out.written << RestyleAssFile(ass, out.log);
    }
    if (ProcessRunner::applicationTerminating()) {
        out.closing = true;
        co_return out;
    }
    if (out.stopped || m_stopped) {
        out.stopped = true;
        out.log << QString() << QStringLiteral("你已经中止了解包过程.");
    }
    // The counts are files, not streams: a text subtitle with two restyled copies adds 4. Streams
    // skipped after a stop are in neither count.
    out.log << QString()
            << QStringLiteral("解包结果: 成功 %1 个文件, 失败 %2 个文件.").arg(out.written.size()).arg(out.failed.size());
    co_return out;
}

} // namespace media
