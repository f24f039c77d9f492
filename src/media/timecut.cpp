#include "media/timecut.h"

#include "media/ffmpegstep.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace media {

double CutTimeSeconds(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,3}):([0-5]?\\d):([0-5]?\\d(?:\\.\\d+)?)$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return -1;
    return m.captured(1).toInt() * 3600.0 + m.captured(2).toInt() * 60.0 + m.captured(3).toDouble();
}

QString CheckCutTimes(const QString &start, const QString &end)
{
    const double a = CutTimeSeconds(start);
    const double b = CutTimeSeconds(end);
    if (a < 0 || b < 0)
        return QStringLiteral("时间格式错误, 请按 时:分:秒 或 时:分:秒.小数 输入, 例如 00:01:02.5");
    if (a >= b)
        return QStringLiteral("起始时间必须早于结束时间!");
    return {};
}

QString FreePath(const QString &path)
{
    const auto taken = [](const QString &p) {
        const QFileInfo fi(p);
        return fi.exists() || fi.isSymLink();
    };
    if (!taken(path))
        return path;
    const QFileInfo fi(path);
    const QString name = fi.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString p = fi.dir().filePath(stem + QStringLiteral(" (%1)").arg(n) + ext);
        if (!taken(p))
            return p;
    }
}

QString EscapePattern(const QString &path)
{
    QString p = path;
    return p.replace(u'%', QStringLiteral("%%"));
}

TimeCutOutcome TimeCut::run(const QString &ffmpeg, const QString &source, const QString &start, const QString &end)
{
    TimeCutOutcome out;
    out.refusal = CheckCutTimes(start, end);
    if (!out.refusal.isEmpty())
        return out;
    const QFileInfo fi(source);
    if (!fi.isFile()) {
        out.refusal = QStringLiteral("文件不存在: ") + source;
        return out;
    }
    const QString folder = fi.absolutePath();
    const QString base = fi.completeBaseName();
    const QString ext = fi.suffix().isEmpty() ? QString() : u'.' + fi.suffix().toLower();
    QTemporaryDir work(folder + QStringLiteral("/.zorvik-cut-XXXXXX"));
    if (!work.isValid()) {
        out.refusal = QStringLiteral("无法在文件所在目录创建临时目录: ") + folder;
        return out;
    }
    const QString a = start.trimmed();
    const QString b = end.trimmed();
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-hide_banner"),
                     QStringLiteral("-i"), fi.absoluteFilePath()};
    QString made;
    if (ext == u".flac") {
        made = work.path() + QStringLiteral("/_1") + ext;
        args << QStringLiteral("-ss") << a << QStringLiteral("-to") << b << QStringLiteral("-map")
             << QStringLiteral("0:a") << QStringLiteral("-c:a") << QStringLiteral("flac") << made;
    } else {
        made = work.path() + QStringLiteral("/_1") + ext;
        args << QStringLiteral("-c") << QStringLiteral("copy")
             << QStringLiteral("-f") << QStringLiteral("segment") << QStringLiteral("-segment_times")
             << a + u',' + b << QStringLiteral("-reset_timestamps") << QStringLiteral("1")
             << EscapePattern(work.path()) + QStringLiteral("/_%d") + ext;
    }
    FfmpegStep step;
    step.onLine = onLine;
    out.commandLine = FfmpegStep::CommandLine(ffmpeg, args);
    const StepResult r = step.run(ffmpeg, args);
    out.output = r.output;
    if (r.exitCode == 0 && QFileInfo(made).size() > 0) {
        const QString target = FreePath(folder + QStringLiteral("/_") + base + QStringLiteral("_1") + ext);
        if (QFile::rename(made, target))
            out.piece = target;
        else
            out.output += QStringLiteral("\r\n无法移动到: ") + target;
    }
    return out;
}

} // namespace media
