#pragma once
// The entries of the format list's menu and when each one can act: visibility by the
// selection (the audio entries only for one audio-only row) and the enabled state with
// the hint of a disabled entry.

#include <QList>
#include <QString>

// What the menu looks at when it opens.
struct VideoListMenuContext
{
    int selectedRows = 0;
    bool selectedIsAudioOnly = false;  // exactly one row selected and it shows "audio only"
    bool selectedIsFormat = false;     // exactly one row selected and it is a format row
    bool pageLoaded = false;           // an analysed page with formats is shown
    bool audioSourceReady = false;     // the selected format was downloaded before
    bool downloadAvailable = false;    // the download job can be started from here
    bool ffmpegPresent = false;
};

struct VideoListMenuState
{
    QString name;
    bool visible = true;
    bool enabled = true;
    QString hint;  // tooltip of a disabled entry
};

// The 21 named entries in menu order (separators left out).
const QStringList &VideoListMenuNames();
// True for the audio heading and the eight audio presets (the names starting with "x").
bool IsAudioMenuEntry(const QString &name);
// The state of every entry of VideoListMenuNames() for `context`.
QList<VideoListMenuState> VideoListMenuStates(const VideoListMenuContext &context);

// Hints of disabled entries.
namespace videomenuhint {
inline const QString NotBuilt = QStringLiteral("尚未完成");
inline const QString NeedsOneRow = QStringLiteral("请选择一行");
inline const QString NeedsSelection = QStringLiteral("请先选择下载项");
inline const QString NeedsPage = QStringLiteral("请先解析视频地址");
inline const QString NeedsFfmpeg = QStringLiteral("缺少 ffmpeg, 请检查设置");
inline const QString Heading = QStringLiteral("以下各项交给下载列表");
} // namespace videomenuhint
