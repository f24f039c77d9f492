#pragma once
// Every value of the settings store, named once: its name in the INI file, its type and
// its default. Code reads and writes settings only through these keys; SettingValue
// (settings.h) stays the storage primitive underneath.

#include <QString>

#include <QtGlobal>

// A text value. value() gives the default while nothing is stored.
class TextSetting
{
public:
    constexpr TextSetting(const char *name, const char *fallback = "") : m_name(name), m_default(fallback) {}

    QString name() const { return QString::fromLatin1(m_name); }
    QString value() const;
    // Stores `text` trimmed (empty text clears the value) and returns what the store
    // holds afterwards.
    QString set(const QString &text) const;
    void clear() const { set(QString()); }

private:
    const char *m_name;
    const char *m_default;  // UTF-8
};

// A whole number kept as decimal text; value() gives the default while nothing, or no
// number, is stored.
class NumberSetting
{
public:
    constexpr NumberSetting(const char *name, qint64 fallback = 0) : m_name(name), m_default(fallback) {}

    QString name() const { return QString::fromLatin1(m_name); }
    qint64 value() const;
    void set(qint64 number) const;

private:
    const char *m_name;
    qint64 m_default;
};

// An on/off value kept as one of two texts ("1"/"0", or "true"/"false" where the value
// mirrors an aria2 option). value() is true only for the "on" text.
class SwitchSetting
{
public:
    constexpr SwitchSetting(const char *name, const char *onText, const char *offText)
        : m_name(name), m_on(onText), m_off(offText)
    {
    }

    QString name() const { return QString::fromLatin1(m_name); }
    bool value() const;
    void set(bool on) const;

private:
    const char *m_name;
    const char *m_on;
    const char *m_off;
};

namespace setting {

// Installation and service.
inline constexpr TextSetting RpcSecret{"Rpc_Secret"};                 // the RPC secret, made once
inline constexpr TextSetting InstalledBuild{"UpDate"};                // build stamp of the installed aria2c
inline constexpr NumberSetting ServiceStartTime{"ForceStart"};        // Unix time of the last service start
inline constexpr TextSetting ServiceStartError{"RPC_ForceStart"};     // why the last start failed
inline constexpr TextSetting ServiceCommandLine{"ShellExec"};         // the last service command line
inline constexpr TextSetting ServiceHosts{"RPC_pidhost"};             // {"pid": host} of secure services
inline constexpr TextSetting ServiceLookupError{"ErrGetZorvaPidPort"}; // processes seen when none answered
// Seconds between full reads of aria2's lists while its notifications drive the refresh.
inline constexpr NumberSetting FullRefreshSeconds{"FullRefreshSeconds", 30};
inline constexpr TextSetting LastRpcError{"ExecMsg"};                 // the last failed request's message
inline constexpr TextSetting OptionMismatch{"ErrConf"};               // "name=value" aria2 did not take
inline constexpr TextSetting Aria2Options{"RPC_Conf"};                // the user's aria2 options, enciphered
inline constexpr TextSetting Aria2DefaultOptions{"RPC_DefConf"};      // aria2's own defaults, compact JSON
inline constexpr SwitchSetting RpcSecure{"rpc-secure", "true", "false"};
inline constexpr TextSetting RpcCertificate{"rpc-certificate"};
inline constexpr TextSetting RpcPrivateKey{"rpc-private-key"};
inline constexpr TextSetting RpcVirtualHost{"rpc-vhost"};
inline constexpr TextSetting RpcCaFile{"rpc-ca-file"};              // CA certificates of the secure service; empty: the system's
inline constexpr TextSetting TrackersUrl{"TrackersUrl", "https://trackerslist.com/best_aria2.txt"};
inline constexpr TextSetting TrackersUpdated{"Cretrackerslist"};      // day of the last tracker list update

// Adding downloads.
inline constexpr TextSetting DownloadFolder{"Dir"};
inline constexpr TextSetting DownloadProxy{"DownProxyServer"};
inline constexpr TextSetting VideoOutputFolder{"voutdir"};
inline constexpr TextSetting LastPickedFolder{"initseleDir"};
inline constexpr TextSetting LastClipboardText{"ClipBoard"};
inline constexpr NumberSetting LastClipboardCount{"ClipBoardAdd"};
inline constexpr TextSetting LastAddResult{"AddFileResult"};
inline constexpr TextSetting LastTorrentAdd{"AddBTFile"};

// The video tab.
inline constexpr TextSetting VideoProxyServer{"ProxyServer"};            // proxy typed in the video settings
inline constexpr SwitchSetting VideoProxyEnable{"ProxyEnable", "1", "0"}; // the "代理" switch
inline constexpr TextSetting VideoWorkCleaned{"upres"};                  // day of the last clean of "XsoudE"
inline constexpr TextSetting LastVideoPage{"ytdlpf"};                    // the last analysed page, compact JSON

// The tool updaters. The builds server publishes the latest-build text, the archive
// (holding "ffmpeg" and "ffprobe" for this platform), the archive's SHA-256 sum and its
// Ed25519 signature (archive path + ".sig"). Only the signature, checked against the key
// kept here, makes the archive trusted.
inline constexpr TextSetting FfmpegInstalledBuild{"ffmpegupdate"};       // latest-build text of the last update
inline constexpr TextSetting FfmpegBuildsHost{"ffmpegupdatehost"};       // "https://host[:port]"; empty: not set up
inline constexpr TextSetting FfmpegVersionPath{"ffmpegupdateversion", "/ffmpeg/builds/last-build-update"};
inline constexpr TextSetting FfmpegArchivePath{"ffmpegupdatearchive", "/ffmpeg/builds/ffmpeg-git-essentials.7z"};
inline constexpr TextSetting FfmpegChecksumPath{"ffmpegupdatesum", "/ffmpeg/builds/ffmpeg-git-essentials.7z.sha256"};
inline constexpr TextSetting FfmpegUpdateCaFile{"ffmpegupdateca"};       // CA bundle of the server; empty: the system's
inline constexpr TextSetting FfmpegUpdateKey{"ffmpegupdatekey"};       // Ed25519 public key (PEM) of the builds; empty: no update

// The window and its instances.
inline constexpr NumberSetting WindowHandle{"AppHandle"};
inline constexpr NumberSetting WindowPid{"AppPID"};
inline constexpr TextSetting LastForwardedList{"RetAddjson"};
inline constexpr TextSetting LastForwardedText{"SendFile"};
inline constexpr TextSetting SendToShortcutInfo{"ShellLinkInfo"};
// Whether the .torrent and magnet defaults were set for an installed desktop entry.
inline constexpr SwitchSetting TorrentDefaultsSet{"TorrentDefaultsSet", "1", "0"};
inline constexpr TextSetting ReleasePageUrl{"ReleasePageUrl", "https://github.com/zorvik/zorvik/releases"};
// Opened by "使用教程" and "教程说明".
inline constexpr TextSetting TutorialUrl{"TutorialUrl", "https://github.com/zorvik/zorvik/wiki"};
// aria2's online manual, named in the status panel.
inline constexpr TextSetting Aria2ManualUrl{"Aria2ManualUrl", "https://aria2.github.io/manual/en/html/aria2c.html"};

// Power off when the downloads are done.
inline constexpr SwitchSetting ShutdownWhenDone{"IsDoneWinClose", "1", "0"};
inline constexpr TextSetting LastShutdownTime{"Doneshutdown"};
inline constexpr TextSetting ShutdownCommand{"ShutdownCommand", "systemctl poweroff"};

// Media tools, batch conversion.
inline constexpr TextSetting MediaFolder{"SelDir"};                   // the batch folder
inline constexpr TextSetting MediaSelectedFile{"cbbfiletext"};        // the selected file
inline constexpr NumberSetting MediaVideoChoice{"xc_vv"};
inline constexpr NumberSetting MediaTemplateChoice{"xc_outext"};
inline constexpr NumberSetting MediaFormatChoice{"ffmpegext"};
inline constexpr NumberSetting MediaQuality{"advtchspndtcrf", 28};
inline constexpr SwitchSetting MediaSingleMode{"chkoncez", "True", "False"};
inline constexpr SwitchSetting MediaConsoleScript{"chkopennew", "True", "False"};

// Media tools, the time cut dialog.
inline constexpr TextSetting CutStartTime{"aktime"};
inline constexpr TextSetting CutEndTime{"bktime"};

} // namespace setting
