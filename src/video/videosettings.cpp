/*
 * Fills the shared video state at load time and answers questions about tools, output folder and
 * proxy from it and from the settings store. One table ties each tool's source name and file name
 * to its path field, so loading and the missing-file check walk the same list. A path left empty
 * after LoadVideoSettings is the sign of a missing tool that missingTools and the settings note
 * rely on, so the load has to come first. The proxy functions read the settings afresh at each
 * call.
 */
#include "videosettings.h"

#include "common/util/fileutil.h"
#include "common/settings/settingkeys.h"
#include "common/util/timeutil.h"
#include "common/process/toolfiles.h"
#include "platform/systemproxy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <exception>

namespace {

// The member pointer lets one loop fill, check and clear the path fields of VideoSettings; a
// further tool needs a row in the table and a field to point at.
struct ToolSlot
{
    const char *resource;
    const char *file;
    QString VideoSettings::*path;
};

const ToolSlot kTools[] = {
    {"ytdlp", "yt-dlp", &VideoSettings::ytdlp},
    {"ffmpeg", "ffmpeg", &VideoSettings::FFmpeg},
    {"ffprobe", "ffprobe", &VideoSettings::FFprobe},
};

bool sameFileStamp(const QFileInfo &a, const QFileInfo &b)
{
    // Contents are not compared: equal size and modification time count as the same file. This
    // works because RefreshToolCopy stamps its copy with the source's time.
    return a.size() == b.size() && a.lastModified() == b.lastModified();
}

} // namespace

QStringList VideoSettings::missingTools() const
{
    QStringList missing;
    for (const ToolSlot &tool : kTools) {
        if ((this->*tool.path).isEmpty())
            missing << appdir + u'/' + QLatin1String(tool.file);
    }
    return missing;
}

bool RefreshToolCopy(const QString &resourceName, const QString &path)
{
    const QString source = ResourceSourcePath(resourceName);
    const QFileInfo target(path);
    // Without a source there is nothing to compare or copy, so a file already in place is good
    // enough.
    if (source.isEmpty())
        return target.isFile();
    const QFileInfo sourceInfo(source);
    // QFileInfo reads size and time through a link, so a link to the source would look up to date;
    // the link test makes sure it is replaced by a real copy.
    if (target.isFile() && !target.isSymLink() && sameFileStamp(target, sourceInfo))
        return true;
    // exists() is false for a link whose target is gone, hence the separate link test. If the old
    // file cannot be removed, it stays in use and counts as success.
    if (target.exists() || target.isSymLink()) {
        // Our own copy in our own folder; a running copy keeps its old file.
        if (!QFile::remove(path))
            return target.isFile();
    }
    try {
        ExtractToolIfMissing(resourceName, path);
    } catch (const std::exception &) {
        // A failed copy is reported by the return value, so LoadVideoSettings can clear that path
        // and go on with the next tool.
        return false;
    }
    QFile copy(path);
    // Append opens the file for writing without emptying it, which setting the time needs. Without
    // the source's time the next load would see a difference and copy again.
    if (copy.open(QIODevice::Append))
        copy.setFileTime(sourceInfo.lastModified(), QFileDevice::FileModificationTime);
    return QFileInfo(path).isFile();
}

void LoadVideoSettings(VideoSettings &video, const QString &baseDir)
{
    video.DownCount = 0;
    video.appdir = baseDir;
    for (const ToolSlot &tool : kTools)
        video.*tool.path = baseDir + u'/' + QLatin1String(tool.file);

    const QString today = NowText(QStringLiteral("yyyy-mm-dd"));
    if (setting::VideoWorkCleaned.value() != today) {
        const QString work = baseDir + QStringLiteral("/XsoudE");
        // Only a real folder is deleted; a link of this name is left alone, so what it points to
        // survives. mkpath then makes the folder anew.
        const QFileInfo workInfo(work);
        // Removal is immediate here: no pause for the file system, and no event
        // processing while the window is still being built.
        if (workInfo.isDir() && !workInfo.isSymLink())
            DeletePath(work);
        QDir().mkpath(work);
    }

    // ffmpeg and ffprobe installed by the updater are kept as they are.
    const bool ffmpegUpdated = !setting::FfmpegInstalledBuild.value().isEmpty();
    for (const ToolSlot &tool : kTools) {
        QString &path = video.*tool.path;
        // An updated ffmpeg differs from the bundled source, so a refresh would overwrite it. A
        // missing file or a link does not qualify and is still refreshed.
        const bool updated = ffmpegUpdated && QLatin1String(tool.resource) != QLatin1String("ytdlp")
                             && QFileInfo(path).isFile() && !QFileInfo(path).isSymLink();
        if (updated)
            continue;
        if (!RefreshToolCopy(QLatin1String(tool.resource), path) || !QFileInfo(path).isFile())
            path.clear();
    }

    video.outdir = setting::VideoOutputFolder.value();
    // The fallback changes only the loaded state, not the saved setting, so a folder on an absent
    // drive is used again once a later load finds it.
    if (video.outdir.isEmpty() || !QFileInfo(video.outdir).isDir())
        video.outdir = setting::DownloadFolder.value();
    // A fresh profile has neither: the first download must not need a trip to the settings.
    if (video.outdir.isEmpty())
        video.outdir = DefaultVideoOutputFolder();
    video.ProxyEnable = setting::VideoProxyEnable.value();
    setting::VideoWorkCleaned.set(today);
}

QString DefaultVideoOutputFolder()
{
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (videos.isEmpty())
        videos = QDir::homePath();
    return QDir::cleanPath(videos) + QStringLiteral("/Zorvik");
}

bool PrepareVideoOutputFolder(const QString &outdir)
{
    if (outdir.isEmpty())
        return false;
    const QFileInfo folder(outdir);
    if (folder.isDir())
        return true;
    // cleanPath drops a trailing slash, so the default folder is recognised in that spelling too.
    // A plain file or a dangling link in its place is refused.
    if (folder.exists() || folder.isSymLink() || QDir::cleanPath(outdir) != DefaultVideoOutputFolder())
        return false;
    return QDir().mkpath(outdir) && QFileInfo(outdir).isDir();
}

QString VideoProxy()
{
    const QString typed = setting::VideoProxyServer.value();
    // A typed proxy takes precedence even when it is invalid: the result is then empty and the
    // system's proxy is not tried.
    return typed.isEmpty() ? ReadSystemProxy() : ProxyHostPort(typed);
}

QString VideoProxyUrl()
{
    const QString typed = setting::VideoProxyServer.value();
    if (typed.isEmpty())
        return ReadSystemProxyUrl();
    // Keeps this in step with VideoProxy: a typed address that yields no host and port is empty in
    // both forms.
    if (ProxyHostPort(typed).isEmpty())
        return {};
    return typed.contains(QLatin1String("://")) ? typed : QStringLiteral("http://") + typed;
}

QString NoVideoProxyReason()
{
    const QString typed = setting::VideoProxyServer.value();
    // Assumes VideoProxy() is empty, as a typed address can then only be an invalid one.
    if (!typed.isEmpty())
        return QStringLiteral("无法启用代理: 设置中的代理地址无效: ") + typed;
    return QStringLiteral("无法启用代理: 设置中未填写代理地址, 系统也未设置代理.");
}

bool proxySwitchAfterClick(bool wasEnabled, const QString &proxy)
{
    return !wasEnabled && !proxy.trimmed().isEmpty();
}

QStringList YtdlpProxyArguments(bool enabled, const QString &proxyUrl)
{
    const QString proxy = enabled ? proxyUrl.trimmed() : QString();
    return {QStringLiteral("--proxy"), proxy};
}

QString VideoSettingsNote(const VideoSettings &video)
{
    QStringList lines{
        QStringLiteral("如果网络受限, 请添加代理链接, 类似: 127.0.0.1:5560"),
        QString(),
        QStringLiteral("下载功能需要yt-dlp支持, 项目地址: https://github.com/yt-dlp/yt-dlp"),
        QStringLiteral("合并功能需要FFmpeg支持, 项目地址: https://ffmpeg.org"),
    };
    if (video.ytdlp.isEmpty())
        lines << QStringLiteral(" +缺少文件: ") + video.appdir + QStringLiteral("/yt-dlp");
    if (video.FFmpeg.isEmpty())
        lines << QStringLiteral(" +缺少文件: ") + video.appdir + QStringLiteral("/ffmpeg");
    if (video.FFprobe.isEmpty())
        lines << QStringLiteral(" +缺少文件: ") + video.appdir + QStringLiteral("/ffprobe)");
    lines << QStringLiteral("合并功能也可用MKVToolNix操作, 也很方便: https://mkvtoolnix.download/downloads.html")
          << QStringLiteral("所有数据最终会输出在指定目录中") << QStringLiteral(" ");
    return lines.join(QStringLiteral("\r\n"));
}
