#include "platform/torrentassoc.h"

#include "common/util/atomicsave.h"
#include "common/util/desktoputil.h"
#include "common/settings/settingkeys.h"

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

// An entry this program wrote for whichever program path: our text with some Exec line.
bool isOwnEntry(const QByteArray &text)
{
    static const QString withoutPath = entryText(QString());
    QStringList lines = QString::fromUtf8(text).split(u'\n');
    QStringList ours = withoutPath.split(u'\n');
    const auto isExec = [](const QString &line) { return line.startsWith(QLatin1String("Exec=")); };
    if (lines.size() != ours.size())
        return false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (isExec(lines[i]) != isExec(ours[i]) || (!isExec(lines[i]) && lines[i] != ours[i]))
            return false;
    }
    return true;
}

// Makes zorvik.desktop the default for both types with xdg-mime. `ownEntry` is removed
// again when that fails, so that the next start tries again.
void setDefaults(const QString &ownEntry)
{
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) {
        if (!ownEntry.isEmpty())
            QFile::remove(ownEntry);
        throw failure(QStringLiteral("xdg-mime 未安装, 无法关联 .torrent 文件与磁力链接"));
    }
    for (const char *type : kMimeTypes) {
        QProcess p;
        p.start(xdgMime, {QStringLiteral("default"), QStringLiteral("zorvik.desktop"), QString::fromLatin1(type)});
        const bool ended = p.waitForFinished(10000);  // worker-thread wait: the window registers on a worker
        if (!ended || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            p.kill();
            if (!ownEntry.isEmpty())
                QFile::remove(ownEntry);
            throw failure(QStringLiteral("xdg-mime default zorvik.desktop ") + QString::fromLatin1(type)
                          + QStringLiteral(" 失败: ") + QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        }
    }
}

} // namespace

QString InstalledTorrentHandlerEntry()
{
    // As the XDG base directories are read: unset or empty means /usr/local/share:/usr/share,
    // and relative paths are ignored.
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString &dir : dirs.split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isRelativePath(dir))
            continue;
        const QString entry = QDir::cleanPath(dir + QStringLiteral("/applications/zorvik.desktop"));
        if (QFileInfo(entry).isFile())
            return entry;
    }
    return {};
}

QString TorrentHandlerEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/applications/zorvik.desktop");
}

void RegisterTorrentHandler(const QString &programPath)
{
    const QString path = TorrentHandlerEntryPath();
    QFile current(path);
    const QByteArray currentText = current.open(QIODevice::ReadOnly) ? current.readAll() : QByteArray();
    current.close();

    if (!InstalledTorrentHandlerEntry().isEmpty()) {
        // An installed package brings the entry: a per-user one of ours would only hide it
        // (and may name an older copy of the program). An entry the user changed stays.
        if (!currentText.isEmpty() && isOwnEntry(currentText))
            QFile::remove(path);
        // The defaults are set once; a later choice of another default by the user is respected.
        if (setting::TorrentDefaultsSet.value())
            return;
        setDefaults(QString());
        setting::TorrentDefaultsSet.set(true);
        return;
    }

    const QByteArray wanted = entryText(programPath).toUtf8();
    // Set up once: a later choice of another default by the user is respected.
    if (currentText == wanted)
        return;
    {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw failure(QStringLiteral("无法创建文件夹: ") + QFileInfo(path).absolutePath());
        // The saved error reads "<path>: <reason>".
        if (const Result<> saved = saveFileAtomically(path, wanted, FileAccess::Shared); !saved)
            throw failure(QStringLiteral("无法写入 ") + saved.error());
    }
    setDefaults(path);
}
