#pragma once
// The state every video feature reads (tool paths and versions, output folder, proxy
// switch, job flags) and the routines that fill it from the installation folder and the
// settings store.

#include <QString>
#include <QStringList>

struct VideoSettings
{
    int DownCount = 0;          // attempts of the running download job
    QString ytdlp;              // yt-dlp in the tools folder; empty when missing
    QString ytdlpVer;
    QString FFmpeg;             // ffmpeg in the tools folder; empty when missing
    QString FFmpegVer;
    QString FFprobe;            // ffprobe in the tools folder; empty when missing
    QString FFprobeVer;         // reserved
    QString XsoudExt;           // extension of the last audio conversion
    bool lastAudioAt48kHz = false;       // the last audio conversion used 48 kHz
    QString appdir;             // the tools folder (the data folder)
    QString DiskFree;
    QString outdir;             // output folder of every video and audio result
    bool ProxyEnable = false;   // the "代理" switch
    bool jobRunning = false;    // a download job runs; clearing it asks the job to stop
    bool copyOutputToLog = false;      // copy child output lines into the log box
    QString forlistviewName;    // format id of the row downloading now

    // The three tool paths that are empty (missing files), as full paths of the tools folder.
    QStringList missingTools() const;
};

// Fills `video` from the tools folder `baseDir` and the settings: tool copies made or
// refreshed from their sources, the work folder "XsoudE" emptied on the first load of a
// day, the output folder (setting "voutdir" when it names a folder, else "Dir" when set,
// else DefaultVideoOutputFolder) and the proxy switch. Tool copies that cannot be made
// leave their path empty.
void LoadVideoSettings(VideoSettings &video, const QString &baseDir);

// The output folder while none is set: the user's videos folder + "/Zorvik".
QString DefaultVideoOutputFolder();
// Readies `outdir` for a result: the default folder is made on its first use; any other
// missing folder is not (it may be on a drive that is not there now). True when it is a
// folder afterwards.
bool PrepareVideoOutputFolder(const QString &outdir);

// The proxy of the video tools while "代理" is on: the one typed in the settings dialog
// (setting "ProxyServer"), else the desktop's; empty when there is neither.
// As "host:port" (aria2's all-proxy):
QString VideoProxy();
// With its scheme (yt-dlp's --proxy); a typed proxy without one is an HTTP proxy:
QString VideoProxyUrl();
// Why "代理" cannot be switched on while VideoProxy() is empty.
QString NoVideoProxyReason();

// Copies the tool `resourceName` to `path` when the copy is missing or when its size or
// modification time differs from its source (a library-linked tool changes with the
// system's upgrades). The copy takes the source's modification time. False when no copy
// could be made; an existing copy is kept when the source is missing.
bool RefreshToolCopy(const QString &resourceName, const QString &path);

// The state of the "代理" box after a click: a switch that was off turns on only when
// there is a proxy to use (`proxy`, see VideoProxy); one that was on turns off.
bool proxySwitchAfterClick(bool wasEnabled, const QString &proxy);

// yt-dlp's proxy option: the proxy (scheme kept) when the switch is on and there is one,
// else an explicit empty proxy, so that "off" means a direct connection even
// when proxy variables are set in the environment.
QStringList YtdlpProxyArguments(bool enabled, const QString &proxyUrl);

// The memo text of the settings dialog for the tools folder `appdir`.
QString VideoSettingsNote(const VideoSettings &video);
