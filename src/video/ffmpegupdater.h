#pragma once
// Brings the installation's ffmpeg and ffprobe up to date from a builds server over
// verified HTTPS.
//
// TLS only says who answered, not who built the archive: the archive is trusted only when
// its Ed25519 signature (the file at the archive's address + ".sig", 64 raw bytes or their
// base64) checks against the public key kept in the settings; without a key there is no
// update. The archive is downloaded to a fresh name (never resumed into an old file), its
// SHA-256 compared with the published sum and its signature checked before anything is
// unpacked or run, unpacked by 7z (argument list) into a new folder, and installed only
// when both programs came out, are 64-bit ELF files of this machine and answer "-version".
// Both are then put in place together: each is copied beside the installed one under a
// temporary name, and the two are renamed over the old files one after the other; when
// the second rename fails the first old program is put back. A running ffmpeg keeps its
// old file, and nothing is killed. Transfers run on a worker thread and programs as
// jobs: the calling thread never waits; the updater lives until its task completed.

#include "base/result.h"
#include "common/util/signaturekey.h"

#include <QString>
#include <QStringList>

#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>

struct FfmpegUpdateSource
{
    QString host;          // "https://host[:port]"
    QString versionPath;   // latest-build text
    QString archivePath;   // the build archive
    QString checksumPath;  // its SHA-256 sum ("<hex>" or "<hex>  <name>")
    QString caFile;        // CA bundle to trust instead of the system's; empty: the system's
    QString publicKey;     // Ed25519 public key (see SignatureKey) that signs the archive

    // From the settings of the updater.
    static FfmpegUpdateSource fromSettings();
    // Into the settings (texts trimmed; an empty path gives back the default).
    void store() const;
    // What keeps this source from giving an update, one line each (no server is no problem:
    // the update is then simply not set up).
    QStringList problems() const;
    // host + path.
    QString url(const QString &path) const;
    // Where the archive's signature is published: its address + ".sig".
    QString signatureUrl() const;
};

// A latest-build text as published: trimmed; empty when it is 30 characters or longer.
QString LatestBuildFromText(const QString &text);
// The SHA-256 sum (64 hex digits, lower case) at the start of a checksum file; empty
// when there is none.
QString ChecksumFromText(const QString &text);
// The version ffmpeg prints for "-version": the "version N-git" build number, else the
// word after "version"; empty when it prints none.
QString FfmpegVersionFromOutput(const QString &output);
// FfmpegVersionFromOutput of running `ffmpeg -version`; the run is killed (and the task
// never completes) when `owner` goes.
QCoro::Task<QString> LocalFfmpegVersion(QString ffmpeg, QObject *owner = nullptr);
// Lower-case hex SHA-256 of a file; empty when unreadable.
QString FileSha256Hex(const QString &path);

class FfmpegUpdater
{
public:
    FfmpegUpdateSource source;
    QString installDir;                        // where "ffmpeg" and "ffprobe" live
    QString workDir;                           // where the archive and the unpacked files go
    QString sevenZip = QStringLiteral("7z");
    QString proxy;                             // "host:port"; empty: a direct connection
    QPointer<QObject> owner;                   // its program runs are killed (and never end) with it
    std::function<void(const QString &)> onLine;  // progress lines for the update log

    // The latest-build text from the server (see LatestBuildFromText; it may be empty);
    // the reason when it could not be fetched.
    QCoro::Task<Result<QString>> latestBuild() const;
    // The key of the source; why there is none (not set, or not an Ed25519 public key).
    Result<SignatureKey> signatureKey() const;
    // The whole update. On failure nothing of the installation changed, and nothing that
    // was downloaded ran unless its signature had checked.
    QCoro::Task<Result<>> install();

private:
    void log(const QString &line) const;
    QCoro::Task<Result<>> download(QString url, QString path) const;
    QCoro::Task<Result<QByteArray>> fetchText(QString url) const;
    QCoro::Task<Result<>> checkSignature(QString archive, SignatureKey key) const;
    QCoro::Task<Result<>> checkProgram(QString path, QString name) const;
    Result<> installPair(const QString &fromDir, const QStringList &names) const;
};

