/*
 * Replaces a file in one step and prepares owner-only folders. Both functions test the path first,
 * then act, and a failure on a named path becomes a message that starts with it. A save goes
 * through QSaveFile, whose temporary file is dropped unless commit() succeeds, so an early return
 * leaves the old content in place.
 */
#include "atomicsave.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// The owner's execute bit is what lets the owner enter the folder and reach its files.
constexpr QFileDevice::Permissions kPrivateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

Failure saveFailure(const QString &path, const QString &reason)
{
    return fail(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason));
}

} // namespace

Result<> saveFileAtomically(const QString &path, QByteArrayView data, FileAccess access)
{
    if (path.isEmpty())
        return fail(QStringLiteral("no file name"));
    const QFileInfo info(path);
    // Tested before isDir(), which follows links: a link to a folder is reported as a link.
    if (info.isSymLink())
        return saveFailure(path, QStringLiteral("is a symbolic link; not written"));
    if (info.isDir())
        return saveFailure(path, QStringLiteral("is a folder"));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return saveFailure(path, file.errorString());
    // Set before the first byte lands, so the secret never sits in a readable file.
    if (access == FileAccess::Private && !file.setPermissions(kPrivateFile)) {
        file.cancelWriting();
        return saveFailure(path, file.errorString());
    }
    if (file.write(data.data(), data.size()) != data.size()) {
        // Read before cancelWriting(), which puts its own text in errorString().
        const QString reason = file.errorString();
        file.cancelWriting();
        return saveFailure(path, reason);
    }
    // commit() flushes, syncs to disk and renames; any earlier write error fails it too.
    if (!file.commit())
        return saveFailure(path, file.errorString());
    return {};
}

Result<> makePrivateFolder(const QString &path)
{
    if (path.isEmpty())
        return fail(QStringLiteral("no folder name"));
    const QFileInfo info(path);
    if (info.exists() && !info.isDir())
        return saveFailure(path, QStringLiteral("exists and is not a folder"));
    if (!info.exists() && !QDir().mkpath(path))
        return saveFailure(path, QStringLiteral("cannot be created"));
    // Runs for a folder that already existed too, so looser permissions are narrowed.
    if (!QFile::setPermissions(path, kPrivateFolder))
        return saveFailure(path, QStringLiteral("cannot be made private"));
    return {};
}
