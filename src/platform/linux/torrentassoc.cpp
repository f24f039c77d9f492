#include "platform/torrentassoc.h"

#include "common/atomicsave.h"
#include "common/desktoputil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <stdexcept>

namespace {

const char *const kMimeTypes[] = {"application/x-bittorrent", "x-scheme-handler/magnet"};

std::runtime_error failure(const QString &text)
{
    return std::runtime_error(text.toStdString());
}

QString entryText(const QString &programPath)
{
    // %U, not %F: a magnet link is a URL, and file managers hand local files as file:// URLs,
    // which the forwarding start turns back into paths.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.0\n"
                          "Name=Zorvik\n"
                          "Icon=zorvik\n")
           + u"Exec=" + DesktopExecArgument(programPath) + u" AddItem %U\n"
           + u"MimeType=application/x-bittorrent;x-scheme-handler/magnet;\n"
             u"Terminal=false\n"
             u"NoDisplay=true\n";
}

} // namespace

QString TorrentHandlerEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/applications/zorvik.desktop");
}

void RegisterTorrentHandler(const QString &programPath)
{
    const QString path = TorrentHandlerEntryPath();
    const QByteArray wanted = entryText(programPath).toUtf8();
    QFile current(path);
    const bool unchanged = current.open(QIODevice::ReadOnly) && current.readAll() == wanted;
    current.close();
    // Set up once: a later choice of another default by the user is respected.
    if (unchanged)
        return;
    {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw failure(QStringLiteral("无法创建文件夹: ") + QFileInfo(path).absolutePath());
        // The saved error reads "<path>: <reason>".
        if (const Result<> saved = saveFileAtomically(path, wanted, FileAccess::Shared); !saved)
            throw failure(QStringLiteral("无法写入 ") + saved.error());
    }

    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) {
        QFile::remove(path);
        throw failure(QStringLiteral("xdg-mime 未安装, 无法关联 .torrent 文件与磁力链接"));
    }
    for (const char *type : kMimeTypes) {
        QProcess p;
        p.start(xdgMime, {QStringLiteral("default"), QStringLiteral("zorvik.desktop"), QString::fromLatin1(type)});
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            p.kill();
            QFile::remove(path);  // so that the next start tries again
            throw failure(QStringLiteral("xdg-mime default zorvik.desktop ") + QString::fromLatin1(type)
                          + QStringLiteral(" 失败: ") + QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        }
    }
}
